"""Converting: the progress box, the file, a repeated Convert, the options."""

import os
import shlex
import shutil
import struct
import subprocess

from harness import E2ETest, ENTRY_PROMPT, LIST_TOP, module_samples, read_midi, simplify_name

CONVERTING = "Currently converting"


def build_wide_module(path, tag, channels):
    """A module of `channels` channels under `tag`, one pattern: sample 1
    ("Lead", 1000 words) at row 0 in channel 0 (period 428, note 60) and at
    row 8 in the last channel (period 381, note 62); sample 2 ("Bass") at
    row 4 in the channel before it (period 214, note 72); FA0 (160 BPM,
    375000 us a quarter) at row 2 in channel 1."""
    samples = [("Lead", 1000, 64), ("Bass", 1000, 64)]
    out = bytearray(b"wide".ljust(20, b"\0"))
    for i in range(31):
        name, words, volume = samples[i] if i < len(samples) else ("", 0, 0)
        out += name.encode().ljust(22, b"\0")
        out += struct.pack(">HBBHH", words, 0, volume, 0, 1)
    out += bytes([1, 127]) + bytes(128) + tag
    pattern = bytearray(64 * channels * 4)

    def cell(row, chan, sample, period, effect=0, param=0):
        at = (row * channels + chan) * 4
        pattern[at:at + 4] = bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                                    ((sample & 0x0F) << 4) | effect, param])

    cell(0, 0, 1, 428)
    cell(2, 1, 0, 0, 0xF, 0xA0)
    cell(4, channels - 2, 2, 214)
    cell(8, channels - 1, 1, 381)
    out += pattern
    out += bytes(2 * 2000)
    with open(path, "wb") as f:
        f.write(out)


def notes_on(track):
    """(absolute tick, note) of each note-on of a mido track."""
    now, out = 0, []
    for m in track:
        now += m.time
        if m.type == "note_on" and m.velocity > 0:
            out.append((now, m.note))
    return out


class ConvertTests(E2ETest):
    def setUp(self):
        super().setUp()
        self.copy_data("demo.mod")
        self.copy_data("corvane.map")

    def convert(self, t, nth):
        """File > Convert, then waits until the conversion number nth is over."""
        self.command(t, "f", "c", "Dest. midi")
        t.wait_screen(lambda t: t.output().count(CONVERTING) >= nth, "the progress box")
        self.wait_idle(t, timeout=30)

    def test_convert_shows_progress_writes_the_file_and_a_second_convert_rewrites_it(self):
        t = self.start("demo.mod", "out.mid", log_output=True)
        self.wait_idle(t)
        self.assertEqual(os.path.getsize(self.path("out.mid")), 0)
        self.convert(t, 1)
        # The log comes through a pipe and may lag behind the screen.
        t.wait_screen(lambda t: "Please wait.." in t.output() and "sample" in t.output(),
                      "the whole progress box in the log")
        first = self.read("out.mid")
        mid = read_midi(self.path("out.mid"))
        self.assertTrue(any(m.type == "note_on" for tr in mid.tracks for m in tr),
                        "the demo song plays notes")

        # The file stays open; a second Convert leaves one conversion in it.
        self.convert(t, 2)
        self.assertEqual(self.read("out.mid"), first)
        read_midi(self.path("out.mid"))
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.read("out.mid"), first)

    def test_options_set_drum_channel_and_tempo_type(self):
        # The first sample with data and a name is a percussion sample (key 36).
        samples = module_samples(self.path("demo.mod"))
        drum = next(i for i, (name, data) in enumerate(samples) if data and simplify_name(name))
        self.write("corvane.map", "%s 164 0 0 0 0 1 1\n" % simplify_name(samples[drum][0]))

        t = self.start("demo.mod", "out.mid", log_output=True)
        self.wait_idle(t)
        self.command(t, "o", "d", "Drum channel")
        t.wait_box("Please enter the channel that any percussion", ENTRY_PROMPT)
        lines = t.lines()
        hint = next(i for i, l in enumerate(lines) if "(In general" in l)
        self.assertIn("10", lines[hint + 1])  # the field starts with the channel now
        self.clear_field(t)
        t.type("5")
        t.keys("Enter")
        self.wait_idle(t)

        self.command(t, "o", "t", "Drum channel")
        t.wait_for("is set to type 1, which is the older tempo")
        t.keys("x")  # only 0 or 1 leaves the box
        t.wait_for("is set to type 1, which is the older tempo")
        t.keys("0")
        self.wait_idle(t)
        self.command(t, "o", "t", "Drum channel")
        t.wait_for("is set to type 0, which is the normal tempo")
        t.keys("0")
        self.wait_idle(t)

        self.convert(t, 1)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        mid = read_midi(self.path("out.mid"))
        notes = [m for m in mid.tracks[drum + 1] if m.type == "note_on"]
        self.assertTrue(notes, "the percussion sample plays")
        self.assertEqual({m.channel for m in notes}, {4})
        self.assertEqual({m.note for m in notes}, {36})

    def test_modules_of_six_and_eight_channels_convert_in_both_programs(self):
        """Convert in the program, and the batch tool at a shell prompt in
        the same terminal, write the same file; every channel's notes reach
        their samples' tracks and the F of another channel the tempo."""
        batch = os.path.join(os.path.dirname(self.binary), "corvane-convert")
        if not os.path.exists(batch):
            self.skipTest("no corvane-convert beside %s" % self.binary)
        for tag, channels in ((b"6CHN", 6), (b"8CHN", 8)):
            with self.subTest(tag=tag):
                name = "wide%d" % channels
                build_wide_module(self.path(name + ".mod"), tag, channels)
                t = self.start(name + ".mod", name + ".mid", log_output=True)
                self.wait_idle(t)
                self.convert(t, 1)
                self.command(t, "f", "q", "Dest. midi")
                self.assertEqual(t.wait_exit(), 0)

                sh = self.start_shell()
                sh.type("%s --force -o %s %s; echo done=$?" % (
                    shlex.quote(batch), name + ".batch.mid", name + ".mod"))
                sh.keys("Enter")
                sh.wait_for("done=0")
                self.assertEqual(self.read(name + ".batch.mid"), self.read(name + ".mid"))

                mid = read_midi(self.path(name + ".mid"))
                self.assertEqual(notes_on(mid.tracks[1]), [(0, 60), (384, 62)])
                self.assertEqual(notes_on(mid.tracks[2]), [(192, 72)])
                tempos = [(sum(m.time for m in mid.tracks[0][:i + 1]), m.tempo)
                          for i, m in enumerate(mid.tracks[0]) if m.type == "set_tempo"]
                self.assertEqual(tempos, [(96, 375000)])


