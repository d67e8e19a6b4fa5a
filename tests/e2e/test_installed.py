"""The interactive program from the Debian package, extracted with
dpkg-deb -x (the package tests make it): started in a folder without
corvane.ins it shows the instrument list installed beside it; the folder's
own list still wins, and Save info writes the map of the current folder."""

import os

from harness import E2ETest, LIST_TOP, module_samples, simplify_name


class InstalledTests(E2ETest):
    def setUp(self):
        super().setUp()
        if not self.installed:
            self.fail("run.py --installed ROOT names no extracted package")
        self.share = os.path.join(self.installed, "usr", "share", "corvane")
        self.program = os.path.join(self.installed, "usr", "bin", "corvane")

    def instrument_list(self, t, pick, first_row):
        """Samples > Map samples, sample `pick`: the instrument list, with
        first_row on its first row (written after the list's title)."""
        self.open_sample_list(t, "m")
        self.choose_row(t, pick)
        t.wait_screen(lambda t: "MIDI Instruments" in t.text() and first_row in t.row(LIST_TOP),
                      "the instrument list from %r" % first_row)

    def test_the_installed_instrument_list_and_the_current_folders_map(self):
        with open(os.path.join(self.share, "corvane.ins")) as f:
            installed_first = f.readline().rstrip("\n")
        os.makedirs(self.path("bin"))
        os.symlink(self.program, self.path("bin/corvane"))
        cases = (
            ("the extracted tree", self.program, None, installed_first),
            ("a link to the program elsewhere", self.path("bin/corvane"), None, installed_first),
            ("the folder's own list wins", self.program, "My Own Piano\n", "My Own Piano"),
        )
        for name, program, own_list, first_row in cases:
            with self.subTest(name):
                work = self.path(name.replace(" ", "_").replace("'", ""))
                os.makedirs(work)
                # A map of one's own starts as a copy of the installed one.
                for f in ("corvane.map", "demo.mod"):
                    with open(os.path.join(self.share, f), "rb") as src, \
                            open(os.path.join(work, f), "wb") as dst:
                        dst.write(src.read())
                if own_list:
                    with open(os.path.join(work, "corvane.ins"), "w") as f:
                        f.write(own_list)
                samples = module_samples(os.path.join(work, "demo.mod"))
                pick = next(i for i, (n, data) in enumerate(samples) if data and simplify_name(n))
                t = self.start_program(program, "demo.mod", cwd=work)
                self.wait_idle(t)
                self.instrument_list(t, pick, first_row)
                self.assertNotIn("Cannot locate the file", t.text())
                t.keys("Enter")  # the first row: program 0
                t.wait_for("Select Sample")
                t.keys("Escape")
                self.wait_idle(t)
                # Save info writes the map here, never the installed one.
                self.command(t, "s", "s", "Map samples")
                t.wait_for("Select Sample")
                if pick:
                    t.repeat("Down", pick)
                t.keys("Enter")
                line = "%s 0 " % simplify_name(samples[pick][0])
                t.wait_screen(lambda t: self.read(os.path.join(work, "corvane.map"))
                              .decode().startswith(line), "the map line")
                t.keys("Escape")
                self.wait_idle(t)
                self.command(t, "f", "q", "Dest. midi")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(os.path.getsize(os.path.join(self.share, "corvane.map")), 0)
