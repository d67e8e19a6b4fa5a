#!/usr/bin/python3
"""Compares how loud a module's MIDI conversions sound with the module itself.

    tools/render_compare.py [--convert PATH] [--keep DIR] MODULE...

Each module is rendered three ways, all mono at 22050 Hz:
  module  the module's own render (openmpt123 --render);
  plain   the MIDI file of corvane-convert without options, rendered by
          timidity with the FluidR3 General MIDI sound font;
  guess   the same with --guess --timing player.
timidity is told to keep the silence before the first note (by default it
drops it, which moves a song that begins quietly by seconds). Each MIDI
render is then moved by the lag, within 0.1 s either way, at which its
loudness (per 20 ms) best follows the module's over the first minute, and
cut or padded with silence to the module's length.

For each render it prints the length, the loudness over the whole file as
RMS in dB of full scale (of what lies above 20 Hz: a sample's DC offset,
which the Amiga plays and nobody hears, would count as loudness) and as
integrated loudness without gating (LUFS,
K-weighted as in ITU-R BS.1770), the differences of both from the module's,
the lag, and three correlations of the loudness over time with the
module's:
  c100ms  RMS in dB per 100 ms window (above 20 Hz), floored at -60 dB
          (mostly rhythm);
  momentary  K-weighted loudness of 400 ms windows every 100 ms, floored
          at -70 LUFS (EBU R128's momentary loudness and its silence);
  short_term  the same over 3 s windows (EBU R128's short-term loudness).

The conversions run in a scratch folder with an empty corvane.map, so no
map of yours and no settings file beside the module take part. Needs
openmpt123, timidity, fluid-soundfont-gm and python3-numpy (Debian packages
of those names); --install installs the missing ones with apt-get.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 22050
SOUND_FONT_CONFIG = "/etc/timidity/fluidr3_gm.cfg"
NEEDS = {"openmpt123": "openmpt123", "timidity": "timidity"}
SOUND_FONT_PACKAGE = "fluid-soundfont-gm"
LAG_WINDOW_SECONDS = 0.02
MOST_LAG_STEPS = 5  # of LAG_WINDOW_SECONDS, either way
LAG_SPAN_SECONDS = 60.0

try:
    import numpy as np
except ImportError:
    np = None


def missing_packages():
    missing = [pkg for tool, pkg in NEEDS.items() if shutil.which(tool) is None]
    if not os.path.exists(SOUND_FONT_CONFIG):
        missing.append(SOUND_FONT_PACKAGE)
    if np is None:
        missing.append("python3-numpy")
    return missing


def install(packages):
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-q"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + packages,
                   check=True, env=env)


def read_wav(path):
    """The samples of a 16-bit WAV as floats in -1..1, channels averaged."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not a 16-bit WAV")
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return data / 32768.0


def power_db(power):
    with np.errstate(divide="ignore"):
        return 10 * np.log10(power)


def windows(samples, seconds, hop_seconds, floor, offset=0.0):
    """The mean square of windows `seconds` long every `hop_seconds`, in dB
    plus `offset`, floored."""
    step, hop = int(RATE * seconds), int(RATE * hop_seconds)
    count = (len(samples) - step) // hop + 1
    if count <= 0:
        return np.array([])
    sums = np.concatenate([[0.0], np.cumsum(samples * samples)])
    starts = np.arange(count) * hop
    return np.maximum(floor, power_db((sums[starts + step] - sums[starts]) / step) + offset)


