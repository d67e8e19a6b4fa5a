"""The command line outside the screen: --help, --version, no terminal."""

import os
import subprocess

from harness import E2ETest

NEEDS_TMUX = False


class CommandLineTests(E2ETest):
    def run_corvane(self, *args):
        return subprocess.run([self.binary, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=30)

    def test_help_and_version_print_and_exit_0(self):
        r = self.run_corvane("--help")
        self.assertEqual(r.returncode, 0)
        for word in ("MODULE", "MIDIFILE", "corvane.map", "corvane.ins", ".mm"):
            self.assertIn(word, r.stdout)
        r = self.run_corvane("--version")
        self.assertEqual((r.returncode, r.stdout), (0, "corvane 0.2\n"))
        # Neither creates the files it would take as names.
        r = self.run_corvane("x.mod", "--version")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(os.listdir(self.dir), [])

    def test_without_a_terminal_one_line_error_and_status_1(self):
        self.write("out.mid", b"keep")
        r = self.run_corvane("x.mod", "out.mid")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        self.assertIn("terminal", r.stderr)
        self.assertEqual(self.read("out.mid"), b"keep")
