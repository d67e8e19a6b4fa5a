"""Runs the real corvane binary on a real terminal: a detached tmux session
of 80 x 25 on a socket of its own. Keys go in with send-keys, the screen
comes back with capture-pane (text, and with -e the colours). Every wait
polls the screen (or a file) until its condition holds or a time limit
passes; nothing sleeps for a fixed time."""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

COLS, ROWS = 80, 25

# Text attributes on the terminal, in the numbering of the CGA palette the
# program draws with (0 black, 1 blue, 3 cyan, 5 magenta, 12 light red,
# 14 yellow, 15 white). ANSI numbers its eight base colours differently.
_CGA_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def ansi_of_cga(cga):
    return _CGA_TO_ANSI[cga & 7] + (8 if cga >= 8 else 0)


class Cell:
    def __init__(self, ch, fg, bg, bold):
        self.ch, self.fg, self.bg, self.bold = ch, fg, bg, bold

    def fg_is(self, cga):
        want = ansi_of_cga(cga)
        if self.fg == want:
            return True
        # A terminal of 8 colours shows the bright ones as bold.
        return cga >= 8 and self.bold and self.fg == want - 8

    def bg_is(self, cga):
        want = ansi_of_cga(cga)
        # Black may come as the terminal's default background.
        return self.bg == want or (want == 0 and self.bg == -1)

    def colours_are(self, fg, bg):
        return self.fg_is(fg) and self.bg_is(bg)

    def __repr__(self):
        return "Cell(%r, fg=%d, bg=%d, bold=%s)" % (self.ch, self.fg, self.bg, self.bold)


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_sgr_screen(text):
    """The cells of each line of `capture-pane -e` output. An attribute set
    on one line holds on the following lines until it is changed."""
    rows = []
    cells = []
    fg, bg, bold = -1, -1, False
    pos = 0
    while pos < len(text):
        m = _SGR.match(text, pos)
        if m:
            codes = [int(c) if c else 0 for c in re.split(r"[;:]", m.group(1))] or [0]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bold = -1, -1, False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif 90 <= c <= 97:
                    fg = c - 90 + 8
                elif c == 39:
                    fg = -1
                elif 40 <= c <= 47:
                    bg = c - 40
                elif 100 <= c <= 107:
                    bg = c - 100 + 8
                elif c == 49:
                    bg = -1
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if c == 38:
                        fg = codes[i + 2]
                    else:
                        bg = codes[i + 2]
                    i += 2
                i += 1
            pos = m.end()
            continue
        ch = text[pos]
        if ch == "\x1b":  # some other sequence: skip it whole
            m2 = re.match(r"\x1b\[[0-9;?]*[A-Za-z]", text[pos:])
            pos += len(m2.group(0)) if m2 else 1
            continue
        if ch == "\n":
            rows.append(cells)
            cells = []
        else:
            cells.append(Cell(ch, fg, bg, bold))
        pos += 1
    rows.append(cells)
    for r in rows:
        while len(r) < COLS:
            r.append(Cell(" ", -1, -1, False))
    return rows


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout=10.0, what="condition", describe=None):
    """Polls predicate until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    delay = 0.01
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            extra = ("\n" + describe()) if describe else ""
            raise Timeout("timed out waiting for %s%s" % (what, extra))
        time.sleep(delay)
        delay = min(delay * 1.5, 0.1)


def _write_fifo(path, data):
    """Writes data into the FIFO without blocking: True once a reader has it
    open (and so has the data), False before."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno == errno.ENXIO:
            return False
        raise
    try:
        os.write(fd, data)
    finally:
        os.close(fd)
    return True


