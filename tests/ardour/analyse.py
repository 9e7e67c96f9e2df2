#!/usr/bin/env python3
"""Writes the MIDI file that matches the note script, and judges Ardour's
exports as a listener would: the same sound as zarvo-render, or the pitch and
brightness an automation lane asked for. Plain Python, no packages.

  analyse.py midi chord|chord-cc|chord-mpe|single OUT.mid   what the note script plays
  analyse.py match A.wav B.wav       same sound, allowing for a small offset
  analyse.py automation A.wav DARK.wav BRIGHT.wav
                                     sounds like DARK, then after one second like BRIGHT
"""
import math
import struct
import sys
import wave

RATE = 48000
CHORD = [48, 52, 55, 60]          # as in zarvo_test_notes.lua
SINGLE = [48]
NOTE_ON = RATE // 10              # 0.1 s
MAX_OFFSET = 2048                 # a host may start its export a block early or late


# What the note script sends for MPE: the configuration message, G3 retuned
# to 55.5 by a tuning-standard message, channel 2 bent up 12 of 48 semitones.
MPE = [bytes([0xB0, 101, 0]), bytes([0xB0, 100, 6]), bytes([0xB0, 6, 15]),
       bytes([0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 55, 55, 0x40, 0x00, 0xF7]), bytes([0xE1, 0x00, 0x50])]


def write_midi(path, notes, seconds, controller=False, expressive=False):
    # 120 bpm at 480 ticks a beat: 0.1 s is 96 ticks, 1 s is 960.
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7F) | 0x80)
            n >>= 7
        return bytes(out)

    events = vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
    channel = (lambda i: i + 1) if expressive else (lambda i: 0)
    timed = []   # (tick, message), in order
    if controller:   # controller 74 at 40, just before the notes
        timed.append((96, bytes([0xB0, 74, 40])))
    if expressive:   # a tick apart, from 10 ticks before the notes
        timed += [(86 + i, message) for i, message in enumerate(MPE)]
    timed += [(96, bytes([0x90 + channel(i), n, 100])) for i, n in enumerate(notes)]
    timed += [(96 + 960 * seconds, bytes([0x80 + channel(i), n, 0])) for i, n in enumerate(notes)]
    now = 0
    for tick, message in timed:
        # A system exclusive event is F0, then the length of the rest.
        events += vlq(tick - now) + (b"\xf0" + vlq(len(message) - 1) + message[1:] if message[0] == 0xF0 else message)
        now = tick
    events += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def read_left(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE:
            sys.exit(f"{path}: {w.getframerate()} Hz, expected {RATE}")
        channels, width, raw = w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())
    if width == 2:
        values = [v / 32768.0 for v in struct.unpack(f"<{len(raw) // 2}h", raw)]
    elif width == 3:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(raw), 3)]
    else:
        sys.exit(f"{path}: {8 * width}-bit samples are not read here")
    return values[0::channels]


def db(power_ratio):
    return 10.0 * math.log10(power_ratio) if power_ratio > 0 else -math.inf


def match(path_a, path_b):
    a, b = read_left(path_a), read_left(path_b)
    window = range(NOTE_ON, NOTE_ON + RATE // 4, 3)
    best_lag, best = 0, -math.inf
    for lag in range(-MAX_OFFSET, MAX_OFFSET + 1):
        s = sum(a[i] * b[i + lag] for i in window if 0 <= i + lag < len(b))
        if s > best:
            best_lag, best = lag, s
    n = min(len(a), len(b) - best_lag, 2 * RATE) - MAX_OFFSET
    err = sig = 0.0
    for i in range(NOTE_ON, n):
        d = a[i] - b[i + best_lag]
        err += d * d
        sig += a[i] * a[i]
    residual = db(err / sig) if sig > 0 else math.inf
    print(f"{path_a} against {path_b}: offset {best_lag} samples, difference {residual:.1f} dB")
    # 16-bit exports bound the difference near -78 dB; a wrong parameter is far above -40.
    return residual < -60.0


def pitch(x):
    """Fundamental: the shortest period whose autocorrelation is near the best."""
    lags = range(RATE // 600, RATE // 60)
    energy = sum(v * v for v in x[::3])
    r = [sum(x[i] * x[i + lag] for i in range(0, len(x) - lag, 3)) / energy for lag in lags]
    best = max(r)
    for lag, value in zip(lags, r):
        if value > 0.9 * best and lag + 1 < lags.stop and value >= r[lag - lags.start + 1]:
            return RATE / lag
    return 0.0


def brightness(x):
    """Level of the first difference against the level: rises with the cutoff."""
    diff = sum((x[i] - x[i - 1]) ** 2 for i in range(1, len(x)))
    return math.sqrt(diff / max(1e-20, sum(v * v for v in x)))


def automation(path, dark_path, bright_path):
    """The first second must sound like DARK, the second like BRIGHT: the same
    pitch within 3 % and the same brightness within 15 %."""
    def halves(p):
        x = read_left(p)
        return x[int(0.6 * RATE):int(0.8 * RATE)], x[int(1.6 * RATE):int(1.8 * RATE)]

    first, second = halves(path)
    ok = True
    for name, got, want in (("first second", first, halves(dark_path)[0]), ("second second", second, halves(bright_path)[1])):
        f_got, f_want, b_got, b_want = pitch(got), pitch(want), brightness(got), brightness(want)
        print(f"{path}, {name}: {f_got:.1f} Hz against {f_want:.1f} Hz, brightness {b_got:.3f} against {b_want:.3f}")
        ok = ok and abs(f_got / f_want - 1) < 0.03 and abs(b_got / b_want - 1) < 0.15
    return ok


def main(argv):
    if len(argv) == 4 and argv[1] == "midi":
        chord = argv[2] != "single"
        write_midi(argv[3], CHORD if chord else SINGLE, 1 if chord else 2, argv[2] == "chord-cc", argv[2] == "chord-mpe")
        return 0
    if len(argv) == 4 and argv[1] == "match":
        return 0 if match(argv[2], argv[3]) else 1
    if len(argv) == 5 and argv[1] == "automation":
        return 0 if automation(argv[2], argv[3], argv[4]) else 1
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
