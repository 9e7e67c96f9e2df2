#!/usr/bin/env python3
"""Checks that every render copy in the DSP library is one flat function.

Each copy must compile its routine, helpers and all, into itself: a call from
a copy into one of our own functions would run that function's code for every
processor (losing the wider copy's speed), and one that passes an eight-lane
vector would garble it. So a copy may call only the C library (maths,
memcpy), through the render paths, and the engine's reset after a runaway
sample, which is rare and passes no vector.

usage: render_copies_are_flat.py libzarvo_dsp.a
"""
import re
import subprocess
import sys

ALLOWED_OF_OURS = {"zarvo::Engine::hardReset()"}
COPY = re.compile(r"(Base|Avx2)\(")

listing = subprocess.run(["objdump", "-d", "-r", "-C", "--no-show-raw-insn", sys.argv[1]],
                         check=True, capture_output=True, text=True).stdout
copies, faults = set(), []
function = None
for line in listing.splitlines():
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
    sys.exit("no render copies found in " + sys.argv[1])
for fault in sorted(set(faults)):
    print(fault)
print(f"{len(copies)} render copies, {len(set(faults))} calls into our own code")
sys.exit(1 if faults else 0)
