#!/usr/bin/python3
"""corvane-convert --timing player: the MIDI file lasts as long as the song.

    player_timing.py CORVANE_CONVERT MODULE_DURATION

Builds modules that set speed and BPM together (in one row and apart, with
speed 1 and BPM 255 among them), with pattern delays, breaks, position
jumps forward and back, pattern loops (E6, nested in several channels) and
F00, converts each with --timing player, reads the file with mido and
compares its length with the song's as a player plays it: the rows walked
here in a player's order, each lasting speed x 2.5 / BPM seconds times one
plus its pattern delay. The walk itself is checked against libopenmpt's
duration of the same module (MODULE_DURATION, tests/tools/module_duration.cpp).
The MIDI file and the walk must agree to the millisecond; libopenmpt, which
counts each tick in whole samples of its output, within two (a row lasts 9.8
ms at the least). The demo and the real modules beside the project
(../shared/modules, when it is there) must last as long as libopenmpt says
to 1 %. Exits 0 when every module does, 1 otherwise.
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
    """The song as a player walks it. Each channel keeps a loop row (E60)
    and a loop count: E6x loops back x times, and a channel's loop row
    stays from one pattern to the next. A row whose loop jumps back goes
    nowhere else; otherwise B goes to its position (from row 0, or the row
    of a D after it in the row), D to the next position from its row
    (digits above 63 mean 0). Past the last position the song starts over.
    It ends when it comes to a row in a state it was in before (the same
    loop counts): a jump back to a position played ends it."""
    speed, bpm, seconds = 6, 125, 0.0
    loop_row, loop_count = [0] * 4, [0] * 4
    position, row, seen = 0, 0, set()
    while True:
        if position >= len(orders):
            position = 0
        state = (position, row, tuple(loop_count))
        if state in seen:
            return seconds
        seen.add(state)
        delay, jump, target, loop = 0, None, None, None
        for channel, c in enumerate(patterns[orders[position]][row]):
            if not c:
                continue
            effect, param = c[2] & 0x0F, c[3]
            if effect == 0xF and param != 0:
                if param < 32:
                    speed = param
                else:
                    bpm = param
            elif effect == 0xE and param >> 4 == 0xE:
                delay = param & 0x0F
            elif effect == 0xE and param >> 4 == 0x6:
                if param & 0x0F == 0:
                    loop_row[channel] = row
                elif loop_count[channel] == 0:
                    loop_count[channel] = param & 0x0F
                    loop = loop_row[channel]
                else:
                    loop_count[channel] -= 1
                    if loop_count[channel]:
                        loop = loop_row[channel]
            elif effect == 0xB:
                jump, target = param, 0
            elif effect == 0xD:
                target = 10 * (param >> 4) + (param & 0x0F)
                target = target if target < ROWS else 0
        seconds += speed * 2.5 / bpm * (1 + delay)
        if loop is not None:
            row = loop
        elif jump is not None or target is not None:
            position = jump if jump is not None else position + 1
            row = target
        else:
            row += 1
            if row == ROWS:
                position, row = position + 1, 0


def fx(pattern, row, channel, effect, param):
    pattern[row][channel] = cell(0, 0, effect, param)
    return pattern


def notes(pattern):
    for r in range(0, ROWS, 4):
        pattern[r][2] = cell(1, 214)
    return pattern


def songs():
    # Speed and BPM set together in the first row, then apart, with notes.
    a = notes(empty_pattern())
    a[0][0] = cell(1, 428, 0xF, 3)
    a[0][1] = cell(0, 0, 0xF, 150)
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
    c[3][0] = cell(0, 0, 0xF, 0)  # players ignore F00
    c[12][1] = cell(1, 508, 0xF, 200)
    c[50][2] = cell(0, 0, 0xB, 0)  # back to the start: the song ends here
    yield "speed and BPM in one row, then apart", [a], [0]
    yield "extremes, F00, a break and a jump back", [a, b, c], [0, 1, 2, 1, 0, 2, 2]
    yield "no F at all", [empty_pattern()], [0, 0, 0]

    # Pattern loops. A tempo from 32 up in every song below: without one,
    # libopenmpt takes such a module for a NoiseTracker one, whose D has no
    # row, and times it so.
    def pt():
        return fx(notes(empty_pattern()), 0, 3, 0xF, 125)
    yield "a loop of rows 4 to 7, played three times", \
        [fx(fx(pt(), 4, 0, 0xE, 0x60), 7, 0, 0xE, 0x62)], [0]
    yield "a loop from the pattern's start, the pattern played twice", \
        [fx(pt(), 9, 1, 0xE, 0x63)], [0, 0]
    yield "loops nested in two channels", \
        [fx(fx(fx(fx(pt(), 0, 0, 0xE, 0x60), 10, 0, 0xE, 0x61), 5, 1, 0xE, 0x60), 8, 1, 0xE, 0x62)], [0]
    yield "a loop's start kept into the next pattern", \
        [fx(pt(), 4, 0, 0xE, 0x60), fx(empty_pattern(), 7, 0, 0xE, 0x62)], [0, 1]
    yield "speed and BPM changed within a loop", \
        [fx(fx(fx(fx(pt(), 2, 0, 0xE, 0x60), 3, 1, 0xF, 3), 5, 1, 0xF, 0x90), 6, 0, 0xE, 0x62)], [0]
    yield "two loops ending in one row: the later channel's start", \
        [fx(fx(fx(fx(pt(), 2, 0, 0xE, 0x60), 4, 1, 0xE, 0x60), 6, 0, 0xE, 0x61), 6, 1, 0xE, 0x61)], [0]
    yield "a pattern delay within a loop", \
        [fx(fx(fx(pt(), 2, 0, 0xE, 0x60), 3, 1, 0xE, 0xE2), 6, 0, 0xE, 0x62)], [0]
    yield "an endless loop ends where it comes back in the same state", \
        [fx(fx(fx(pt(), 2, 0, 0xE, 0x60), 3, 0, 0xE, 0x61), 6, 0, 0xE, 0x61)], [0]

    # Breaks and jumps.
    yield "a jump back ends the song: its second part is never played", \
        [pt(), fx(empty_pattern(), 20, 0, 0xB, 0), fx(empty_pattern(), 0, 1, 0xF, 2)], [0, 1, 2, 2]
    yield "a jump forward skips positions", \
        [fx(pt(), 10, 0, 0xB, 3), fx(empty_pattern(), 0, 1, 0xF, 2)], [0, 1, 1, 0, 1]
    yield "a jump and a break in one row: that position from that row", \
        [fx(fx(pt(), 10, 0, 0xB, 2), 10, 1, 0xD, 0x32), empty_pattern()], [0, 1, 1]
    yield "a break before a jump in the row: the jump's position from row 0", \
        [fx(fx(pt(), 10, 1, 0xB, 2), 10, 0, 0xD, 0x32), empty_pattern()], [0, 1, 1, 1]
    yield "break rows as players read them: D5A is row 60, D64 row 0", \
        [fx(pt(), 10, 0, 0xD, 0x5A), fx(empty_pattern(), 62, 0, 0xD, 0x64), empty_pattern()], [0, 1, 2]
    yield "a jump back to a row not played yet goes on", \
        [fx(pt(), 10, 0, 0xD, 0), fx(fx(empty_pattern(), 5, 0, 0xB, 0), 5, 1, 0xD, 0x30)], [0, 1]
    yield "a jump past the song's end ends it", \
        [fx(pt(), 10, 0, 0xB, 0x7F), empty_pattern()], [0, 1]


def main():
    convert = os.path.abspath(sys.argv[1])
    duration = os.path.abspath(sys.argv[2])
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
            peer = subprocess.run([duration, mod], capture_output=True, text=True)
            if done.returncode != 0 or peer.returncode != 0:
                print(f"FAIL {name}: {done.stderr.strip()} {peer.stdout.strip()}")
                failed += 1
                continue
            length = mido.MidiFile(mid).length
            expected = song_seconds(patterns, orders)
            openmpt = float(peer.stdout)
            ok = abs(length - expected) < 0.001 and abs(openmpt - expected) < 0.002
            print(f"{'ok  ' if ok else 'FAIL'} {name}: MIDI {length:.4f} s, song {expected:.4f} s, "
                  f"libopenmpt {openmpt:.4f} s")
            failed += not ok
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        shared = os.path.join(source, "..", "shared", "modules")
        real = [os.path.join(source, "data", "demo.mod")]
        if os.path.isdir(shared):
            real += sorted(os.path.join(shared, n) for n in os.listdir(shared) if n.endswith(".mod"))
        for mod in real:
            name = os.path.basename(mod)
            mid = os.path.join(work, "real.mid")
            done = subprocess.run([convert, "--quiet", "--force", "--timing", "player", "-o", mid, mod],
                                  cwd=work, capture_output=True, text=True)
            peer = subprocess.run([duration, mod], capture_output=True, text=True)
            if done.returncode != 0 or peer.returncode != 0:
                print(f"FAIL {name}: {done.stderr.strip()} {peer.stdout.strip()}")
                failed += 1
                continue
            length, openmpt = mido.MidiFile(mid).length, float(peer.stdout)
            ok = abs(length - openmpt) <= 0.01 * openmpt
            print(f"{'ok  ' if ok else 'FAIL'} {name}: MIDI {length:.2f} s, libopenmpt {openmpt:.2f} s")
            failed += not ok
            cases.append(name)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
