"""The whole user journey on the real binary: start on a module, map one
sample to an instrument and another to a drum key, give the first a chord
and a volume shift, Save info for both, choose a destination, Convert,
Quit; then the module settings file byte for byte, the corvane.map lines,
and the MIDI file as mido reads it."""

import os
import struct

from harness import E2ETest, LIST_TOP, read_midi

# Sample data swinging 64 steps either side of 0: the analysis proposes the
# neutral formula (0, 1, 1) for it.
SWING = bytes([0xC0, 0x40])


def build_module(path):
    """A 31-sample "M.K." module: sample 1 "ST-01:Bass Guitar" (volume 48),
    sample 2 "Kick" (volume 64), one pattern:
      row 0  channel 0  period 428 (note 60), sample 1
      row 4  channel 1  period 428, sample 2
      row 8  channel 0  period 381 (note 62), sample 1, C20 (volume 32)
      row 16 channel 1  period 214, sample 2"""
    samples = [("ST-01:Bass Guitar", 100, 48), ("Kick", 50, 64)]
    out = bytearray(b"journey".ljust(20, b"\0"))
    for i in range(31):
        name, words, volume = samples[i] if i < len(samples) else ("", 0, 0)
        out += name.encode().ljust(22, b"\0")
        out += struct.pack(">HBBHH", words, 0, volume, 0, 1)
    out += bytes([1, 127]) + bytes(128) + b"M.K."
    pattern = bytearray(1024)

    def cell(row, chan, sample, period, effect=0, param=0):
        at = row * 16 + chan * 4
        pattern[at:at + 4] = bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                                    ((sample & 0x0F) << 4) | effect, param])

    cell(0, 0, 1, 428)
    cell(4, 1, 2, 428)
    cell(8, 0, 1, 381, 0xC, 0x20)
    cell(16, 1, 2, 214)
    out += pattern
    for _, words, _ in samples:
        out += SWING * words
    with open(path, "wb") as f:
        f.write(out)


def velocity(volume, add, multiply, divide):
    """The volume-shift formula, divided as C does (toward zero)."""
    v = int((volume + add) * multiply / divide)
    return max(0, min(127, v))


class JourneyTest(E2ETest):
    def map_sample(self, t, index, row, shown):
        self.choose_row(t, index)
        t.wait_for("MIDI Instruments")
        t.repeat("Down", row)
        t.keys("Enter")
        t.wait_screen(lambda t: "Select Sample" in t.text() and
                      t.row(LIST_TOP + index).rstrip().endswith(shown + " │"),
                      "%r in the row of sample %d" % (shown, index + 1))

    def test_map_chord_volume_save_convert_quit(self):
        build_module(self.path("song.mod"))
        self.write("corvane.map", "")
        self.copy_data("corvane.ins")

        t = self.start("song.mod")
        self.wait_idle(t)

        # Sample 1 becomes Electric Bass (finger), program 33; sample 2 the
        # percussion row after D35, that is key 36.
        self.open_sample_list(t, "m")
        self.map_sample(t, 0, 33, "  33")
        self.map_sample(t, 1, 129, "D 36")
        t.keys("Escape")
        self.wait_idle(t)

        # A major chord and the formula (volume + 10) * 3 / 4 for the bass.
        self.edit_sample(t, "t", 0, "Please enter a transposition value", "0,4,7")
        self.edit_sample(t, "v", 0, "Please enter the volume shift formula", "10,3,4")

        # Save info for both samples.
        self.open_sample_list(t, "s")
        self.choose_row(t, 0)
        t.wait_screen(lambda t: self.read("corvane.map").count(b"\n") == 1, "the first map line")
        self.choose_row(t, 1)
        t.wait_screen(lambda t: self.read("corvane.map").count(b"\n") == 2, "the second map line")
        t.keys("Escape")
        self.wait_idle(t)

        # The destination, then Convert.
        self.command(t, "f", "d", "Dest. midi")
        t.wait_for("MIDI file below.")
        t.type("out.mid")
        t.keys("Enter")
        self.wait_idle(t)
        self.assertTrue(os.path.exists(self.path("out.mid")))
        self.command(t, "f", "c", "Dest. midi")
        t.wait_screen(lambda t: os.path.getsize(self.path("out.mid")) > 0, "the MIDI data")
        self.wait_idle(t, timeout=30)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)

        # The module settings file: 7 bytes per sample; the samples without
        # data keep no instrument (the channel allocation set it to 0) and the
        # neutral formula.
        mm = self.read("song.mm")
        self.assertEqual(len(mm), 31 * 7)
        self.assertEqual(mm[0:7], bytes([33, 0, 4, 7, 10, 3, 4]))
        self.assertEqual(mm[7:14], bytes([164, 0, 0, 0, 0, 1, 1]))
        for i in range(2, 31):
            self.assertEqual(mm[7 * i:7 * i + 7], bytes([0, 0, 0, 0, 0, 1, 1]), "sample %d" % (i + 1))

        self.assertEqual(self.read("corvane.map").decode(),
                         "bass_guitar 33 0 4 7 10 3 4\nkick 164 0 0 0 0 1 1\n")

        mid = read_midi(self.path("out.mid"))
        bass, kick = mid.tracks[1], mid.tracks[2]

        def notes(track):
            return [(m.channel, m.note, m.velocity) for m in track if m.type == "note_on"]

        def programs(track):
            return [(m.channel, m.program) for m in track if m.type == "program_change"]

        # The bass plays on the first melodic channel with program 33: each
        # note as a major chord, at the velocity of the formula.
        self.assertEqual(programs(bass), [(0, 33)])
        v48, v32 = velocity(48, 10, 3, 4), velocity(32, 10, 3, 4)
        self.assertEqual((v48, v32), (43, 31))
        self.assertEqual(notes(bass), [(0, 60, v48), (0, 64, v48), (0, 67, v48),
                                       (0, 62, v32), (0, 66, v32), (0, 69, v32)])
        # The kick strikes key 36 on the drum channel whatever the period, at
        # the neutral formula its data got from the analysis.
        self.assertEqual(programs(kick), [(9, 126)])
        self.assertEqual(notes(kick), [(9, 36, 64), (9, 36, 64)])

        # Every note-on has its note-off, with the same key and velocity, and
        # the tracks of both samples end with the tempo track.
        for track in (bass, kick):
            sounding = []
            for m in track:
                if m.type == "note_on":
                    sounding.append((m.note, m.velocity))
                elif m.type == "note_off":
                    self.assertIn((m.note, m.velocity), sounding)
                    sounding.remove((m.note, m.velocity))
            self.assertEqual(sounding, [])
        ends = [sum(m.time for m in tr) for tr in mid.tracks[:3]]
        self.assertEqual(ends, [ends[0]] * 3)
        self.assertEqual(ends[0], 64 * 48)
        # No other sample slot plays.
        for tr in mid.tracks[3:]:
            self.assertEqual(notes(tr), [])
