"""Choosing the files: the module load sequence, Source mod, Dest. midi."""

import os
import subprocess

from harness import E2ETest, ENTRY_PROMPT, LIST_PROMPT

NO_MODULE = "There has been no MOD file defined yet, so"


class FileTests(E2ETest):
    def source_mod(self, t):
        self.command(t, "f", "s", "Dest. midi")
        t.wait_box("MOD file below.", ENTRY_PROMPT)

    def dest_midi(self, t):
        self.command(t, "f", "d", "Dest. midi")
        t.wait_box("MIDI file below.", ENTRY_PROMPT)

    def assert_module_loaded(self, t):
        self.command(t, "s", "m", "Map samples")
        t.wait_for("Select Sample")
        t.keys("Escape")
        self.wait_idle(t)

    def test_missing_map_shows_nofil_and_loads_nothing(self):
        self.copy_data("demo.mod")
        t = self.start("demo.mod")
        t.wait_box("Cannot locate the file")
        self.assertIn("corvane.map", t.text())
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "s", "m", "Map samples")
        t.wait_for(NO_MODULE)
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.path("demo.mm")))

    def test_a_map_that_is_a_fifo_gets_a_box_at_once_and_ctrl_c_still_quits(self):
        """A FIFO as corvane.map, with nothing writing into it, would hold the
        program on a blank screen: it gets a box naming it and saying what it
        is, the module does not load, and Ctrl-C quits."""
        self.copy_data("demo.mod")
        os.mkfifo(self.path("corvane.map"))
        t = self.start("demo.mod")
        t.wait_box("Cannot read the file")
        self.assertIn("corvane.map:", t.text())
        self.assertIn("Is a named pipe (FIFO), not a file.", t.text())
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "s", "m", "Map samples")
        t.wait_for(NO_MODULE)
        t.keys("Enter")
        self.wait_idle(t)
        t.keys("C-c")
        self.assertEqual(t.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.path("demo.mm")))

    def test_a_suggest_save_while_the_module_is_open_survives_quit(self):
        """corvane-convert --suggest --save writes the settings file while
        the module is open in corvane: Quit with nothing changed keeps what
        it wrote, whether the module had a settings file when it was loaded
        or not."""
        batch = os.path.join(os.path.dirname(self.binary), "corvane-convert")
        if not os.path.exists(batch):
            self.skipTest("no corvane-convert beside %s" % self.binary)
        self.copy_data("demo.mod")
        self.copy_data("corvane.map")
        untouched = bytes([0, 0, 0, 0, 0, 1, 1]) * 31
        for had_file in (True, False):
            with self.subTest(had_file=had_file):
                if had_file:
                    self.write("demo.mm", untouched)
                elif os.path.exists(self.path("demo.mm")):
                    os.remove(self.path("demo.mm"))
                t = self.start("demo.mod")
                self.wait_idle(t)
                r = subprocess.run([batch, "--suggest", "--save", "demo.mod"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                saved = self.read("demo.mm")
                self.assertNotEqual(saved, untouched)
                self.command(t, "f", "q", "Dest. midi")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(self.read("demo.mm"), saved)

    def test_source_mod_saves_the_old_module_first_then_loads_the_new(self):
        self.copy_data("demo.mod")
        self.copy_data("demo.mod", "other.mod")
        self.copy_data("corvane.map")
        t = self.start("demo.mod")
        self.wait_idle(t)
        self.assertFalse(os.path.exists(self.path("demo.mm")))
        self.source_mod(t)
        # The old module's settings file is written before the box is shown.
        self.assertEqual(os.path.getsize(self.path("demo.mm")), 31 * 7)
        self.assertIn("demo.mod", t.text())
        self.assertTrue(t.row(25).startswith(ENTRY_PROMPT))
        self.clear_field(t)
        t.type("other.mod")
        t.keys("Enter")
        self.wait_idle(t)
        self.assert_module_loaded(t)
        self.assertFalse(os.path.exists(self.path("other.mm")))

        # Give sample 1 a transposition, then Escape in the box: the module is
        # saved, opened again, and its settings come back from that file.
        self.command(t, "s", "t", "Map samples")
        t.wait_for(LIST_PROMPT)
        t.keys("Enter")
        t.wait_for("Please enter a transposition value")
        self.clear_field(t)
        t.type("-12")
        t.keys("Enter")
        t.wait_for(" -12 │")
        t.keys("Escape")
        self.wait_idle(t)
        self.source_mod(t)
        self.assertIn("other.mod", t.text())
        self.assertEqual(self.read("other.mm")[1], 0xF4)  # -12
        t.keys("Escape")
        self.wait_idle(t)
        self.command(t, "s", "t", "Map samples")
        t.wait_for(LIST_PROMPT)
        self.assertTrue(t.row(4).rstrip().endswith(" -12 │"), t.row(4))
        t.keys("Escape")
        self.wait_idle(t)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.read("other.mm")[1], 0xF4)

    def test_dest_midi_creates_the_file_at_once_and_warns_before_overwriting(self):
        t = self.start()
        self.dest_midi(t)
        t.type("new.mid")
        t.keys("Enter")
        self.wait_idle(t)
        self.assertEqual(os.path.getsize(self.path("new.mid")), 0)
        self.write("new.mid", b"written meanwhile")
        # The box starts with the chosen name; the file exists now.
        self.dest_midi(t)
        self.assertIn("new.mid", t.text())
        t.keys("Enter")
        t.wait_for("You have chosen a file which already exists.")
        t.keys("n")
        self.wait_idle(t)
        self.assertEqual(self.read("new.mid"), b"written meanwhile")
        # Declined: the destination stays open under no name, so the box is empty.
        self.dest_midi(t)
        self.assertNotIn("new.mid", t.text())
        t.type("new.mid")
        t.keys("Enter")
        t.wait_for("You have chosen a file which already exists.")
        t.keys("Y")
        self.wait_idle(t)
        self.assertEqual(os.path.getsize(self.path("new.mid")), 0)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)

    def test_names_outside_ascii_are_taken_and_shown_in_utf8(self):
        self.copy_data("demo.mod", "über.mod")
        self.copy_data("corvane.map")
        t = self.start("über.mod")
        self.wait_idle(t)
        self.assert_module_loaded(t)
        # The command-line name shows as it is in the box.
        self.source_mod(t)
        self.assertIn("│über.mod ", t.text())
        t.keys("Escape")
        self.wait_idle(t)
        # A typed name is created under its UTF-8 name.
        self.dest_midi(t)
        t.type("café.mid")
        t.keys("Enter")
        self.wait_idle(t)
        self.assertTrue(os.path.exists(self.path("café.mid")))
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith((".mid", ".mm"))),
                         ["café.mid", "über.mm"])