def k_weighted(samples):
    """The BS.1770 K-weighting (a high shelf of +4 dB above about 1.7 kHz,
    then a high pass at 38 Hz), applied through the transform: the two
    biquads' responses at this rate, from their analogue prototypes."""
    def response(b, a, w):
        z = np.exp(-1j * w)
        return (b[0] + b[1] * z + b[2] * z * z) / (1 + a[0] * z + a[1] * z * z)

    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / RATE)
    vh = 10 ** (gain / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = ([(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0],
             [2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / RATE)
    a0 = 1 + k / q + k * k
    high_pass = ([1.0, -2.0, 1.0], [2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    size = 1 << int(math.ceil(math.log2(len(samples) + RATE)))
    spectrum = np.fft.rfft(samples, size)
    w = np.linspace(0, math.pi, len(spectrum))
    spectrum *= response(*shelf, w) * response(*high_pass, w)
    return np.fft.irfft(spectrum, size)[: len(samples)]


def audible(samples):
    """The samples without what lies below 20 Hz (DC offsets above all)."""
    size = 1 << int(math.ceil(math.log2(len(samples) + RATE)))
    spectrum = np.fft.rfft(samples, size)
    spectrum[np.fft.rfftfreq(size, 1.0 / RATE) < 20] = 0
    return np.fft.irfft(spectrum, size)[: len(samples)]


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 2:
        return float("nan")
    a, b = a[:n], b[:n]
    if a.std() == 0 or b.std() == 0:
        return float("nan")
    return float(np.corrcoef(a, b)[0, 1])


def best_lag(reference, samples):
    """The seconds by which `samples` lag the reference (positive: late)."""
    span = int(RATE * LAG_SPAN_SECONDS)
    a = windows(reference[:span], LAG_WINDOW_SECONDS, LAG_WINDOW_SECONDS, -60)
    b = windows(samples[: span + int(RATE * LAG_WINDOW_SECONDS * MOST_LAG_STEPS)],
                LAG_WINDOW_SECONDS, LAG_WINDOW_SECONDS, -60)
    best, best_corr = 0, -2.0
    for lag in range(-MOST_LAG_STEPS, MOST_LAG_STEPS + 1):
        moved = b[lag:lag + len(a)] if lag >= 0 else np.concatenate([np.full(-lag, -60.0), b[:len(a) + lag]])
        c = correlation(a, moved)
        if c == c and c > best_corr:
            best, best_corr = lag, c
    return best * LAG_WINDOW_SECONDS


def aligned(samples, lag, length):
    shift = int(round(lag * RATE))
    samples = samples[shift:] if shift >= 0 else np.concatenate([np.zeros(-shift), samples])
    if len(samples) >= length:
        return samples[:length]
    return np.concatenate([samples, np.zeros(length - len(samples))])


def measures(samples):
    weighted = k_weighted(samples)
    samples = audible(samples)
    return {
        "rms": float(power_db(np.mean(samples * samples))),
        "lufs": float(power_db(np.mean(weighted * weighted)) - 0.691),
        "c100ms": windows(samples, 0.1, 0.1, -60),
        "momentary": windows(weighted, 0.4, 0.1, -70, -0.691),
        "short_term": windows(weighted, 3.0, 0.1, -70, -0.691),
    }


def run(cmd, cwd):
    done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed:\n{done.stdout}")


def compare(module, convert, keep):
    name = os.path.basename(module)
    work = tempfile.mkdtemp(prefix="render_compare.")
    try:
        shutil.copyfile(module, os.path.join(work, name))
        open(os.path.join(work, "corvane.map"), "w").close()
        run(["openmpt123", "--render", "--samplerate", str(RATE), "--channels", "1", "--no-float",
             "-q", name], work)
        renders = {"module": name + ".wav"}
        for label, flags in (("plain", []), ("guess", ["--guess", "--timing", "player"])):
            mid = label + ".mid"
            run([convert, "--quiet", "--force", *flags, "-o", mid, name], work)
            run(["timidity", "-c", SOUND_FONT_CONFIG, "--preserve-silence", "-Ow", "--output-mono",
                 "-s", str(RATE), "-o", label + ".wav", mid], work)
            renders[label] = label + ".wav"
        reference = read_wav(os.path.join(work, renders["module"]))
        results = {}
        for label, wav in renders.items():
            samples = read_wav(os.path.join(work, wav))
            seconds = len(samples) / RATE
            lag = 0.0 if label == "module" else best_lag(reference, samples)
            results[label] = (seconds, lag, measures(aligned(samples, lag, len(reference))))
        if keep:
            os.makedirs(keep, exist_ok=True)
            for f in os.listdir(work):
                if f.endswith((".wav", ".mid")):
                    shutil.copyfile(os.path.join(work, f), os.path.join(keep, f"{name}.{f}"))
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("modules", nargs="+", metavar="MODULE")
    parser.add_argument("--convert", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                          "corvane-convert"),
                        help="the corvane-convert to use (default: build/corvane-convert)")
    parser.add_argument("--keep", metavar="DIR", help="keep the MIDI files and renders in DIR")
    parser.add_argument("--install", action="store_true", help="apt-get what is missing")
    args = parser.parse_args()
    missing = missing_packages()
    if missing and args.install:
        install(missing)
        missing = missing_packages()
    if missing:
        raise SystemExit("needs the Debian packages " + " ".join(missing) + " (or run with --install)")
    convert = os.path.abspath(args.convert)
    curves = ("c100ms", "momentary", "short_term")
    print("module\trender\tseconds\tdb_rms\tvs_module_db\tlufs\tvs_module_lu\tlag_s\t" + "\t".join(curves))
    for module in args.modules:
        results = compare(os.path.abspath(module), convert, args.keep)
        reference = results["module"][2]
        for label in ("module", "plain", "guess"):
            seconds, lag, m = results[label]
            corr = "\t".join(f"{correlation(reference[c], m[c]):.2f}" for c in curves)
            print(f"{os.path.basename(module)}\t{label}\t{seconds:.1f}\t{m['rms']:.1f}"
                  f"\t{m['rms'] - reference['rms']:+.1f}\t{m['lufs']:.1f}\t{m['lufs'] - reference['lufs']:+.1f}"
                  f"\t{lag:.2f}\t{corr}")


if __name__ == "__main__":
    main()
