"""The screen, the menus and their keys, the About box and quitting."""

import os
import signal

from harness import E2ETest, MENU_PROMPT, TITLE, TOP_PROMPT, idle

FILE_MENU = [
    "┌──────────────┐",
    "│ Dest. midi   │",
    "│ Source mod   │",
    "│ ------------ │",
    "│ Convert      │",
    "│ ------------ │",
    "│ Quit         │",
    "└──────────────┘",
]


def highlighted_row(term, x):
    """Screen row of the highlighted command of the menu whose left frame is
    at column x (1-based); cell index x is the first one inside the frame."""
    for y in range(4, 24):
        c = term.cells(y)[x]
        if c.colours_are(5, 0):
            return y
    return None


class ScreenTests(E2ETest):
    def test_title_row_and_menu_bar(self):
        t = self.start()
        # The title shows before the rows below it are written.
        self.wait_idle(t)
        a = 80 - len(TITLE)
        self.assertEqual(t.row(1), " " * (a // 2) + TITLE + " " * (a - a // 2))
        row1 = t.cells(1)
        for x in (0, a // 2, 40, 79):
            self.assertTrue(row1[x].colours_are(15, 1), "row 1 col %d: %r" % (x + 1, row1[x]))
        self.assertEqual(t.row(2), " " + "".join(m.ljust(9) for m in
                                                 ("File", "Samples", "Options", "Help")) + " " * 43)
        row2 = t.cells(2)
        for col, word in ((2, "File"), (11, "Samples"), (20, "Options"), (29, "Help")):
            self.assertEqual(t.row(2)[col - 1:col - 1 + len(word)], word)
            self.assertTrue(row2[col - 1].colours_are(14, 1), "%s: %r" % (word, row2[col - 1]))
        self.assertTrue(row2[79].bg_is(1))
        self.assertTrue(t.row(25).startswith(TOP_PROMPT))

    def test_small_terminal_shows_a_notice_until_it_is_large_enough(self):
        t = self.start(size=(60, 20))
        t.wait_for("80 x 25")
        self.assertNotIn(TITLE, t.text())
        t.resize(80, 25)
        t.wait_for(TITLE)
        self.wait_idle(t)
        self.open_menu(t, "f", "Dest. midi")
        self.assertEqual(t.row(3)[1:17], FILE_MENU[0])

    def test_file_menu_frame_entries_and_colours(self):
        t = self.start()
        self.open_menu(t, "f", "Dest. midi")
        lines = t.lines()
        self.assertEqual([l[1:17] for l in lines[2:10]], FILE_MENU)
        self.assertEqual(lines[10].strip(), "")
        self.assertTrue(t.cells(2)[1].colours_are(12, 1), "open title in 12 on 1")
        self.assertTrue(t.cells(3)[1].colours_are(14, 1), "frame in 14 on 1")
        row4 = t.cells(4)
        self.assertTrue(all(row4[x].colours_are(5, 0) for x in range(2, 16)), "highlight 5 on 0")
        self.assertTrue(row4[16].colours_are(14, 1))
        self.assertEqual(t.row(25).rstrip(), MENU_PROMPT)

    def test_arrows_return_escape_and_beeps(self):
        t = self.start()
        self.open_menu(t, "f", "Dest. midi")
        # Up on the first command beeps and keeps the highlight.
        t.keys("Up")
        t.wait_bells(1)
        self.assertEqual(highlighted_row(t, 2), 4)
        t.keys("Down")
        t.wait_screen(lambda t: highlighted_row(t, 2) == 5, "highlight on Source mod")
        t.keys("Down", "Down", "Down", "Down")
        t.wait_screen(lambda t: highlighted_row(t, 2) == 9, "highlight on Quit")
        t.keys("Down")
        t.wait_bells(2)
        self.assertEqual(highlighted_row(t, 2), 9)
        # RETURN on a separator opens the menu again on its first command.
        t.keys("Up")
        t.wait_screen(lambda t: highlighted_row(t, 2) == 8, "highlight on a separator")
        t.keys("Enter")
        t.wait_screen(lambda t: highlighted_row(t, 2) == 4, "menu reopened")
        # Left on the first menu beeps; Right opens the next menu.
        t.keys("Left")
        t.wait_bells(3)
        self.assertIn("Dest. midi", t.text())
        t.keys("Right")
        t.wait_for("Map samples")
        self.assertNotIn("Dest. midi", t.text())
        self.assertEqual(t.row(3)[10:26], FILE_MENU[0])
        self.assertTrue(t.cells(2)[10].colours_are(12, 1))
        self.assertTrue(t.cells(2)[1].colours_are(14, 1))
        t.keys("Right", "Right")
        t.wait_for("About")
        t.keys("Right")
        t.wait_bells(4)
        self.assertIn("About", t.text())
        # ESC closes the menu: back at the top-level prompt.
        t.keys("Escape")
        self.wait_idle(t)
        self.assertEqual(t.bells(), 4)
        # Choosing with RETURN: Help > About.
        self.open_menu(t, "h", "About")
        t.keys("Enter")
        t.wait_for("CORVANE version 0.2")

    def test_about_box(self):
        t = self.start()
        self.command(t, "h", "a", "About")
        t.wait_box("CORVANE version 0.2")
        text = t.text()
        for line in ("CORVANE is a utility that aids in the conversion of .MOD",
                     "transpositions, and volume shifts to known samples.",
                     "play the converted MIDI file properly."):
            self.assertIn(line, text)
        t.keys("x")
        self.wait_idle(t)


class QuitTests(E2ETest):
    def run_in_shell(self, *args):
        t = self.start_shell()
        t.type("echo before-corvane")
        t.keys("Enter")
        t.wait_screen(lambda t: t.text().count("before-corvane") == 2, "the echo")
        t.type(" ".join([self.binary, *args]))
        t.keys("Enter")
        t.wait_for(TITLE)
        self.wait_idle(t)
        return t

    def assert_shell_back(self, t):
        t.wait_gone(TITLE)
        t.wait_screen(lambda t: t.text().count("before-corvane") == 2, "the shell's screen")
        t.type("echo status=$?")
        t.keys("Enter")
        t.wait_screen(lambda t: any(l.rstrip() == "status=0" for l in t.lines()), "status=0")

    def test_f_q_quits_and_restores_the_shell_screen(self):
        t = self.run_in_shell()
        self.command(t, "f", "q", "Dest. midi")
        self.assert_shell_back(t)

    def test_ctrl_c_quits_like_quit(self):
        self.copy_data("demo.mod")
        self.copy_data("corvane.map")
        t = self.run_in_shell("demo.mod", "out.mid")
        self.open_menu(t, "s", "Map samples")
        t.keys("C-c")
        self.assert_shell_back(t)
        # As with Quit: the module's settings are written, the MIDI file closed.
        self.assertEqual(os.path.getsize(self.path("demo.mm")), 31 * 7)
        self.assertTrue(os.path.exists(self.path("out.mid")))

    def test_stop_signals_quit_like_quit(self):
        self.copy_data("demo.mod")
        self.copy_data("corvane.map")
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                if os.path.exists(self.path("demo.mm")):
                    os.remove(self.path("demo.mm"))
                t = self.start("demo.mod")
                self.wait_idle(t)
                os.kill(t.pid(), sig)
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(os.path.getsize(self.path("demo.mm")), 31 * 7)

    def test_overwrite_question_comes_first_and_n_keeps_the_file(self):
        self.copy_data("demo.mod", "x.mod")
        self.write("out.mid", b"precious")
        # No corvane.map: the module, once read, would show its own box.
        t = self.start("x.mod", "out.mid")
        t.wait_for("You have chosen a file which already exists.")
        self.assertNotIn("Cannot locate the file", t.text())
        t.keys("n")
        t.wait_for("Cannot locate the file")
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "f", "c", "Dest. midi")
        t.wait_for("Both the MIDI and MOD files must be defined")
        t.keys("Enter")
        self.wait_idle(t)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.read("out.mid"), b"precious")
