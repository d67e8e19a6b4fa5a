#!/usr/bin/python3
"""The README's recipe for a whole tree on every core loses nothing.

    recipe_tree.py README.md CORVANE_CONVERT

Takes the recipe as the README gives it (its shell block that runs
`xargs -0 -P`), with ~/mods and ~/midi made scratch folders and the built
program in place of the installed one, and runs it on a tree where two
folders hold a module of the same name, and deeper ones more. Every module
must get its own MIDI file, the one that converts it (each module's song
name, which the MIDI file carries, is its path), with status 0. Then, with
a module that is none and two modules of one folder whose names differ
only in the case of ".mod": every other module still gets its file, each
of the two failures is a line on standard error naming the file, and the
status is not 0. Exits 0 when all holds, 1 otherwise.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROWS = 64


def module(song_name):
    """A 31-sample module ("M.K.") of one pattern: a sample with data played
    on row 0. The song name carries `song_name`."""
    name = song_name.encode()[:20].ljust(20, b"\0")
    samples = b""
    for i in range(31):
        if i == 0:
            samples += b"tone".ljust(22, b"\0") + (16).to_bytes(2, "big") + bytes([0, 64]) + \
                (0).to_bytes(2, "big") + (16).to_bytes(2, "big")
        else:
            samples += bytes(22) + (0).to_bytes(2, "big") + bytes([0, 0]) + \
                (0).to_bytes(2, "big") + (1).to_bytes(2, "big")
    orders = bytes([1, 127]) + bytes(128)
    pattern = bytearray(ROWS * 16)
    pattern[0:4] = bytes([0x01, 0xAC, 0x10, 0x00])  # sample 1, period 428
    data = bytes((40 if (i // 4) % 2 else -40) & 0xFF for i in range(32))
    return name + samples + orders + b"M.K." + bytes(pattern) + data


def recipe(readme):
    with open(readme) as f:
        text = f.read()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        if "xargs -0 -P" in block:
            return block
    raise SystemExit("recipe_tree: no xargs recipe in %s" % readme)


def run(script, home, binary):
    script = script.replace("~/", home + "/").replace("corvane-convert", binary)
    return subprocess.run(["bash", "-c", script], cwd=home, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def main():
    readme, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    script = recipe(readme)
    failures = []
    home = tempfile.mkdtemp(prefix="corvane-recipe-")
    try:
        open(os.path.join(home, "corvane.map"), "w").close()
        names = ["a/x.mod", "b/x.mod", "x.mod", "a/deep/x.mod", "b/deep/er/y.MOD", "c/SONG.mod"]
        names += ["many/m%02d.mod" % i for i in range(20)]
        for n in names:
            path = os.path.join(home, "mods", n)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(module(n))

        def check_outputs(wanted):
            for n in wanted:
                mid = os.path.join(home, "midi", re.sub(r"\.mod$", "", n, flags=re.I) + ".mid")
                if not os.path.isfile(mid):
                    failures.append("no MIDI file for %s" % n)
                    continue
                with open(mid, "rb") as f:
                    if n.encode() not in f.read():
                        failures.append("%s does not hold the conversion of %s" % (mid, n))

        r = run(script, home, binary)
        if r.returncode != 0:
            failures.append("status %d: %s" % (r.returncode, r.stderr))
        check_outputs(names)
        count = sum(len(files) for _, _, files in os.walk(os.path.join(home, "midi")))
        if count != len(names):
            failures.append("%d MIDI files for %d modules" % (count, len(names)))

        # Again into an empty tree, with two modules that cannot both have
        # their file: a module that is none, and x.MOD beside x.mod.
        shutil.rmtree(os.path.join(home, "midi"), ignore_errors=True)
        with open(os.path.join(home, "mods", "b", "broken.mod"), "wb") as f:
            f.write(b"not a module")
        with open(os.path.join(home, "mods", "a", "x.MOD"), "wb") as f:
            f.write(module("a/x.MOD"))
        r = run(script, home, binary)
        if r.returncode == 0:
            failures.append("status 0 although two modules were not converted")
        lines = r.stderr.splitlines()
        broken = [l for l in lines if "b/broken.mod" in l]
        shared = [l for l in lines if "midi/a/x.mid" in l]
        if len(broken) != 1 or len(shared) != 1 or len(lines) != 2:
            failures.append("not one line for each failure: %r" % lines)
        # Whichever of a/x.mod and a/x.MOD came first has the file.
        others = [n for n in names if n != "a/x.mod"]
        check_outputs(others)
        mid = os.path.join(home, "midi", "a", "x.mid")
        data = b""
        if os.path.isfile(mid):
            with open(mid, "rb") as f:
                data = f.read()
        if b"a/x.mod" not in data and b"a/x.MOD" not in data:
            failures.append("%s holds neither module of its name" % mid)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("recipe_tree:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
