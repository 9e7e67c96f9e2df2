#!/usr/bin/env python3
"""Checks the DSP library's machine code for two promises of the render.

Every render copy is one flat function.

The copies' entries are the functions in the section dsp/Isa.h gives them
(.text.zarvo_copy). Each must compile the render, helpers and all, into
itself: a call from a copy into one of our own functions would run that
function's code for every processor (losing the wider copy's speed), and one
that passes an eight-lane vector would garble it. So a copy may call only
the C library (maths, memcpy) and the engine's rare, vector-free work: its
reset after a runaway sample; the question whether to fall asleep and the
falling asleep, at most once every 4096 samples; and the switched-off
reverb's look at its tail and clearing it, at most once per length of its
longest line. There must be two
entries per instruction set, an awake call and a sleeping one.

No instruction fuses a multiply and an add: such an instruction rounds once
where the formula rounds twice, and the same samples on every processor
depend on that (x86-64's AVX2 copy is built without FMA; aarch64 has fused
instructions always, which -ffp-contract=off keeps the compiler from using).

No AVX helper (dsp/Vectors.h: our functions named ...Avx) is left out of
line, in the library or in any other binary given (the engine tests): each
is compiled into an AVX2 entry. One out of line means code of width 8 ran
outside the copies, where its call passes an eight-lane vector across two
ABIs and faults on a processor without AVX.

usage: render_code_checks.py OBJDUMP libzarvo_dsp.a [BINARY...]
"""
import re
import subprocess
import sys

ALLOWED_OF_OURS = {
    "zarvo::Engine::hardReset()",
    "zarvo::Engine::mayFallAsleep(zarvo::BlockConstants const&, zarvo::ModulationTargets const&) const",
    "zarvo::Engine::fallAsleep(zarvo::ModulationTargets const&, zarvo::BlockConstants const&)",
    "ferrowind::reverb::Engine::faint(float) const",
    "ferrowind::reverb::Engine::clear()",
}
SECTION = ".text.zarvo_copy"
ENTRIES_PER_COPY = 2
FUSED = re.compile(r"\s(v?fn?m(add|sub)\w*|fml[as]\w*)\s")

listing = subprocess.run([sys.argv[1], "-d", "-r", "-C", "--no-show-raw-insn", sys.argv[2]],
                         check=True, capture_output=True, text=True).stdout
copies, faults = set(), []
function, section = None, None
for line in listing.splitlines():
    if FUSED.search(line):
        faults.append(f"{function}\n    fuses a multiply and an add: {line.strip()}")
    in_section = re.match(r"^Disassembly of section (\S+):$", line)
    if in_section:
        section = in_section.group(1)
        continue
    start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
    if start:
        function = start.group(1)
        if section == SECTION:
            copies.add(function)
        continue
    if function is None or section != SECTION:
        continue
    call = re.search(r"R_(?:X86_64_PLT32|X86_64_PC32|AARCH64_CALL26|AARCH64_JUMP26)\s+(.*?)(?:[-+]0x[0-9a-f]+)?$", line)
    if call:
        target = call.group(1)
        if "::" in target and target not in ALLOWED_OF_OURS:
            faults.append(f"{function}\n    calls {target}")

AVX_HELPER = re.compile(r"\s(zarvo::\w*Avx)\(")
for path in sys.argv[2:]:
    symbols = subprocess.run([sys.argv[1], "-t", "-C", path], check=True, capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        helper = AVX_HELPER.search(line)
        if helper and " F " in line:
            faults.append(f"{path}\n    holds an out-of-line {helper.group(1)}")

if not copies:
    sys.exit("no render copies found in " + sys.argv[2])
header = subprocess.run([sys.argv[1], "-f", sys.argv[2]], check=True, capture_output=True, text=True).stdout
expected = ENTRIES_PER_COPY * (2 if "x86-64" in header else 1)   # x86-64 has an AVX2 copy
if len(copies) != expected:
    faults.append(f"{len(copies)} entries in {SECTION}, not {expected}: " + ", ".join(sorted(copies)))
for fault in sorted(set(faults)):
    print(fault)
print(f"{len(copies)} render copies; {len(set(faults))} faults")
sys.exit(1 if faults else 0)
