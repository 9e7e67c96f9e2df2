#!/usr/bin/env python3
"""Reads and changes the plug-in's own state inside a saved Ardour session,
for either format. Plain Python, no packages.

  state.py show SESSION.ardour         the state's root attributes, one
                                       NAME=VALUE a line, then LEARNED=N (the
                                       learned controllers it holds), CUTOFF=HZ,
                                       TUNING=NAME if it holds a tuning, and
                                       MPE=ON if it holds MPE settings
  state.py set SESSION.ardour NAME=VALUE...
                                       gives the root those attributes, as a
                                       session saved with them would hold them
  state.py child SESSION.ardour XML    gives the root that element, in place
                                       of any of its name

VST3: Ardour keeps the component's state in the session file, in a <chunk>
(standard base64) laid out as a .vstpreset: "VST3", version, class id, the
offset of a chunk list, the chunks' data, and the list ("List", a count,
then id, offset and size of each chunk). LV2: the state's directory holds
state.ttl, whose ...:StateString literal is the state in JUCE's own base64.
Inside either lies JUCE's binary-wrapped XML: "VC2!", a length, the text, a
zero byte; JUCE's VST3 wrapper adds its private data after it.
"""
import base64
import glob
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

JUCE_B64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_b64_decode(text):
    size, _, chars = text.partition(".")
    size = int(size)
    out = bytearray(size)
    bit = 0
    for c in chars:
        v = JUCE_B64.index(c)
        for k in range(6):
            if (v >> k) & 1 and bit + k < size * 8:
                out[(bit + k) // 8] |= 1 << ((bit + k) % 8)
        bit += 6
    return bytes(out)


def juce_b64_encode(data):
    chars = []
    for i in range((len(data) * 8 + 5) // 6):
        v = 0
        for k in range(6):
            b = i * 6 + k
            if b < len(data) * 8 and (data[b // 8] >> (b % 8)) & 1:
                v |= 1 << k
        chars.append(JUCE_B64[v])
    return "%d.%s" % (len(data), "".join(chars))


def unwrap(blob):
    """The XML root and what follows the wrapped text."""
    assert blob[:4] == b"VC2!", "no JUCE state"
    length = struct.unpack_from("<I", blob, 4)[0]
    text = blob[8:8 + length].rstrip(b"\0")
    return ET.fromstring(text), blob[8 + length + 1:]


def wrap(root, rest):
    text = b'<?xml version="1.0" encoding="UTF-8"?>' + ET.tostring(root)
    return b"VC2!" + struct.pack("<I", len(text) + 1) + text + b"\0" + rest


def vst3_parts(chunk):
    data = base64.b64decode(chunk)
    assert data[:4] == b"VST3", "no VST3 chunk"
    list_at = struct.unpack_from("<q", data, 40)[0]
    assert data[list_at:list_at + 4] == b"List"
    count = struct.unpack_from("<i", data, list_at + 4)[0]
    entries = []
    for n in range(count):
        ident, offset, size = struct.unpack_from("<4sqq", data, list_at + 8 + n * 20)
        entries.append([ident, data[offset:offset + size]])
    return data[:40], entries


def vst3_join(head, entries):
    body, table = bytearray(), bytearray()
    for ident, part in entries:
        table += struct.pack("<4sqq", ident, 48 + len(body), len(part))
        body += part
    out = head + struct.pack("<q", 48 + len(body)) + body + b"List" + struct.pack("<i", len(entries)) + table
    return base64.b64encode(out).decode()


class Session:
    def __init__(self, path):
        self.file = path
        self.text = open(path).read()
        folder = os.path.dirname(os.path.abspath(path))
        lv2 = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', self.text)
        self.ttl = glob.glob(os.path.join(folder, "plugins", "*", lv2.group(1), "state.ttl"))[0] if lv2 else None

    def read(self):
        if self.ttl:
            literal = re.search(r':StateString> "([^"]+)"', open(self.ttl).read()).group(1)
            return juce_b64_decode(literal)
        head, entries = vst3_parts(re.search(r"<chunk>([^<]+)</chunk>", self.text).group(1))
        return next(part for ident, part in entries if ident == b"Comp")

    def write(self, blob):
        if self.ttl:
            ttl = open(self.ttl).read()
            ttl = re.sub(r'(:StateString> ")[^"]+(")', lambda m: m.group(1) + juce_b64_encode(blob) + m.group(2), ttl)
            open(self.ttl, "w").write(ttl)
            return
        chunk = re.search(r"<chunk>([^<]+)</chunk>", self.text).group(1)
        head, entries = vst3_parts(chunk)
        for entry in entries:
            if entry[0] == b"Comp":
                entry[1] = blob
        self.text = self.text.replace(chunk, vst3_join(head, entries))
        open(self.file, "w").write(self.text)


def main(argv):
    if len(argv) == 4 and argv[1] == "child":
        session = Session(argv[2])
        root, rest = unwrap(session.read())
        child = ET.fromstring(argv[3])
        for old in root.findall(child.tag):
            root.remove(old)
        root.append(child)
        session.write(wrap(root, rest))
        return 0
    if len(argv) >= 3 and argv[1] in ("show", "set"):
        session = Session(argv[2])
        root, rest = unwrap(session.read())
        if argv[1] == "show":
            for name, value in sorted(root.attrib.items()):
                print("%s=%s" % (name, value))
            learned = root.find("MIDI_LEARN")
            print("LEARNED=%d" % (0 if learned is None else len(learned)))
            cutoff = [p.get("value") for p in root.findall("PARAM") if p.get("id") == "cutoff"]
            print("CUTOFF=%g" % float(cutoff[0]))
            tuning, mpe = root.find("TUNING"), root.find("MPE")
            if tuning is not None:
                print("TUNING=%s" % tuning.get("name"))
            if mpe is not None:
                print("MPE=%s" % mpe.get("on"))
            return 0
        for pair in argv[3:]:
            name, _, value = pair.partition("=")
            root.set(name, value)
        session.write(wrap(root, rest))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
