"""Disk faults on the real binary: a destination on a full device, a
destination removed behind the program's back, a module cut short while it
is loaded. Each ends in a box or in a well-formed file, never in a crash or
in a file reported as done that is not there, and the program goes on."""

import os
import signal

from harness import ABOUT, E2ETest, TITLE, read_midi
from test_journey import build_module

WRITE_FAILED = "The MIDI file could not be written completely,"
NOT_SAVED = "The settings of the samples were not saved in"
GONE = "The MIDI file was removed, renamed or replaced"


class JourneyFaultTests(E2ETest):
    def setUp(self):
        super().setUp()
        build_module(self.path("song.mod"))
        self.write("corvane.map", "")

    def transpose_first_sample(self, t, value):
        """Samples > Transposing of sample 1: a change to be saved."""
        self.edit_sample(t, "t", 0, "Please enter a transposition value", value)

    def convert(self, t):
        self.command(t, "f", "c", "Dest. midi")

    def about_then_quit(self, t):
        """The program still takes commands: About, then Quit with status 0."""
        self.command(t, "h", "a", "About")
        t.wait_for(ABOUT)
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)

    def test_a_full_device_as_destination_gets_a_box_at_convert(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        os.symlink("/dev/full", self.path("full.mid"))
        for dest in ("/dev/full", "full.mid"):
            with self.subTest(dest=dest):
                t = self.start("song.mod", dest)
                t.wait_for("You have chosen a file which already exists.")
                t.keys("y")
                self.wait_idle(t)
                self.convert(t)
                t.wait_for(WRITE_FAILED)
                self.assertNotIn(GONE, t.text())
                t.keys("Enter")
                self.wait_idle(t)
                self.about_then_quit(t)

    def test_a_destination_removed_before_convert_gets_a_box(self):
        t = self.start("song.mod", "out.mid")
        self.wait_idle(t)
        os.remove(self.path("out.mid"))
        self.convert(t)
        t.wait_for(GONE)
        t.keys("Enter")
        self.wait_idle(t)
        self.assertFalse(os.path.exists(self.path("out.mid")))

        # A new destination converts without a box.
        self.command(t, "f", "d", "Dest. midi")
        t.wait_for("MIDI file below.")
        self.clear_field(t)
        t.type("again.mid")
        t.keys("Enter")
        self.wait_idle(t)
        self.convert(t)
        t.wait_screen(lambda t: os.path.getsize(self.path("again.mid")) > 0, "the MIDI data")
        self.wait_idle(t, timeout=30)
        self.assertNotIn("MIDI File Error:", t.text())
        self.about_then_quit(t)
        read_midi(self.path("again.mid"))

    def test_a_module_cut_short_while_loaded_still_converts(self):
        t = self.start("song.mod", "out.mid")
        self.wait_idle(t)
        os.truncate(self.path("song.mod"), 1200)  # inside the pattern
        self.convert(t)
        t.wait_screen(lambda t: os.path.getsize(self.path("out.mid")) > 0, "the MIDI data")
        self.wait_idle(t, timeout=30)
        self.about_then_quit(t)
        read_midi(self.path("out.mid"))

    def test_settings_that_cannot_be_written_are_told_at_quit_and_after_a_stop(self):
        """No file may grow (ulimit -f 0, as on a full disk): at Quit a box
        says the settings that were changed were not saved; after SIGTERM,
        when no box can wait, one line on the terminal once it is given
        back. The old settings file stays whole."""
        old = bytes([33, 0xF4, 0, 0, 0, 1, 1]) * 31
        self.write("song.mm", old)
        t = self.start_shell()
        limited = "(trap '' XFSZ; ulimit -f 0; exec %s song.mod)" % self.binary
        for stop in ("quit", signal.SIGTERM):
            with self.subTest(stop=str(stop)):
                t.type("clear; " + limited)
                t.keys("Enter")
                t.wait_for(TITLE)
                self.wait_idle(t)
                self.transpose_first_sample(t, "-24")
                if stop == "quit":
                    self.command(t, "f", "q", "Dest. midi")
                    t.wait_box(NOT_SAVED)
                    self.assertIn("│ song.mm ", t.text())
                    self.assertIn("File too large.", t.text())
                    t.keys("Enter")
                else:
                    os.kill(t.child_pid(), stop)
                t.wait_gone(TITLE)
                t.wait_for("e2e$")
                line = "corvane: song.mm: the settings of the samples were not saved: File too large"
                if stop == "quit":
                    self.assertNotIn(line, t.text())
                else:
                    t.wait_for(line)
                self.assertEqual(self.read("song.mm"), old)
                # Settings were lost: the exit status says so.
                t.type("echo status=$?")
                t.keys("Enter")
                t.wait_screen(lambda t: any(l.rstrip() == "status=1" for l in t.lines()),
                              "status=1")
