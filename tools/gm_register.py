#!/usr/bin/python3
"""Measures where each General MIDI program's notes sound against their key.

    tools/gm_register.py [--out data/gm_register.tsv] [--keep DIR]

A program of the General MIDI font need not sound at the note it is given:
an organ's 16-foot stop puts much of its energy an octave below the key,
another stop an octave or a twelfth above it. The suggestions choose a
program for a steady tone of few harmonics by where its energy lies, so
they need to know that of every program. This renders the programs as
tools/gm_loudness.py does (timidity, the FluidR3 font, the same notes:
C3, C4 and C5, the basses an octave lower, each held NOTE_SECONDS at
VELOCITY) and writes the table the build embeds.

Each note's power spectrum over the time it is held (from ONSET_SECONDS
after it is struck, by then past the attack's click) is split into bands
around the key's fundamental f:
  below        the share of the power below 0.75 f (an octave below and
               lower);
  fundamental  the share from 0.75 f to 1.5 f, the fundamental's own;
the rest lies above. Two measures are of the level:
  attack_ms    the time from the note's start until its level (RMS over
               10 ms) first reaches 90 % of its highest while held;
  soft_db      how much quieter, in dB, the same note sounds held at
               SOFT_VELOCITY: some programs change their sound with the
               velocity and fall off faster than others.
A program's figures are the means of its three notes' (soft_db of their
powers).
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gm_loudness as gm  # noqa: E402  (the renders and the notes are its)

np = gm.np
ONSET_SECONDS = 0.05
LEVEL_WINDOW_SECONDS = 0.01
BELOW_BAND = 0.75
ABOVE_BAND = 1.5
SOFT_VELOCITY = 50


def program_slots():
    """(program, key, velocity) of each slot, in order: each program's
    notes at the usual velocity, then at the soft one."""
    out = []
    for kind, program, _, key in gm.slots():
        if kind == "program":
            out += [(program, key, gm.VELOCITY), (program, key, SOFT_VELOCITY)]
    return out


def score(slot_list):
    events = []
    for n, (program, key, velocity) in enumerate(slot_list):
        start = gm.ticks(n * gm.SLOT_SECONDS)
        events.append((start, bytes([0xC0, program])))
        events.append((start, bytes([0x90, key, velocity])))
        events.append((start + gm.ticks(gm.NOTE_SECONDS), bytes([0x80, key, 0])))
    return gm.midi_file(events)


def render(slot_list, keep):
    return gm.render(score(slot_list), keep, "gm_register.")


def note_measures(samples, key):
    """(below, fundamental, attack in seconds, power while held) of one held
    note."""
    held = samples[: int(gm.RATE * gm.NOTE_SECONDS)]
    part = held[int(gm.RATE * ONSET_SECONDS):]
    power = np.abs(np.fft.rfft(part * np.hanning(len(part)))) ** 2
    freqs = np.fft.rfftfreq(len(part), 1.0 / gm.RATE)
    f = 440.0 * 2 ** ((key - 69) / 12)
    audible = freqs >= 20
    total = power[audible].sum()
    if total <= 0:
        return 0.0, 0.0, 0.0, 0.0
    below = power[audible & (freqs < BELOW_BAND * f)].sum() / total
    fundamental = power[(freqs >= BELOW_BAND * f) & (freqs < ABOVE_BAND * f)].sum() / total
    width = int(gm.RATE * LEVEL_WINDOW_SECONDS)
    level = np.convolve(held * held, np.ones(width) / width, mode="same")
    attack = float(np.argmax(level >= 0.81 * level.max())) / gm.RATE  # 90 % of the RMS
    return float(below), float(fundamental), attack, float((held * held).mean())


def measure(keep):
    slot_list = program_slots()
    samples, command = render(slot_list, keep)
    slot = int(gm.RATE * gm.SLOT_SECONDS)
    samples = np.concatenate([samples, np.zeros(max(0, slot * len(slot_list) - len(samples)))])
    sums = {}
    for n, (program, key, velocity) in enumerate(slot_list):
        below, fundamental, attack, power = note_measures(samples[n * slot:(n + 1) * slot], key)
        entry = sums.setdefault(program, [0.0, 0.0, 0.0, 0, 0.0, 0.0])
        if velocity == gm.VELOCITY:
            entry[0] += below
            entry[1] += fundamental
            entry[2] += attack
            entry[3] += 1
            entry[4] += power
        else:
            entry[5] += power
    table = {p: (b / n, f / n, a / n, gm.db(soft) - gm.db(loud))
             for p, (b, f, a, n, loud, soft) in sums.items()}
    return table, command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "..", "data", "gm_register.tsv"))
    parser.add_argument("--keep", metavar="DIR", help="keep the MIDI file and its render in DIR")
    args = parser.parse_args()
    if np is None or shutil.which("timidity") is None or not os.path.exists(gm.SOUND_FONT_CONFIG):
        raise SystemExit("needs the Debian packages timidity, fluid-soundfont-gm and python3-numpy")
    table, command = measure(args.keep)
    lines = [
        "# Where each General MIDI program's notes sound against their key. Made by",
        "# tools/gm_register.py:",
        f"#   {command}",
        f"#   sound font {gm.SOUND_FONT} (fluid-soundfont-gm {gm.package_version('fluid-soundfont-gm')},",
        f"#   timidity {gm.package_version('timidity')}), mono at {gm.RATE} Hz.",
        f"# Velocity {gm.VELOCITY}, each note held {gm.NOTE_SECONDS:g} s and measured alone; a program plays",
        "# keys " + ", ".join(map(str, gm.PROGRAM_NOTES)) + " (C3, C4, C5), a bass (32-39) keys " +
        ", ".join(map(str, gm.BASS_NOTES)) + "; its figures are the means of their notes'.",
        f"# below, fundamental: the shares of the held note's power (from {ONSET_SECONDS:g} s on) below",
        f"# {BELOW_BAND:g} f and from there to {ABOVE_BAND:g} f, f the key's fundamental; attack_ms: the time",
        "# until the level (RMS over 10 ms) first reaches 90 % of its highest while held;",
        f"# soft_db: the held notes' power at velocity {SOFT_VELOCITY} against that at {gm.VELOCITY}, in dB.",
        "program\tbelow\tfundamental\tattack_ms\tsoft_db",
    ]
    for program in sorted(table):
        below, fundamental, attack, soft = table[program]
        lines.append(f"{program}\t{below:.2f}\t{fundamental:.2f}\t{attack * 1000:.0f}\t{soft:.1f}")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
