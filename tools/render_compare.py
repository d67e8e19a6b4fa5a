#!/usr/bin/python3
"""Compares how loud a module's MIDI conversions sound with the module itself.

    tools/render_compare.py [--convert PATH] [--keep DIR] MODULE...

Each module is rendered three ways, all mono at 22050 Hz:
  module  the module's own render (openmpt123 --render);
  plain   the MIDI file of corvane-convert without options, rendered by
          timidity with the FluidR3 General MIDI sound font;
  guess   the same with --guess --timing player.
For each render it prints the length, the loudness over the whole file (RMS
in dB of full scale), its difference from the module's, and the correlation
of the loudness over time (RMS in dB per 100 ms window, floored at -60 dB,
over the time both renders last) with the module's. timidity starts its
render a little late (about a quarter of a second), which no conversion
can help: each MIDI render is first moved by the lag, within a second
either way, at which its loudness (per 20 ms) best follows the module's
over the first minute; the lag is printed too.

The conversions run in a scratch folder with an empty corvane.map, so no
map of yours and no settings file beside the module take part. Needs
openmpt123, timidity and fluid-soundfont-gm (Debian packages of those
names); --install installs the missing ones with apt-get.
"""
import argparse
import array
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 22050
WINDOW_SECONDS = 0.1
FLOOR_DB = -60.0
SOUND_FONT_CONFIG = "/etc/timidity/fluidr3_gm.cfg"
NEEDS = {"openmpt123": "openmpt123", "timidity": "timidity"}
SOUND_FONT_PACKAGE = "fluid-soundfont-gm"


def missing_packages():
    missing = [pkg for tool, pkg in NEEDS.items() if shutil.which(tool) is None]
    if not os.path.exists(SOUND_FONT_CONFIG):
        missing.append(SOUND_FONT_PACKAGE)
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
        rate = w.getframerate()
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    if channels > 1:
        data = [sum(data[i:i + channels]) / channels for i in range(0, len(data), channels)]
    return rate, [v / 32768.0 for v in data]


def db(power):
    return 10 * math.log10(power) if power > 0 else -math.inf


def loudness(rate, samples):
    """The RMS of the whole file in dB, and per window, floored."""
    total = sum(v * v for v in samples)
    whole = db(total / len(samples)) if samples else -math.inf
    step = max(1, int(rate * WINDOW_SECONDS))
    windows = []
    for at in range(0, len(samples) - step + 1, step):
        chunk = samples[at:at + step]
        windows.append(max(FLOOR_DB, db(sum(v * v for v in chunk) / step)))
    return whole, windows


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 2:
        return float("nan")
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb) if va > 0 and vb > 0 else float("nan")


LAG_WINDOW_SECONDS = 0.02
MOST_LAG_SECONDS = 1.0
LAG_SPAN_SECONDS = 60.0


def envelope(rate, samples, seconds):
    step = max(1, int(rate * seconds))
    return [max(FLOOR_DB, db(sum(v * v for v in samples[at:at + step]) / step))
            for at in range(0, len(samples) - step + 1, step)]


def best_lag(rate, reference, samples):
    """The seconds by which `samples` lag the reference (positive: late)."""
    span = int(rate * LAG_SPAN_SECONDS)
    a = envelope(rate, reference[:span], LAG_WINDOW_SECONDS)
    b = envelope(rate, samples[:span + int(rate * MOST_LAG_SECONDS)], LAG_WINDOW_SECONDS)
    most = int(MOST_LAG_SECONDS / LAG_WINDOW_SECONDS)
    best, best_corr = 0, -2.0
    for lag in range(0, most + 1):
        c = correlation(a, b[lag:lag + len(a)])
        if c == c and c > best_corr:
            best, best_corr = lag, c
    return best * LAG_WINDOW_SECONDS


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
            run(["timidity", "-c", SOUND_FONT_CONFIG, "-Ow", "--output-mono", "-s", str(RATE),
                 "-o", label + ".wav", mid], work)
            renders[label] = label + ".wav"
        results = {}
        rate, reference = read_wav(os.path.join(work, renders["module"]))
        for label, wav in renders.items():
            rate, samples = read_wav(os.path.join(work, wav))
            seconds = len(samples) / rate
            lag = 0.0 if label == "module" else best_lag(rate, reference, samples)
            whole, _ = loudness(rate, samples)
            _, windows = loudness(rate, samples[int(lag * rate):])
            results[label] = (seconds, whole, windows, lag)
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
    print("module\trender\tseconds\tloudness_db\tvs_module_db\tlag_s\tcorrelation")
    for module in args.modules:
        results = compare(os.path.abspath(module), convert, args.keep)
        seconds, reference, windows, _ = results["module"]
        for label in ("module", "plain", "guess"):
            s, whole, w, lag = results[label]
            diff = whole - reference
            corr = correlation(windows, w)
            print(f"{os.path.basename(module)}\t{label}\t{s:.1f}\t{whole:.1f}\t{diff:+.1f}\t{lag:.2f}"
                  f"\t{corr:.2f}")


if __name__ == "__main__":
    main()
