"""The terminal's edges: a terminal that cannot place the cursor, a
terminal too small for the screen, and SIGQUIT."""

import os
import signal

import harness
from harness import ABOUT, E2ETest, TITLE



class TerminalTests(E2ETest):
    def setUp(self):
        super().setUp()
        self.copy_data("demo.mod")
        self.copy_data("corvane.map")

    def start_small(self, cols, rows):
        t = self.start("demo.mod", size=(cols, rows))
        t.wait_for("(now %d x %d)" % (cols, rows))
        return t

    def test_a_terminal_that_cannot_place_the_cursor_gets_one_line_and_status_1(self):
        for term, why in (("dumb", 'the terminal type "dumb" cannot move the cursor'),
                          ("no-such-terminal", 'the terminal type "no-such-terminal" is unknown')):
            with self.subTest(term=term):
                # The log of the output is set up before the program starts.
                t = harness.Terminal(["sh", "-c", 'TERM=%s exec "$0" demo.mod out.mid 2>err'
                                      % term, self.binary], self.dir, log_output=True)
                self.terms.append(t)
                self.assertEqual(t.wait_exit(), 1)
                err = self.read("err").decode()
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("corvane: " + why), err)
                # Nothing reached the terminal, and no file was touched.
                self.assertEqual(t.output(), "")
                self.assertFalse(os.path.exists(self.path("out.mid")))
                self.assertFalse(os.path.exists(self.path("demo.mm")))

    def test_the_small_notice_wraps_and_keys_typed_blind_do_nothing(self):
        t = self.start_small(20, 10)
        self.assertEqual([l.rstrip() for l in t.lines()[:4]],
                         ["CORVANE needs a", "terminal of at least", "80 x 25 characters.",
                          "(now 20 x 10)"])
        # Help > About would leave its box open, had it run unseen.
        t.keys("h", "a")
        t.resize(30, 12)
        t.wait_for("(now 30 x 12)")
        t.resize(80, 25)
        t.wait_for(TITLE)
        self.wait_idle(t)
        self.assertIsNone(t.dead())
        self.assertNotIn(ABOUT, t.text())
        # The program takes keys again.
        self.command(t, "h", "a", "About")
        t.wait_for(ABOUT)

    def test_ctrl_c_and_the_stop_signals_still_quit_under_the_notice(self):
        for stop in ("C-c", signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(stop=str(stop)):
                if os.path.exists(self.path("demo.mm")):
                    os.remove(self.path("demo.mm"))
                t = self.start_small(40, 10)
                if stop == "C-c":
                    t.keys("C-c")
                else:
                    os.kill(t.pid(), stop)
                self.assertEqual(t.wait_exit(), 0)
                # As with Quit: the module's settings are written.
                self.assertEqual(os.path.getsize(self.path("demo.mm")), 31 * 7)

    def test_sigquit_restores_the_terminal_and_writes_the_settings(self):
        t = self.start_shell()
        t.type("stty -g > tty-before; echo before-corvane")
        t.keys("Enter")
        t.wait_screen(lambda t: t.text().count("before-corvane") == 2, "the echo")
        t.type("%s demo.mod out.mid" % self.binary)
        t.keys("Enter")
        t.wait_for(TITLE)
        self.wait_idle(t)
        os.kill(t.child_pid(), signal.SIGQUIT)
        # The normal screen is back, with the shell's lines on it.
        t.wait_gone(TITLE)
        t.wait_screen(lambda t: t.text().count("before-corvane") == 2, "the shell's screen")
        t.type("echo status=$?; stty -g | cmp -s - tty-before && echo tty-same")
        t.keys("Enter")
        t.wait_screen(lambda t: any(l.rstrip() == "status=0" for l in t.lines()), "status=0")
        t.wait_for("tty-same")
        self.assertEqual(os.path.getsize(self.path("demo.mm")), 31 * 7)
        self.assertFalse(os.path.exists(self.path("core")))

    def test_ctrl_z_and_sigtstp_stop_the_job_and_fg_brings_the_whole_screen_back(self):
        map_before = self.read("corvane.map")
        for stop in ("C-z", signal.SIGTSTP):
            with self.subTest(stop=str(stop)):
                t = self.start_shell()
                t.type("%s demo.mod" % self.binary)
                t.keys("Enter")
                t.wait_for(TITLE)
                self.wait_idle(t)
                self.open_menu(t, "s", "Map samples")
                screen = t.lines()
                if stop == "C-z":
                    t.keys("C-z")
                else:
                    os.kill(t.child_pid(), stop)
                t.wait_gone(TITLE)
                t.wait_for("Stopped")
                # What is typed now reaches the shell, in its own modes: it
                # echoes, and RETURN ends the line (in the open Samples menu
                # RETURN would run Save info).
                t.type("stty sane; echo typed-$((6*7))")
                t.keys("Enter")
                t.wait_screen(lambda t: any(l.rstrip() == "typed-42" for l in t.lines()),
                              "the shell's answer")
                t.type("fg")
                t.keys("Enter")
                t.wait_screen(lambda t: t.lines() == screen, "the screen as it was")
                self.assertEqual(self.read("corvane.map"), map_before)
                # The program goes on where it was: the menu still takes keys.
                t.keys("Escape")
                self.wait_idle(t)
                self.command(t, "f", "q", "Dest. midi")
                t.wait_for("e2e$ ")
                t.type("echo status=$?")
                t.keys("Enter")
                t.wait_screen(lambda t: any(l.rstrip() == "status=0" for l in t.lines()),
                              "status=0")
