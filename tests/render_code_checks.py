#!/usr/bin/env python3
"""Checks the DSP library's machine code for two promises of the render.

Every render copy is one flat function.

Each copy must compile its routine, helpers and all, into itself: a call from
a copy into one of our own functions would run that function's code for every
processor (losing the wider copy's speed), and one that passes an eight-lane
vector would garble it. So a copy may call only the C library (maths,
memcpy), through the render paths, and the engine's reset after a runaway
sample, which is rare and passes no vector.

No instruction fuses a multiply and an add: such an instruction rounds once
where the formula rounds twice, and the same samples on every processor
depend on that (x86-64's AVX2 copy is built without FMA; aarch64 has fused
instructions always, which -ffp-contract=off keeps the compiler from using).

usage: render_code_checks.py OBJDUMP libzarvo_dsp.a
"""
import re
import subprocess
import sys

ALLOWED_OF_OURS = {"zarvo::Engine::hardReset()"}
COPY = re.compile(r"(Base|Avx2)\(")
FUSED = re.compile(r"\s(v?fn?m(add|sub)\w*|fml[as]\w*)\s")

listing = subprocess.run([sys.argv[1], "-d", "-r", "-C", "--no-show-raw-insn", sys.argv[2]],
                         check=True, capture_output=True, text=True).stdout
copies, faults = set(), []
function = None
for line in listing.splitlines():
    if FUSED.search(line):
        faults.append(f"{function}\n    fuses a multiply and an add: {line.strip()}")
    start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
    if start:
        function = start.group(1)
        if COPY.search(function):
            copies.add(function)
        continue
    if function is None or not COPY.search(function):
        continue
    call = re.search(r"R_(?:X86_64_PLT32|X86_64_PC32|AARCH64_CALL26|AARCH64_JUMP26)\s+(.*?)(?:[-+]0x[0-9a-f]+)?$", line)
    if call:
        target = call.group(1)
        if "::" in target and target not in ALLOWED_OF_OURS:
            faults.append(f"{function}\n    calls {target}")

if not copies:
    sys.exit("no render copies found in " + sys.argv[2])
for fault in sorted(set(faults)):
    print(fault)
print(f"{len(copies)} render copies; {len(set(faults))} faults")
sys.exit(1 if faults else 0)