class Terminal:
    """One tmux server with one 80 x 25 pane running `argv` in `cwd`."""

    def __init__(self, argv, cwd, env=None, log_output=False, size=(COLS, ROWS)):
        self.cwd = cwd
        self.socket = "corvane-e2e-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.state = tempfile.mkdtemp(prefix="corvane-tmux-")
        self.bell_file = os.path.join(self.state, "bells")
        self.output_log = os.path.join(self.state, "output") if log_output else None
        conf = os.path.join(self.state, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n"
                    "set -g remain-on-exit on\n"
                    "set -g default-terminal tmux-256color\n"
                    "set -g escape-time 0\n"
                    "set -g history-limit 0\n"
                    "set -g monitor-bell on\n"
                    "set -g bell-action any\n"
                    "set-hook -g alert-bell 'run-shell \"echo bell >> %s\"'\n" % self.bell_file)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TMUX")}
        self.env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "tmux-256color"})
        if env:
            self.env.update(env)
        # tmux now and then marks a pane dead without ever recording how its
        # program ended, so a shell in between writes the exit status down.
        self.status_file = os.path.join(self.state, "status")
        wrapper = '"$@"; echo $? > "%s"' % self.status_file
        if self.output_log:
            # The program starts once the log is open, so that the log holds
            # everything it writes; the shell waits on a FIFO (no child that
            # pid() could take for the program) for the word to go.
            go = os.path.join(self.state, "go")
            os.mkfifo(go)
            wrapper = 'read go < "%s"; %s' % (go, wrapper)
        self._tmux("-f", conf, "new-session", "-d", "-x", str(size[0]), "-y", str(size[1]),
                   "-s", "e2e", "-c", cwd, "--", "/bin/sh", "-c", wrapper, "sh", *argv)
        self.socket_path = self._tmux("display", "-p", "#{socket_path}").strip()
        if self.output_log:
            try:
                self._tmux("pipe-pane", "-t", "e2e", "-o", "cat >> '%s'" % self.output_log)
                # tmux returns before the shell it starts for the pipe has made the file.
                wait_until(lambda: os.path.exists(self.output_log), 10.0, "the log of the output")
                wait_until(lambda: _write_fifo(go, b"go\n"), 10.0, "the pane's shell")
            except BaseException:
                # No test holds this terminal yet to close it.
                self.close()
                raise

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=check).stdout

    def close(self):
        self._tmux("kill-server", check=False)
        # The server leaves its socket behind.
        if self.socket_path.endswith(self.socket):
            try:
                os.unlink(self.socket_path)
            except OSError:
                pass
        shutil.rmtree(self.state, ignore_errors=True)

    def resize(self, cols, rows):
        self._tmux("resize-window", "-t", "e2e", "-x", str(cols), "-y", str(rows))

    # --- input ---------------------------------------------------------------
    def keys(self, *names):
        """tmux key names: "Up", "Enter", "Escape", "BSpace", "C-c", "f" ..."""
        self._tmux("send-keys", "-t", "e2e", *names)

    def type(self, text):
        self._tmux("send-keys", "-t", "e2e", "-l", "--", text)

    def repeat(self, name, count):
        self._tmux("send-keys", "-t", "e2e", "-N", str(count), name)

    # --- output --------------------------------------------------------------
    def lines(self):
        out = self._tmux("capture-pane", "-p", "-N", "-t", "e2e")
        rows = out.split("\n")[:ROWS]
        rows += [""] * (ROWS - len(rows))
        return [r.ljust(COLS) for r in rows]

    def row(self, y):
        """Row y (1-based), 80 characters."""
        return self.lines()[y - 1]

    def text(self):
        return "\n".join(self.lines())

    def cells(self, y):
        rows = parse_sgr_screen(self._tmux("capture-pane", "-p", "-e", "-N", "-t", "e2e"))
        return rows[y - 1] if y - 1 < len(rows) else parse_sgr_screen("")[0]

    def bells(self):
        try:
            with open(self.bell_file) as f:
                return len(f.read().split())
        except FileNotFoundError:
            return 0

    def output(self):
        """Everything the program wrote to the terminal (log_output=True)."""
        with open(self.output_log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def pid(self):
        """Process id of the program in the pane."""
        return self._child_of(int(self._tmux("display", "-p", "-t", "e2e",
                                             "#{pane_pid}").strip()))

    def child_pid(self):
        """Process id of the one child of the program in the pane (the
        corvane that a shell in the pane started)."""
        return self._child_of(self.pid())

    @staticmethod
    def _child_of(parent):
        def find():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                # The name in parentheses may hold blanks; the parent follows the state.
                if int(stat[stat.rindex(")") + 2:].split()[1]) == parent:
                    return int(entry)
            return None
        return wait_until(find, 5.0, "a child of process %d" % parent)

    def dead(self):
        """None while the program runs, else its exit status (128 + the
        signal's number for a program killed by a signal)."""
        try:
            with open(self.status_file) as f:
                status = f.read().strip()
        except FileNotFoundError:
            return None
        # An empty file is still being written.
        return int(status) if status else None

    # --- waits ---------------------------------------------------------------
    def wait_for(self, text, timeout=10.0):
        return wait_until(lambda: text in self.text(), timeout, repr(text), self.text)

    def wait_gone(self, text, timeout=10.0):
        return wait_until(lambda: text not in self.text(), timeout, "%r to go" % text, self.text)

    def wait_screen(self, predicate, what, timeout=10.0):
        return wait_until(lambda: predicate(self), timeout, what, self.text)

    def wait_box(self, text, prompt=None, timeout=10.0):
        """Waits until a box showing text is drawn whole. The program writes
        the screen row by row, so the box's first lines can show before the
        rest; the prompt on row 25 (KEY_PROMPT unless named) comes last."""
        prompt = prompt or KEY_PROMPT

        def whole():
            lines = self.lines()
            return lines[24].startswith(prompt) and text in "\n".join(lines)
        return wait_until(whole, timeout, "the box with %r and %r" % (text, prompt), self.text)

    def wait_exit(self, timeout=10.0):
        return wait_until(lambda: (lambda s: None if s is None else (s,))(self.dead()),
                          timeout, "the program to end", self.text)[0]

    def wait_bells(self, count, timeout=5.0):
        return wait_until(lambda: self.bells() >= count, timeout, "%d bells" % count,
                          lambda: "bells: %d" % self.bells())


TITLE = "CORVANE - Amiga Noise/Sound/Protracker to MIDI converter"
TOP_PROMPT = "Press the letter of the menu you wish to select."
MENU_PROMPT = "Press a letter, or use cursor keys and <RETURN> to select a command."
KEY_PROMPT = "Please press a key."
ENTRY_PROMPT = "Enter text, and when you are finished, press <RETURN>."
LIST_PROMPT = "Use cursor keys and <RETURN> to make a selection."
LIST_TOP = 4  # screen row of a list's first visible row
ABOUT = "CORVANE is a utility that aids"


def idle(term):
    """The command loop waits at the top-level prompt with nothing open."""
    lines = term.lines()
    return lines[24].startswith(TOP_PROMPT) and all(not l.strip() for l in lines[2:24])


class E2ETest(unittest.TestCase):
    """Each test gets a scratch folder (self.dir) and the paths of the
    binary, the shipped data files and an extracted package."""

    binary = None
    data = None
    installed = None  # the root of an extracted package, for test_installed

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.terms = []

    def tearDown(self):
        for t in self.terms:
            t.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def copy_data(self, name, as_name=None):
        shutil.copy(os.path.join(self.data, name), self.path(as_name or name))

    def write(self, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(self.path(name), mode) as f:
            f.write(content)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def start(self, *args, log_output=False, size=(COLS, ROWS)):
        """corvane with args, run directly in the pane."""
        return self.start_program(self.binary, *args, log_output=log_output, size=size)

    def start_program(self, program, *args, log_output=False, size=(COLS, ROWS), cwd=None):
        """A corvane binary (the build's, or an installed one) with args, in
        cwd (default: the scratch folder)."""
        t = Terminal([program, *args], cwd or self.dir, log_output=log_output, size=size)
        self.terms.append(t)
        if size == (COLS, ROWS):
            t.wait_for(TITLE)
        return t

    def start_shell(self):
        """An interactive bash in the pane, waiting at its prompt."""
        t = Terminal(["bash", "--norc", "--noprofile", "-i"], self.dir, env={"PS1": "e2e$ "})
        self.terms.append(t)
        t.wait_for("e2e$")
        return t

    def wait_idle(self, term, timeout=10.0):
        term.wait_screen(idle, "the top-level prompt", timeout)

    def open_menu(self, term, letter, first_entry):
        """Opens a menu and waits until it shows (its first entry highlighted)."""
        term.keys(letter)
        term.wait_screen(lambda t: t.row(25).startswith(MENU_PROMPT) and first_entry in t.text(),
                         "menu %r" % letter)

    def command(self, term, menu, entry, first_entry):
        self.open_menu(term, menu, first_entry)
        term.keys(entry)

    def clear_field(self, term):
        """Empties an entry field: one character typed, then Backspace cuts
        the text at the field's start."""
        term.type("x")
        term.keys("BSpace")

    def open_sample_list(self, term, letter):
        """Samples > letter, and waits until the sample list takes keys."""
        self.command(term, "s", letter, "Map samples")
        term.wait_for("Select Sample")
        term.wait_screen(lambda t: t.row(25).startswith(LIST_PROMPT), "the sample list")

    def choose_row(self, term, index):
        """Row `index` of a list whose highlight is on its first row."""
        if index:
            term.repeat("Down", index)
        term.keys("Enter")

    def edit_sample(self, term, letter, index, question, entry, shown=None, warning=None):
        """Samples > letter, sample `index`, `entry` typed into the input box
        that asks `question` (and the warning box that follows it, when one
        is named), then the list again, showing `shown` in that sample's row
        when it is given; then back to the top-level prompt."""
        self.open_sample_list(term, letter)
        self.choose_row(term, index)
        term.wait_for(question)
        self.clear_field(term)
        term.type(entry)
        term.keys("Enter")
        if warning:
            term.wait_for(warning)
            term.keys("Enter")
        if shown is None:
            term.wait_for("Select Sample")
        else:
            term.wait_screen(lambda t: "Select Sample" in t.text() and
                             shown in t.row(LIST_TOP + index),
                             "%r in the row of sample %d" % (shown, index + 1))
        term.keys("Escape")
        self.wait_idle(term)


# --- the module file, read independently of the program ----------------------

def module_samples(path):
    """(name, has data) of each sample header of a 31-sample module: the name
    up to its first 0 byte; data when the length is 4 words or more."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for i in range(31):
        h = data[20 + 30 * i: 50 + 30 * i]
        name = h[:22].split(b"\0")[0].decode("latin-1")
        out.append((name, int.from_bytes(h[22:24], "big") >= 4))
    return out


def simplify_name(name):
    """The key of a sample in corvane.map."""
    s = name
    if s.find(":") == 5 and s[:3].lower() == "st-":
        s = s[6:]
    s = s.strip(" ").replace(" ", "_")
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in s)


def read_midi(path, tracks=32):
    """The MIDI file as the independent decoder reads it, after the checks
    every file we write must pass (those of tests/tools/check_midi.py), the
    expected number of tracks, each closed by its end-of-track event."""
    try:
        import mido  # python3-mido, for /usr/bin/python3
    except ImportError:
        raise AssertionError("python3-mido is not installed (apt-get install python3-mido)")

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
    import check_midi  # the corpus's checks: chunks, data bytes, paired notes, track ends

    problems = check_midi.check(path)
    assert not problems, "\n".join(problems)
    mid = mido.MidiFile(path)
    assert len(mid.tracks) == tracks, "%d tracks" % len(mid.tracks)
    for i, track in enumerate(mid.tracks):
        assert track and track[-1].type == "end_of_track", "track %d is not closed" % i
        assert sum(1 for m in track if m.type == "end_of_track") == 1, "track %d" % i
    return mid
