"""Prints one value of the sound the standalone app keeps in its settings
file: the program, or a parameter's value by its identifier.

usage: saved_state.py SETTINGS_FILE (program | PARAMETER_ID)

The file holds the plug-in state as JUCE writes a memory block: its length,
a dot, then six bits a character, least significant first, in JUCE's own
alphabet; the block is JUCE's binary-wrapped XML (a magic number, the text's
length, the text)."""
import re
import struct
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def unwrap(encoded):
    size, _, chars = encoded.partition(".")
    bits, pos = 0, 0
    for c in chars:
        bits |= ALPHABET.index(c) << pos
        pos += 6
    data = (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")
    magic, length = struct.unpack("<II", data[:8])
    if magic != 0x21324356:
        raise SystemExit("not a JUCE binary XML block")
    return ET.fromstring(data[8:8 + length].rstrip(b"\0"))


def main():
    path, key = sys.argv[1], sys.argv[2]
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        print("missing")
        return
    found = re.search(r'name="filterState" val="([^"]*)"', text)
    if not found:
        print("missing")
        return
    root = unwrap(found.group(1))
    if key == "program":
        print(root.get("program"))
        return
    for param in root.iter("PARAM"):
        if param.get("id") == key:
            print(param.get("value"))
            return
    print("missing")


main()
