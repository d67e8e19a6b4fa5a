"""The Samples menu end to end: Map samples with the shipped instrument
list, Transposing, Volume shift, Save info, and a later module that takes
the saved settings from corvane.map."""

import os

from harness import E2ETest, LIST_TOP, module_samples, simplify_name


class SamplesTests(E2ETest):
    def test_map_transpose_volume_save_and_a_later_module_picks_it_up(self):
        for name in ("demo.mod", "corvane.map", "corvane.ins"):
            self.copy_data(name)
        self.copy_data("demo.mod", "later.mod")
        samples = module_samples(self.path("demo.mod"))
        pick = next(i for i, (name, data) in enumerate(samples) if data and simplify_name(name))
        self.assertLess(pick, 20, "the sample must be visible without scrolling")
        with open(self.path("corvane.ins")) as f:
            first_instrument = f.readline().rstrip("\n")

        t = self.start("demo.mod")
        self.wait_idle(t)

        # Map samples: every row marked '*' exactly when the sample has data.
        self.open_sample_list(t, "m")
        for k in range(20):
            row = t.row(LIST_TOP + k)
            self.assertEqual(row[4], "│")
            self.assertEqual(row[6], "*" if samples[k][1] else " ", "row %d: %r" % (k, row))
        self.choose_row(t, pick)
        # The list's title row is written before its first row.
        t.wait_screen(lambda t: "MIDI Instruments" in t.text() and
                      first_instrument in t.row(LIST_TOP), "the instrument list")
        t.repeat("Down", 128)  # past the 128 programs: the first percussion sound
        t.wait_screen(lambda t: "D35 Acoustic Bass Drum" in t.row(LIST_TOP + 19),
                      "D35 highlighted on the bottom row")
        t.keys("Enter")
        t.wait_screen(lambda t: "Select Sample" in t.text() and
                      t.row(LIST_TOP + pick).rstrip().endswith("D 35 │"), "D 35 in the column")
        t.keys("Escape")
        self.wait_idle(t)

        # A chord on a percussion sample is kept, after a warning.
        self.edit_sample(t, "t", pick, "Please enter a transposition value", "0,4,7",
                  "   0,   4,   7", warning="Transposition Warning:")
        self.edit_sample(t, "v", pick, "Please enter the volume shift formula", "-12,34,56",
                  "(? - 12)* 34/ 56")

        # Save info merges the sample's line into the map.
        self.open_sample_list(t, "s")
        self.choose_row(t, pick)
        line = "%s 163 0 4 7 -12 34 56\n" % simplify_name(samples[pick][0])
        t.wait_screen(lambda t: self.read("corvane.map").decode() == line, "the map line")
        t.keys("Escape")
        self.wait_idle(t)

        # A module opened afterwards, without a settings file of its own,
        # takes the settings from the map.
        self.command(t, "f", "s", "Dest. midi")
        t.wait_for("MOD file below.")
        self.clear_field(t)
        t.type("later.mod")
        t.keys("Enter")
        self.wait_idle(t)
        self.assertFalse(os.path.exists(self.path("later.mm")))
        self.open_sample_list(t, "m")
        self.assertTrue(t.row(LIST_TOP + pick).rstrip().endswith("D 35 │"))
        t.keys("Escape")
        self.wait_idle(t)
        self.open_sample_list(t, "v")
        self.assertIn("(? - 12)* 34/ 56", t.row(LIST_TOP + pick))
        t.keys("Escape")
        self.wait_idle(t)
        self.command(t, "f", "q", "Dest. midi")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.read("later.mm")[7 * pick:7 * pick + 7],
                         bytes([163, 0, 4, 7, 256 - 12, 34, 56]))
