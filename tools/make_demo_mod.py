#!/usr/bin/python3
"""Writes data/demo.mod, the short demo song shipped with CORVANE.

A 31-sample "M.K." module of our own on four channels: a square-wave lead,
a sawtooth bass, a sine pad that plays the chords as arpeggios, and drums
(a decaying kick, a noise snare, a closed hi-hat). It uses speed and tempo
(F), arpeggio (0xy), slides (1, 2, 3), volume (C, A) and a pattern break
(D), so a conversion exercises the common effects.

Everything is computed in integers, so every run writes the same bytes.

Usage: make_demo_mod.py [OUTPUT]   (default: data/demo.mod beside tools/)
"""

import os
import sys

# --- Waveforms ----------------------------------------------------------------


def sine(phase, period, amplitude):
    """amplitude * sin(2 pi phase / period), by Bhaskara's approximation in
    integers; period must be even."""
    half = period // 2
    x = phase % period
    sign = 1
    if x >= half:
        x -= half
        sign = -1
    num = 16 * x * (half - x) * amplitude
    den = 5 * half * half - 4 * x * (half - x)
    return sign * ((2 * num + den) // (2 * den))


def clamp8(v):
    return max(-128, min(127, v))


class Noise:
    """A small linear congruential generator: the same bursts every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return ((self.state >> 16) & 0xFF) - 128


def square_lead():
    cycle = [48] * 16 + [-48] * 16
    return cycle * 8


def sawtooth_bass():
    cycle = [-64 + 2 * i for i in range(64)]
    return cycle * 4


def sine_pad():
    return [sine(i, 64, 40) for i in range(256)]


def kick_drum():
    out, phase, step, env = [], 0, 80, 256
    for i in range(1600):
        out.append(clamp8(sine(phase, 4096, 127) * env // 256))
        phase = (phase + step) % 4096
        if i % 24 == 23 and step > 25:
            step -= 1  # the pitch falls as the skin settles
        if i % 8 == 7:
            env = env * 251 // 256
    return out


def snare():
    noise, out, phase, env = Noise(1987), [], 0, 256
    for i in range(1200):
        tone = sine(phase, 4096, 100)
        phase = (phase + 99) % 4096
        out.append(clamp8((noise.next() * 3 + tone * 2) // 5 * env // 256))
        if i % 6 == 5:
            env = env * 250 // 256
    return out


def closed_hihat():
    noise, out, prev, env = Noise(4711), [], 0, 256
    for i in range(300):
        n = noise.next()
        out.append(clamp8((n - prev) // 2 * env // 256))
        prev = n
        if i % 3 == 2:
            env = env * 245 // 256
    return out


# (name, data, volume, looped)
SAMPLES = [
    ("ST-01:square lead", square_lead(), 48, True),
    ("bass guitar", sawtooth_bass(), 64, True),
    ("sine pad", sine_pad(), 40, True),
    ("kick drum", kick_drum(), 64, False),
    ("snare", snare(), 56, False),
    ("closed hihat", closed_hihat(), 40, False),
    ("", [], 0, False),
    ("corvane demo song", [], 0, False),
    ("synthetic waveforms", [], 0, False),
]
LEAD, BASS, PAD, KICK, SNARE, HIHAT = 1, 2, 3, 4, 5, 6

# --- Notes and patterns -------------------------------------------------------

NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]
PERIODS = [
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
]


def period(note):
    """The Amiga period of a note such as "A-2" or "C#3" (octaves 1 to 3)."""
    return PERIODS[(int(note[2]) - 1) * 12 + NOTE_NAMES.index(note[:2])]


def new_pattern():
    return [[None] * 4 for _ in range(64)]


def put(pat, row, chan, note=None, sample=0, effect=0, param=0):
    pat[row][chan] = (sample, period(note) if note else 0, effect, param)


def encode_cell(cell):
    sample, per, effect, param = cell or (0, 0, 0, 0)
    return bytes([(sample & 0xF0) | (per >> 8), per & 0xFF,
                  ((sample & 0x0F) << 4) | effect, param])


# Channels: 0 lead, 1 bass, 2 pad (chords), 3 drums.
# One bar is 16 rows; a pattern holds four: A minor, F, C, G.
CHORDS = [("A-2", 0x37, "A-1"), ("F-2", 0x47, "F-1"), ("C-3", 0x47, "C-2"), ("G-2", 0x47, "G-1")]


def octave_up(note):
    return note[:2] + str(int(note[2]) + 1)


def pad_and_bass(pat, bars=4):
    for bar in range(bars):
        root, arp, bass = CHORDS[bar % 4]
        top = bar * 16
        for r in range(16):
            if r == 0:
                put(pat, top, 2, root, PAD, 0x0, arp)
            else:
                put(pat, top + r, 2, effect=0x0, param=arp)
        for r in (0, 4, 8, 12):
            put(pat, top + r, 1, bass, BASS)
        for r in (6, 14):
            put(pat, top + r, 1, octave_up(bass), BASS)


def drums(pat, bars=4, fill=False):
    for bar in range(bars):
        top = bar * 16
        for r in (0, 8):
            put(pat, top + r, 3, "C-2", KICK)
        for r in (4, 12):
            put(pat, top + r, 3, "C-2", SNARE)
        for r in (2, 6, 10, 14):
            put(pat, top + r, 3, "C-2", HIHAT, 0xC, 0x20)
    if fill:
        # A snare roll growing louder into the next pattern.
        for r, vol in zip(range(60, 64), (0x18, 0x20, 0x2C, 0x38)):
            put(pat, r, 3, "C-2", SNARE, 0xC, vol)


def melody(pat, notes):
    for row, note, *fx in notes:
        effect, param = fx if fx else (0, 0)
        if note:
            put(pat, row, 0, note, LEAD, effect, param)
        else:
            put(pat, row, 0, effect=effect, param=param)


def intro():
    pat = new_pattern()
    pad_and_bass(pat)
    drums(pat)
    put(pat, 0, 0, effect=0xF, param=6)     # speed 6
    put(pat, 1, 0, effect=0xF, param=0x78)  # 120 beats per minute
    return pat


def verse():
    pat = new_pattern()
    pad_and_bass(pat)
    drums(pat)
    melody(pat, [
        (0, "A-2"), (4, "C-3"), (8, "E-3"), (12, "D-3"),
        (16, "C-3"), (20, "A-2"), (24, "A-2"), (28, "C-3"),
        (32, "G-2"), (36, "C-3"), (40, "E-3"), (44, "G-3"),
        (48, "D-3"), (52, "B-2"), (56, "G-2"),
    ])
    return pat


def chorus():
    pat = new_pattern()
    pad_and_bass(pat)
    drums(pat, fill=True)
    melody(pat, [
        (0, "E-3"), (2, None, 0x1, 0x03), (3, None, 0x1, 0x03),  # slide up
        (4, "D-3"), (6, "C-3"), (8, "A-2"),
        (12, "A-2", 0x0, 0x37), (13, None, 0x0, 0x37),           # arpeggio
        (16, "A-2"), (20, "C-3"), (24, "F-3"),
        (26, None, 0x2, 0x04), (27, None, 0x2, 0x04),            # slide down
        (28, "E-3"),
        (32, "G-3"), (36, "E-3"), (40, "C-3", 0xC, 0x30), (44, "D-3", 0xC, 0x20),
        (48, "B-2"), (52, "D-3"), (56, "G-3", 0x0, 0x47),
        (57, None, 0x0, 0x47), (58, None, 0x0, 0x47), (59, None, 0x0, 0x47),
    ])
    return pat


def breakdown():
    """Two bars at a higher tempo: the pad swells, the bass glides, then a
    pattern break moves on after half the pattern."""
    pat = new_pattern()
    put(pat, 0, 0, effect=0xF, param=0x8C)  # 140 beats per minute
    for bar in range(2):
        root, arp, _ = CHORDS[bar]
        top = bar * 16
        put(pat, top, 2, root, PAD, 0xC, 0x10)
        for r in range(1, 16):
            put(pat, top + r, 2, effect=0xA, param=0x10)  # volume slide up
        put(pat, top, 3, "C-2", KICK)
        put(pat, top + 8, 3, "C-2", KICK)
    put(pat, 0, 1, "A-1", BASS)
    put(pat, 8, 1, "E-1", BASS, 0x3, 0x08)  # tone portamento down to E
    for r in range(9, 12):
        put(pat, r, 1, effect=0x3, param=0x00)
    put(pat, 16, 1, "F-1", BASS)
    put(pat, 24, 1, "G-1", BASS, 0x3, 0x06)
    for r in range(25, 28):
        put(pat, r, 1, effect=0x3, param=0x00)
    put(pat, 20, 0, "E-3", LEAD, 0xC, 0x28)
    put(pat, 28, 0, "G-3", LEAD, 0xC, 0x30)
    put(pat, 31, 3, "C-2", SNARE, 0xD, 0x00)  # pattern break
    return pat


def ending():
    """One bar slower, then the last chord fades out."""
    pat = new_pattern()
    put(pat, 0, 0, "A-2", LEAD, 0xF, 7)  # speed 7
    put(pat, 4, 0, "C-3", LEAD)
    put(pat, 8, 0, "E-3", LEAD)
    put(pat, 16, 0, "A-3", LEAD)
    put(pat, 0, 1, "A-1", BASS)
    put(pat, 8, 1, "E-1", BASS)
    put(pat, 16, 1, "A-1", BASS)
    put(pat, 0, 2, "A-2", PAD, 0x0, 0x37)
    for r in range(1, 64):
        put(pat, r, 2, effect=0x0 if r < 16 else 0xA, param=0x37 if r < 16 else 0x01)
    for r in range(17, 48):
        put(pat, r, 0, effect=0xA, param=0x01)  # the lead fades too
    put(pat, 0, 3, "C-2", KICK)
    put(pat, 8, 3, "C-2", SNARE)
    put(pat, 16, 3, "C-2", KICK)
    return pat


PATTERNS = [intro(), verse(), chorus(), breakdown(), ending()]
ORDERS = [0, 1, 2, 0, 3, 1, 2, 4]

# --- The file -------------------------------------------------------------------


def text(s, width):
    b = s.encode("ascii")[:width]
    return b + bytes(width - len(b))


def u16be(v):
    return bytes([v >> 8, v & 0xFF])


def build():
    out = bytearray(text("corvane demo", 20))
    for i in range(31):
        name, data, volume, looped = SAMPLES[i] if i < len(SAMPLES) else ("", [], 0, False)
        words = len(data) // 2
        out += text(name, 22) + u16be(words) + bytes([0, volume])
        # A looped sample repeats its whole length; a repeat length of one
        # word marks a sample that plays once.
        out += u16be(0) + u16be(words if looped else 1)
    out += bytes([len(ORDERS), 127])
    out += bytes(ORDERS + [0] * (128 - len(ORDERS)))
    out += b"M.K."
    for pat in PATTERNS:
        for row in pat:
            for cell in row:
                out += encode_cell(cell)
    for _, data, _, _ in SAMPLES:
        out += bytes(v & 0xFF for v in data[: len(data) // 2 * 2])
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "demo.mod")
    with open(target, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
