#!/usr/bin/python3
"""corvane-convert --timing player: the MIDI file lasts as long as the song.

    player_timing.py CORVANE_CONVERT

Builds modules that set speed and BPM together (in one row and apart, with
speed 1 and BPM 255 among them, pattern delays, breaks and a position jump),
converts each with --timing player, reads the file with mido and compares
its length with the song's own: the played rows walked here, each lasting
speed x 2.5 / BPM seconds times one plus its pattern delay. The two must
agree to the millisecond. Exits 0 when every module does, 1 otherwise.
"""
import os
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    print("player_timing: python3-mido is not installed (apt-get install python3-mido)")
    sys.exit(1)

ROWS = 64


def cell(sample=0, period=0, effect=0, param=0):
    return bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                  ((sample & 0x0F) << 4) | effect, param])


def module(patterns, orders):
    """A 31-sample "M.K." module with one looped sample; `patterns` are
    lists of 64 rows of 4 cells (None for an empty cell)."""
    out = bytearray(b"player timing".ljust(20, b"\0"))
    data = bytes((i * 7) & 0x7F for i in range(256))
    for s in range(31):
        name = (b"tone" if s == 0 else b"").ljust(22, b"\0")
        words = len(data) // 2 if s == 0 else 0
        out += name + words.to_bytes(2, "big") + bytes([0, 64]) + (0).to_bytes(2, "big") + \
            (words if words else 1).to_bytes(2, "big")
    out += bytes([len(orders), 127]) + bytes(orders).ljust(128, b"\0") + b"M.K."
    for pattern in patterns:
        for row in pattern:
            for c in row:
                out += c if c else cell()
    return bytes(out + data)


def empty_pattern():
    return [[None] * 4 for _ in range(ROWS)]


def song_seconds(patterns, orders):
    """The song as a player walks it (every position once, as the converter
    does: a jump goes on with the next position)."""
    speed, bpm, seconds, skip = 6, 125, 0.0, 0
    for p in orders:
        pattern = patterns[p]
        row = skip
        skip = 0
        while row < ROWS:
            delay, breaks = 0, None
            for c in pattern[row]:
                if not c:
                    continue
                effect, param = c[2] & 0x0F, c[3]
                if effect == 0xF and param != 0:  # players ignore F00
                    if param < 32:
                        speed = param
                    else:
                        bpm = param
                elif effect == 0xE and param >> 4 == 0xE:
                    delay = param & 0x0F
                elif effect == 0xB:
                    breaks = 0
                elif effect == 0xD:
                    breaks = 10 * (param >> 4) + (param & 0x0F)
            seconds += speed * 2.5 / bpm * (1 + delay)
            if breaks is not None:
                skip = breaks
                break
            row += 1
    return seconds


def songs():
    # Speed and BPM set together in the first row, then apart, with notes.
    a = empty_pattern()
    a[0][0] = cell(1, 428, 0xF, 3)
    a[0][1] = cell(0, 0, 0xF, 150)
    for r in range(0, ROWS, 4):
        a[r][2] = cell(1, 214)
    a[16][3] = cell(0, 0, 0xF, 97)
    a[32][0] = cell(0, 0, 0xF, 5)
    a[40][1] = cell(1, 320, 0xE, 0xE3)  # the row lasts four
    b = empty_pattern()
    b[0][2] = cell(0, 0, 0xF, 1)
    b[0][3] = cell(0, 0, 0xF, 255)
    b[5][0] = cell(1, 428)
    b[20][1] = cell(0, 0, 0xF, 31)
    b[21][1] = cell(0, 0, 0xF, 32)
    b[30][0] = cell(0, 0, 0xD, 0x10)  # the next position from its row 10
    c = empty_pattern()
    c[3][0] = cell(0, 0, 0xF, 0)  # F00 is ignored
    c[12][1] = cell(1, 508, 0xF, 200)
    c[50][2] = cell(0, 0, 0xB, 0)
    yield "speed and BPM in one row, then apart", [a], [0]
    yield "extremes, a break and a jump", [a, b, c], [0, 1, 2, 1, 0, 2, 2]
    yield "no F at all", [empty_pattern()], [0, 0, 0]
    # F00 alone, and beside a speed in the same row, in either order.
    d = empty_pattern()
    d[0][0] = cell(1, 428, 0xF, 0)
    d[8][1] = cell(0, 0, 0xF, 4)
    d[8][2] = cell(0, 0, 0xF, 0)
    d[16][3] = cell(0, 0, 0xF, 0)
    d[16][0] = cell(0, 0, 0xF, 90)
    yield "F00 among speeds", [d], [0, 0]


def main():
    convert = os.path.abspath(sys.argv[1])
    failed = 0
    cases = list(songs())
    with tempfile.TemporaryDirectory() as work:
        open(os.path.join(work, "corvane.map"), "w").close()
        for name, patterns, orders in cases:
            mod = os.path.join(work, "song.mod")
            with open(mod, "wb") as f:
                f.write(module(patterns, orders))
            mid = os.path.join(work, "song.mid")
            done = subprocess.run([convert, "--quiet", "--force", "--timing", "player", "-o", mid, mod],
                                  cwd=work, capture_output=True, text=True)
            if done.returncode != 0:
                print(f"FAIL {name}: corvane-convert: {done.stderr.strip()}")
                failed += 1
                continue
            length = mido.MidiFile(mid).length
            expected = song_seconds(patterns, orders)
            ok = abs(length - expected) < 0.001
            print(f"{'ok  ' if ok else 'FAIL'} {name}: MIDI {length:.4f} s, song {expected:.4f} s")
            failed += not ok
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