class GuessTests(E2ETest):
    """corvane --guess: the suggestions in the lists, in the settings file on
    leaving, and a conversion as the batch tool's --guess makes it."""

    def batch_tool(self):
        return os.path.join(os.path.dirname(self.binary), "corvane-convert")

    def run_batch(self, folder, *args):
        r = subprocess.run([self.batch_tool(), "--quiet", *args], cwd=folder,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_guess_shows_saves_and_converts_the_suggestions(self):
        for name in ("demo.mod", "corvane.map", "corvane.ins"):
            self.copy_data(name)
        # The batch tool's view of the same module, in a folder of its own.
        other = os.path.join(self.dir, "batch")
        os.mkdir(other)
        for name in ("demo.mod", "corvane.map"):
            shutil.copy(self.path(name), os.path.join(other, name))
        self.run_batch(other, "--guess", "-o", "guess.mid", "demo.mod")
        self.run_batch(other, "--suggest", "--save", "demo.mod")
        table = subprocess.run([self.batch_tool(), "--suggest", "demo.mod"], cwd=other,
                               capture_output=True, text=True, timeout=60).stdout
        header, *rows = [l.split("\t") for l in table.splitlines()[1:]]
        lead = next(r for r in rows if r[1] == "square_lead")
        self.assertNotEqual(lead[header.index("program")], "0", "a lead is no piano")

        t = self.start("--guess", "demo.mod", "out.mid", log_output=True)
        self.wait_idle(t)
        self.open_sample_list(t, "m")
        index = int(lead[0]) - 1
        t.wait_screen(lambda t: t.row(LIST_TOP + index).rstrip().endswith(
            " %s │" % lead[header.index("program")]), "the suggested program in the list")
        t.keys("Escape")
        self.wait_idle(t)
        self.command(t, "f", "c", "Dest. midi")
        t.wait_screen(lambda t: CONVERTING in t.output(), "the progress box")
        self.wait_idle(t, timeout=30)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)

        self.assertEqual(self.read("out.mid"), open(os.path.join(other, "guess.mid"), "rb").read())
        self.assertEqual(self.read("demo.mm"), open(os.path.join(other, "demo.mm"), "rb").read())
        mid = read_midi(self.path("out.mid"))
        self.assertTrue(any(m.type == "program_change" and m.program != 0
                            for tr in mid.tracks for m in tr))
