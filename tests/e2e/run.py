"""Runs end-to-end tests on the corvane binary.

    run.py --binary build/corvane --data data [--installed ROOT] [MODULE.TEST ...]

Without test names every test of every test_*.py here runs. ROOT is an
extracted Debian package of the program, for test_installed. Exits 0 when
all passed, 1 on a failure (tmux, which the tests need, not installed
included), and 77 (CTest's skip code) when every test was skipped, after
saying why."""

import argparse
import importlib
import os
import shutil
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

SKIP = 77


def find_tests(module, name):
    found = unittest.TestSuite()
    for obj in vars(module).values():
        if isinstance(obj, type) and issubclass(obj, unittest.TestCase) and name in vars(obj):
            found.addTest(obj(name))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--installed")
    ap.add_argument("tests", nargs="*")
    args = ap.parse_args()
    harness.E2ETest.binary = os.path.abspath(args.binary)
    harness.E2ETest.data = os.path.abspath(args.data)
    if args.installed:
        harness.E2ETest.installed = os.path.abspath(args.installed)

    names = args.tests
    if not names:
        for f in sorted(os.listdir(HERE)):
            if f.startswith("test_") and f.endswith(".py"):
                mod = importlib.import_module(f[:-3])
                names += ["%s.%s" % (f[:-3], n) for obj in vars(mod).values()
                          if isinstance(obj, type) and issubclass(obj, unittest.TestCase)
                          for n in vars(obj) if n.startswith("test_")]

    suite = unittest.TestSuite()
    need_tmux = False
    for full in names:
        modname, _, test = full.partition(".")
        mod = importlib.import_module(modname)
        need_tmux |= getattr(mod, "NEEDS_TMUX", True)
        found = find_tests(mod, test)
        if not found.countTestCases():
            print("no such test: %s" % full, file=sys.stderr)
            return 2
        suite.addTests(found)

    if need_tmux and not shutil.which("tmux"):
        print("FAILED: tmux is not installed (apt-get install tmux)")
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and len(result.skipped) == result.testsRun:
        for test, why in result.skipped:
            print("SKIPPED %s: %s" % (test.id(), why))
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
