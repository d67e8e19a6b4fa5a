#!/usr/bin/python3
"""Checks every .mid file of a folder with an independent decoder (mido).

    check_midi.py FOLDER

For each file:
  - mido reads it without error; it is of format 1 with 192 ticks per beat;
  - a walk over the raw chunks finds every chunk length right, every event
    with its own status byte and no data byte of a channel event above 127;
  - every note-on is matched by exactly one later note-off on the same
    channel and key (a note-on is a note-on whatever its velocity: the
    converter writes each of them with a note-off of its own);
  - the tempo track and every track with notes end on the same tick; a
    track without notes (an empty sample slot) ends there or at tick 0.

Exits 0 when every file passes, 1 when one fails or there is no file.
"""
import os
import sys

try:
    import mido
except ImportError:
    print("check_midi: python3-mido is not installed (apt-get install python3-mido)")
    sys.exit(1)


def raw_problems(data):
    """Problems found by walking the chunks byte by byte."""
    problems = []
    if data[:4] != b"MThd" or int.from_bytes(data[4:8], "big") != 6:
        return ["no MThd chunk of length 6"]
    at = 14
    track = 0
    while at < len(data):
        if data[at:at + 4] != b"MTrk":
            return problems + ["no MTrk chunk at offset %d" % at]
        length = int.from_bytes(data[at + 4:at + 8], "big")
        p = start = at + 8
        end_seen = False
        while not end_seen:
            while True:  # delta time
                if p >= len(data):
                    return problems + ["track %d: runs past the file" % track]
                b = data[p]
                p += 1
                if b < 0x80:
                    break
            status = data[p]
            p += 1
            if status == 0xFF:
                meta, n = data[p], data[p + 1]
                p += 2 + n
                end_seen = meta == 0x2F
            elif 0x80 <= status < 0xF0:
                n = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                for i in range(n):
                    if data[p + i] > 127:
                        problems.append("track %d: data byte %d at offset %d" % (track, data[p + i], p + i))
                p += n
            else:
                return problems + ["track %d: byte %02X where a status belongs (offset %d)" % (track, status, p - 1)]
        if p - start != length:
            problems.append("track %d: length field %d, chunk holds %d" % (track, length, p - start))
        at = start + length
        track += 1
    return problems


def check(path):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    problems += raw_problems(data)
    try:
        midi = mido.MidiFile(path)
    except Exception as e:  # mido raises several kinds for broken files
        return problems + ["mido cannot read it: %s" % e]
    if midi.type != 1:
        problems.append("format %d, not 1" % midi.type)
    if midi.ticks_per_beat != 192:
        problems.append("%d ticks per beat, not 192" % midi.ticks_per_beat)
    ends = []
    for index, track in enumerate(midi.tracks):
        sounding = {}
        tick = 0
        notes = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on":
                notes += 1
                key = (msg.channel, msg.note)
                sounding[key] = sounding.get(key, 0) + 1
            elif msg.type == "note_off":
                key = (msg.channel, msg.note)
                if sounding.get(key, 0) == 0:
                    problems.append("track %d: note-off without note-on, channel %d key %d at tick %d"
                                    % (index, msg.channel, msg.note, tick))
                else:
                    sounding[key] -= 1
            if not msg.is_meta:
                for value in msg.bytes()[1:]:
                    if value > 127:
                        problems.append("track %d: data byte %d in %s" % (index, value, msg))
        for (channel, key), count in sorted(sounding.items()):
            if count:
                problems.append("track %d: %d note(s) on channel %d key %d never end"
                                % (index, count, channel, key))
        if index == 0 and notes:
            problems.append("the tempo track holds notes")
        ends.append((index, tick, notes))
    if ends:
        song_end = ends[0][1]
        for index, tick, notes in ends:
            if tick != song_end and (notes or tick != 0):
                problems.append("track %d ends at tick %d, the song at %d" % (index, tick, song_end))
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: check_midi.py FOLDER")
        return 1
    folder = sys.argv[1]
    files = sorted(f for f in os.listdir(folder) if f.endswith(".mid"))
    if not files:
        print("check_midi: no .mid files in %s" % folder)
        return 1
    failed = 0
    for name in files:
        problems = check(os.path.join(folder, name))
        if problems:
            failed += 1
            print("FAIL %s" % name)
            for p in problems[:20]:
                print("  " + p)
            if len(problems) > 20:
                print("  ... %d more" % (len(problems) - 20))
        else:
            print("ok   %s" % name)
    if failed:
        print("check_midi: %d of %d files have problems" % (failed, len(files)))
    else:
        print("check_midi: all %d files are sound" % len(files))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
