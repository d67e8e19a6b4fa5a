#!/usr/bin/python3
"""Measures how loud each General MIDI program and percussion key sounds.

    tools/gm_loudness.py [--out data/gm_loudness.tsv] [--keep DIR]

The suggestions give a sample's notes velocities that keep the module's
balance; General MIDI programs and keys sound at very different levels for
one velocity, so the suggestions need to know how loud each one is. This
renders every program (0-127) and every percussion key (35-81) with
timidity and the FluidR3 General MIDI sound font (Debian's
fluid-soundfont-gm, which Debian's timidity is set up for), the same way
tools/render_compare.py renders a conversion, and writes the table the
build embeds.

Each program plays three notes of its usual range one after another, each
held NOTE_SECONDS at velocity VELOCITY: C3, C4 and C5 (MIDI keys 48, 60,
72), the basses (programs 32-39) an octave lower (36, 48, 60). Each key
plays once on channel 10 at the same velocity. Every note starts a slot of
SLOT_SECONDS of its own, long enough for its release and reverb to die.

Two measures of each note's render (mono, 22050 Hz, what lies below 20 Hz
left out), in dB:
  peak_db  the loudest 25 ms window's RMS: how a sample's loudness is
           measured (its loudest 25 ms), so the two compare;
  note_db  the RMS over the NOTE_SECONDS the note is held: how loud a held
           note is on the whole.
A program's figure is the mean of its three notes' powers, in dB. Each
column is relative to its median over the 128 programs, so that 0 is a
usual program.
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050
SOUND_FONT_CONFIG = "/etc/timidity/fluidr3_gm.cfg"
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
VELOCITY = 100
NOTE_SECONDS = 1.0
SLOT_SECONDS = 4.0
PEAK_WINDOW_SECONDS = 0.025
PROGRAM_NOTES = (48, 60, 72)
BASS_NOTES = (36, 48, 60)
DRUM_KEYS = range(35, 82)
TICKS_PER_BEAT = 480  # at the default 120 BPM: 960 ticks a second

try:
    import numpy as np
except ImportError:
    np = None


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def midi_file(events):
    """A format-0 file of (tick, bytes) events in order."""
    track = bytearray()
    last = 0
    for tick, data in events:
        track += variable_length(tick - last) + data
        last = tick
    track += variable_length(0) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT) +
            b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def ticks(seconds):
    return int(round(seconds * TICKS_PER_BEAT * 2))


def slots():
    """(kind, number, channel, key) of each slot, in order."""
    out = []
    for program in range(128):
        notes = BASS_NOTES if 32 <= program <= 39 else PROGRAM_NOTES
        out += [("program", program, 0, key) for key in notes]
    out += [("drum", key, 9, key) for key in DRUM_KEYS]
    return out


def score(slot_list):
    events = []
    for n, (kind, number, channel, key) in enumerate(slot_list):
        start = ticks(n * SLOT_SECONDS)
        if kind == "program":
            events.append((start, bytes([0xC0 | channel, number])))
        events.append((start, bytes([0x90 | channel, key, VELOCITY])))
        events.append((start + ticks(NOTE_SECONDS), bytes([0x80 | channel, key, 0])))
    return midi_file(events)


def read_wav(path):
    with wave.open(path, "rb") as w:
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return data / 32768.0


def audible(samples):
    size = 1 << int(math.ceil(math.log2(len(samples) + RATE)))
    spectrum = np.fft.rfft(samples, size)
    spectrum[np.fft.rfftfreq(size, 1.0 / RATE) < 20] = 0
    return np.fft.irfft(spectrum, size)[: len(samples)]


def powers(samples):
    """(loudest 25 ms mean square, mean square while held) of one slot."""
    squares = samples * samples
    width = int(RATE * PEAK_WINDOW_SECONDS)
    sums = np.concatenate([[0.0], np.cumsum(squares)])
    windows = (sums[width:] - sums[:-width]) / width
    held = int(RATE * NOTE_SECONDS)
    return float(windows.max()), float(squares[:held].mean())


def db(power):
    return 10 * math.log10(max(power, 1e-12))


def render(midi, keep, prefix):
    """The samples of timidity's render of a MIDI file's bytes, and the
    command that made it; with `keep`, the file and its render are kept
    there."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        with open(os.path.join(work, "notes.mid"), "wb") as f:
            f.write(midi)
        command = ["timidity", "-c", SOUND_FONT_CONFIG, "--preserve-silence", "-Ow", "--output-mono",
                   "-s", str(RATE), "-o", "notes.wav", "notes.mid"]
        done = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed:\n{done.stdout}")
        samples = read_wav(os.path.join(work, "notes.wav"))
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in ("notes.mid", "notes.wav"):
                shutil.copyfile(os.path.join(work, name), os.path.join(keep, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return samples, " ".join(command)


def measure(keep):
    slot_list = slots()
    samples, command = render(score(slot_list), keep, "gm_loudness.")
    samples = audible(samples)
    slot = int(RATE * SLOT_SECONDS)
    samples = np.concatenate([samples, np.zeros(max(0, slot * len(slot_list) - len(samples)))])
    sums = {}
    for n, (kind, number, _, _) in enumerate(slot_list):
        peak, held = powers(samples[n * slot:(n + 1) * slot])
        entry = sums.setdefault((kind, number), [0.0, 0.0, 0])
        entry[0] += peak
        entry[1] += held
        entry[2] += 1
    table = {key: (db(p / n), db(h / n)) for key, (p, h, n) in sums.items()}
    reference = []
    for column in range(2):
        programs = sorted(v[column] for (kind, _), v in table.items() if kind == "program")
        reference.append((programs[63] + programs[64]) / 2)
    return table, reference, command


def package_version(name):
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    return done.stdout.strip() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "..", "data", "gm_loudness.tsv"))
    parser.add_argument("--keep", metavar="DIR", help="keep the MIDI file and its render in DIR")
    args = parser.parse_args()
    if np is None or shutil.which("timidity") is None or not os.path.exists(SOUND_FONT_CONFIG):
        raise SystemExit("needs the Debian packages timidity, fluid-soundfont-gm and python3-numpy")
    table, reference, command = measure(args.keep)
    lines = [
        "# How loud each General MIDI program and percussion key sounds, in dB,",
        "# each column relative to its median program. Made by tools/gm_loudness.py:",
        f"#   {command}",
        f"#   sound font {SOUND_FONT} (fluid-soundfont-gm {package_version('fluid-soundfont-gm')},",
        f"#   timidity {package_version('timidity')}), mono at {RATE} Hz, below 20 Hz left out.",
        f"# Velocity {VELOCITY}, each note held {NOTE_SECONDS:g} s and measured alone. A program plays",
        "# keys " + ", ".join(map(str, PROGRAM_NOTES)) + " (C3, C4, C5), a bass (32-39) keys " +
        ", ".join(map(str, BASS_NOTES)) + ";",
        "# its figures are the mean of their powers. A key plays once on channel 10.",
        "# peak_db: the loudest 25 ms window's RMS; note_db: the RMS while the note is held.",
        "kind\tnumber\tpeak_db\tnote_db",
    ]
    for (kind, number), (peak, held) in table.items():
        lines.append(f"{kind}\t{number}\t{peak - reference[0]:.1f}\t{held - reference[1]:.1f}")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {args.out}: {len(table)} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
