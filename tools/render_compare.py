#!/usr/bin/python3
"""Compares how a module's MIDI conversions sound with the module itself.

    tools/render_compare.py [--convert PATH] [--keep DIR] [--jobs N] MODULE...

Each module is rendered four ways, all mono at 22050 Hz:
  module  the module's own render of its first song (openmpt123 --subsong 0
          --render: the song from its first position to where players end it),
          made at the rate from 88200 Hz up at which every tick of the
          song's tempos (F 32 and above, and 125) is nearest a whole number of
          samples, then brought to 22050 Hz: openmpt123 plays each tick as a
          whole number of samples, so at 22050 Hz a song at 160 BPM (344.53
          samples a tick) would run 0.15 % fast and drift from the MIDI
          renders by tens of ms a minute;
  plain   the MIDI file of corvane-convert without options, rendered by
          timidity with the FluidR3 General MIDI sound font;
  guess   the same with --guess --timing player;
  peer    TiMidity++'s own conversion of the module (timidity -OM), rendered
          the same way: the peer a user could pick instead. Its conversion
          of some songs never ends; after PEER_SECONDS its row says failed.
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

Then the measures of how close each conversion sounds to the module, the
columns of the summary printed after the rows (medians over the modules):
  rms_gap   |RMS difference| in dB (the db_rms column against the module's);
  loudness  the correlation of the momentary loudness curves (above);
  chroma    the right notes: the correlation of the 12 pitch classes of
            frames of 8192 samples every 0.1 s (power of 65 Hz .. 5 kHz,
            each FFT bin given to its nearest semitone, magnitudes of a
            frame scaled to sum 1), one correlation per frame over its 12
            classes, averaged over the frames where both renders sound
            (within 40 dB of their loudest frame);
  semitone  the right notes in the right octave, over the song: the
            correlation of the 72 semitones C2 .. B7 (without folding the
            octaves), each the mean over the sounding frames of its part of
            the frame's magnitudes;
  onset     the rhythm: the correlation of the onset strengths (spectral
            flux of the log magnitudes, frames of 1024 every 256 samples,
            smoothed over 50 ms so that a few ms either way still match),
            at the best of the lags within 0.1 s either way of the
            loudness lag, a frame of 256 samples a step: the loudness lag
            follows the notes' whole envelopes in steps of 20 ms, and a
            sound font's slower swell or longer release moves it by tens of
            ms from where the attacks meet;
  duration  the MIDI file's length (python3-mido) against libopenmpt's
            duration of the song (openmpt123 --info).
Each summary line also says which of the goals (median |RMS gap| <= 2 dB
and none beyond 6 dB, loudness >= 0.75, chroma >= 0.6, semitone >= 0.88,
onset >= 0.8, every duration within 1 %) the render meets.

The conversions run in a scratch folder with an empty corvane.map, so no
map of yours and no settings file beside the module take part. Needs
openmpt123, timidity, fluid-soundfont-gm, python3-numpy and python3-mido
(Debian packages of those names); --install installs the missing ones with
apt-get. A manual tool: the suite does not run it, so none of these is
among tools/test.sh's packages for its sake.
"""
import argparse
import concurrent.futures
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
try:
    import mido
except ImportError:
    mido = None

RENDERS = ("module", "plain", "guess", "peer")
CONVERSIONS = (("plain", []), ("guess", ["--guess", "--timing", "player"]))
CHROMA_FRAME = 8192
CHROMA_HOP_SECONDS = 0.1
LOWEST_NOTE, HIGHEST_NOTE = 36, 107  # C2 .. B7
SOUNDING_DB = 40  # a frame within this of the render's loudest sounds
ONSET_FRAME, ONSET_HOP = 1024, 256
ONSET_SMOOTH_SECONDS = 0.05
# The goals: (measure, bound, whether higher is better).
GOALS = (("rms_gap", 2.0, False), ("loudness", 0.75, True), ("chroma", 0.6, True),
         ("semitone", 0.88, True), ("onset", 0.8, True))
MOST_RMS_GAP = 6.0
MOST_DURATION_ERROR = 0.01
PEER_SECONDS = 120
RENDER_SECONDS = 600


def missing_packages():
    missing = [pkg for tool, pkg in NEEDS.items() if shutil.which(tool) is None]
    if not os.path.exists(SOUND_FONT_CONFIG):
        missing.append(SOUND_FONT_PACKAGE)
    if np is None:
        missing.append("python3-numpy")
    if mido is None:
        missing.append("python3-mido")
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


def frames(samples, size, hop):
    """Hann-windowed frames of `size` every `hop` samples, as rows."""
    if len(samples) < size:
        samples = np.concatenate([samples, np.zeros(size - len(samples))])
    count = (len(samples) - size) // hop + 1
    index = np.arange(size)[None, :] + hop * np.arange(count)[:, None]
    return samples[index] * np.hanning(size)[None, :]


def semitone_spectra(samples):
    """The magnitudes of each frame's semitones LOWEST_NOTE..HIGHEST_NOTE
    (rows), and each frame's power."""
    hop = int(RATE * CHROMA_HOP_SECONDS)
    out, power = [], []
    freqs = np.fft.rfftfreq(CHROMA_FRAME, 1.0 / RATE)
    with np.errstate(divide="ignore"):
        notes = np.round(12 * np.log2(freqs / 440.0) + 69)
    inside = (notes >= LOWEST_NOTE) & (notes <= HIGHEST_NOTE)
    bins = (notes[inside] - LOWEST_NOTE).astype(int)
    to_semitones = np.zeros((len(bins), HIGHEST_NOTE - LOWEST_NOTE + 1))
    to_semitones[np.arange(len(bins)), bins] = 1
    # In pieces: a whole song's frames at once would take gigabytes.
    step = 512
    count = max(1, (len(samples) - CHROMA_FRAME) // hop + 1)
    for first in range(0, count, step):
        piece = samples[first * hop: (first + step - 1) * hop + CHROMA_FRAME]
        spectrum = np.abs(np.fft.rfft(frames(piece, CHROMA_FRAME, hop), axis=1)) ** 2
        spectrum = spectrum[: min(step, count - first)]
        out.append(np.sqrt(spectrum[:, inside] @ to_semitones))
        power.append(spectrum.sum(axis=1))
    return np.concatenate(out), np.concatenate(power)


def framewise_correlation(a, b, sounding):
    """The mean over the sounding frames of each frame's correlation."""
    a, b = a[sounding], b[sounding]
    if len(a) == 0:
        return float("nan")
    a = a - a.mean(axis=1, keepdims=True)
    b = b - b.mean(axis=1, keepdims=True)
    norms = np.sqrt((a * a).sum(axis=1) * (b * b).sum(axis=1))
    good = norms > 0
    if not good.any():
        return float("nan")
    return float(((a * b).sum(axis=1)[good] / norms[good]).mean())


def sounding_frames(power):
    with np.errstate(divide="ignore"):
        level = 10 * np.log10(power)
    return level >= level.max() - SOUNDING_DB if len(level) else np.zeros(0, bool)


def profile(semitones, sounding):
    """The mean over the sounding frames of each frame's magnitudes scaled
    to sum 1."""
    rows = semitones[sounding]
    sums = rows.sum(axis=1, keepdims=True)
    rows = rows[sums[:, 0] > 0] / sums[sums[:, 0] > 0]
    return rows.mean(axis=0) if len(rows) else np.zeros(semitones.shape[1])


def chroma_of(semitones):
    chroma = np.zeros((len(semitones), 12))
    for k in range(semitones.shape[1]):
        chroma[:, (LOWEST_NOTE + k) % 12] += semitones[:, k]
    return chroma


def onset_strength(samples):
    hop_seconds = ONSET_HOP / RATE
    strength = []
    step = 2048
    count = max(1, (len(samples) - ONSET_FRAME) // ONSET_HOP + 1)
    previous = None
    for first in range(0, count, step):
        piece = samples[first * ONSET_HOP: (first + step - 1) * ONSET_HOP + ONSET_FRAME]
        mags = np.log1p(1000 * np.abs(np.fft.rfft(frames(piece, ONSET_FRAME, ONSET_HOP), axis=1)))
        mags = mags[: min(step, count - first)]
        if previous is not None:
            mags = np.vstack([previous[None, :], mags])
        flux = np.maximum(0, np.diff(mags, axis=0)).sum(axis=1)
        strength.append(flux if previous is not None else np.concatenate([[0.0], flux]))
        previous = mags[-1]
    strength = np.concatenate(strength)
    width = max(1, int(round(ONSET_SMOOTH_SECONDS / hop_seconds)))
    return np.convolve(strength, np.hanning(width + 2)[1:-1], mode="same")


def best_shifted_correlation(a, b, most):
    """The best correlation of `a` with `b` moved by up to `most` frames
    either way."""
    best = float("nan")
    for shift in range(-most, most + 1):
        moved = b[shift:] if shift >= 0 else np.concatenate([np.zeros(-shift), b])
        c = correlation(a, moved)
        if c == c and not best >= c:
            best = c
    return best


def note_measures(samples):
    """What the pitch and rhythm measures compare of one render."""
    semis, power = semitone_spectra(samples)
    return {"semitones": semis, "chroma": chroma_of(semis), "power": power,
            "onsets": onset_strength(samples)}


def closeness(reference, render):
    """The summary's measures of a render against the module's."""
    ref, got = reference["notes"], render["notes"]
    n = min(len(ref["power"]), len(got["power"]))
    sounding = sounding_frames(ref["power"][:n]) & sounding_frames(got["power"][:n])
    return {
        "rms_gap": abs(render["rms"] - reference["rms"]),
        "loudness": correlation(reference["momentary"], render["momentary"]),
        "chroma": framewise_correlation(ref["chroma"][:n], got["chroma"][:n], sounding),
        "semitone": correlation(profile(ref["semitones"][:n], sounding),
                                profile(got["semitones"][:n], sounding)),
        "onset": best_shifted_correlation(ref["onsets"], got["onsets"],
                                          int(LAG_WINDOW_SECONDS * MOST_LAG_STEPS * RATE / ONSET_HOP)),
    }


# openmpt123 plays every subsong one after the other unless told; players,
# and the conversion, play the song from its first position to its end.
FIRST_SONG = ["--subsong", "0"]


# The four-letter tags of 31-sample modules, with their channel counts.
MOD_TAGS = {b"M.K.": 4, b"M!K!": 4, b"M&K!": 4, b"FLT4": 4, b"FLT8": 8, b"CD81": 8, b"OKTA": 8,
            b"OCTA": 8}


def song_tempos(data):
    """The tempos (BPM) the module's patterns set with F 32 and above, and
    the 125 every song starts at."""
    tag = data[1080:1084]
    channels = MOD_TAGS.get(tag)
    if channels is None and len(tag) == 4:
        text = tag.decode("latin-1")
        if text[1:] == "CHN" and text[0].isdigit():
            channels = int(text[0])
        elif text[2:] in ("CH", "CN") and text[:2].isdigit():
            channels = int(text[:2])
        elif text[:3] == "TDZ" and text[3].isdigit():
            channels = int(text[3])
    if channels:
        orders, table, first = data[950] if len(data) > 950 else 0, data[952:1080], 1084
    else:
        channels, orders, table, first = 4, data[470] if len(data) > 470 else 0, data[472:600], 600
    patterns = max(table[:128] or b"\0") + 1
    if tag == b"FLT8":
        channels = 4  # stored as pairs of 4-channel patterns
    tempos = {125}
    cells = data[first:first + patterns * 64 * channels * 4]
    for at in range(0, len(cells) - 3, 4):
        if cells[at + 2] & 0x0F == 0x0F and cells[at + 3] >= 32:
            tempos.add(cells[at + 3])
    return tempos


def exact_tick_rate(tempos, lowest=88200, highest=110250):
    """The rate in that range at which the ticks of all the tempos (2.5 /
    BPM seconds each) come nearest whole numbers of samples, relatively."""
    def error(rate):
        return max(abs(t - round(t)) / t for t in (rate * 2.5 / bpm for bpm in tempos))
    return min(range(lowest, highest + 1, 2), key=lambda rate: (error(rate), rate))


def resample_wav(path, rate):
    """Rewrites a 16-bit mono WAV of `rate` at RATE, through the transform
    (whatever lies above RATE's Nyquist frequency is dropped)."""
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    size = len(data)
    count = int(round(size * RATE / rate))
    out = np.fft.irfft(np.fft.rfft(data)[: count // 2 + 1], count) * (count / size) if size else data
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(out), -32768, 32767).astype("<i2").tobytes())



def module_duration(name, cwd):
    """libopenmpt's duration of the song in seconds (None when not told)."""
    done = subprocess.run(["openmpt123", *FIRST_SONG, "--info", name], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    for line in done.stdout.splitlines():
        if line.startswith("Duration"):
            parts = line.split(":", 1)[1].strip().split(":")
            try:
                seconds = 0.0
                for part in parts:
                    seconds = seconds * 60 + float(part)
                return seconds
            except ValueError:
                return None
    return None


class Failed(Exception):
    pass


def run(cmd, cwd, timeout=None):
    try:
        done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failed(f"{' '.join(cmd)} still ran after {timeout} s")
    if done.returncode != 0:
        raise Failed(f"{' '.join(cmd)} failed:\n{done.stdout}")


def compare(module, convert, keep):
    name = os.path.basename(module)
    work = tempfile.mkdtemp(prefix="render_compare.")
    try:
        shutil.copyfile(module, os.path.join(work, name))
        open(os.path.join(work, "corvane.map"), "w").close()
        with open(module, "rb") as f:
            module_rate = exact_tick_rate(song_tempos(f.read()))
        run(["openmpt123", *FIRST_SONG, "--render", "--samplerate", str(module_rate), "--channels", "1",
             "--no-float", "-q", name], work)
        resample_wav(os.path.join(work, name + ".wav"), module_rate)
        renders = {"module": name + ".wav"}
        durations = {"module": module_duration(name, work)}
        conversions = [(label, [convert, "--quiet", "--force", *flags, "-o", label + ".mid", name])
                       for label, flags in CONVERSIONS]
        conversions.append(("peer", ["timidity", "-OM", "-o", "peer.mid", name]))
        for label, command in conversions:
            mid = label + ".mid"
            try:
                # The peer's conversion of some songs never ends.
                run(command, work, timeout=PEER_SECONDS if label == "peer" else None)
                if not os.path.exists(os.path.join(work, mid)):
                    # timidity -OM exits with 0 on a file it cannot read.
                    raise Failed(f"{' '.join(command)} wrote no {mid}")
                run(["timidity", "-c", SOUND_FONT_CONFIG, "--preserve-silence", "-Ow",
                     "--output-mono", "-s", str(RATE), "-o", label + ".wav", mid], work,
                    timeout=RENDER_SECONDS)
            except Failed as failure:
                if label != "peer":
                    raise
                print(f"{name}: {failure}", file=sys.stderr)
                continue
            renders[label] = label + ".wav"
            durations[label] = mido.MidiFile(os.path.join(work, mid)).length
        reference = read_wav(os.path.join(work, renders["module"]))
        results = {}
        for label, wav in renders.items():
            samples = read_wav(os.path.join(work, wav))
            seconds = len(samples) / RATE
            lag = 0.0 if label == "module" else best_lag(reference, samples)
            moved = aligned(samples, lag, len(reference))
            m = measures(moved)
            m["notes"] = note_measures(audible(moved))
            m["duration"] = durations[label]
            results[label] = (seconds, lag, m)
        if keep:
            os.makedirs(keep, exist_ok=True)
            for f in os.listdir(work):
                if f.endswith((".wav", ".mid")):
                    shutil.copyfile(os.path.join(work, f), os.path.join(keep, f"{name}.{f}"))
        return module, rows(module, results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare_or_fail(module, convert, keep):
    """compare, or rows that say failed when a render could not be made."""
    try:
        return compare(module, convert, keep)
    except Failed as failure:
        print(f"{os.path.basename(module)}: {failure}", file=sys.stderr)
        return module, [(label, f"{os.path.basename(module)}\t{label}\tfailed", None)
                        for label in RENDERS]


def rows(module, results):
    """The printed row of each render and its summary measures."""
    curves = ("c100ms", "momentary", "short_term")
    reference = results["module"][2]
    out = []
    for label in RENDERS:
        if label not in results:
            out.append((label, f"{os.path.basename(module)}\t{label}\tfailed", None))
            continue
        seconds, lag, m = results[label]
        corr = "\t".join(f"{correlation(reference[c], m[c]):.2f}" for c in curves)
        close = closeness(reference, m)
        ratio = (m["duration"] / reference["duration"]
                 if m["duration"] and reference["duration"] else float("nan"))
        close["duration"] = ratio
        notes = "\t".join(f"{close[k]:.2f}" for k in ("chroma", "semitone", "onset"))
        line = (f"{os.path.basename(module)}\t{label}\t{seconds:.1f}\t{m['rms']:.1f}"
                f"\t{m['rms'] - reference['rms']:+.1f}\t{m['lufs']:.1f}"
                f"\t{m['lufs'] - reference['lufs']:+.1f}\t{lag:.2f}\t{corr}\t{notes}"
                f"\t{m['duration'] or float('nan'):.2f}\t{ratio:.3f}")
        out.append((label, line, close))
    return out


def median(values):
    values = sorted(v for v in values if v == v)
    if not values:
        return float("nan")
    half = len(values) // 2
    return values[half] if len(values) % 2 else (values[half - 1] + values[half]) / 2


def summary(all_rows):
    """The medians of each conversion's measures and the goals it meets."""
    print()
    print("render\tmodules\trms_gap\tbeyond_6db\tloudness\tchroma\tsemitone\tonset"
          "\tduration_off_1pct\tgoals_met")
    for label in RENDERS[1:]:
        closes = [close for rows_of in all_rows for l, _, close in rows_of
                  if l == label and close is not None]
        failed = sum(1 for rows_of in all_rows for l, _, close in rows_of
                     if l == label and close is None)
        med = {k: median(c[k] for c in closes) for k, _, _ in GOALS}
        beyond = sum(1 for c in closes if c["rms_gap"] > MOST_RMS_GAP)
        off = sum(1 for c in closes
                  if not (abs(c["duration"] - 1) <= MOST_DURATION_ERROR))
        met = [k for k, bound, higher in GOALS
               if (med[k] >= bound if higher else med[k] <= bound)]
        if beyond == 0:
            met.append("none_beyond_6db")
        if off == 0:
            met.append("durations")
        print(f"{label}\t{len(closes)}\t{med['rms_gap']:.2f}\t{beyond}\t{med['loudness']:.2f}"
              f"\t{med['chroma']:.2f}\t{med['semitone']:.2f}\t{med['onset']:.2f}\t{off}"
              f"\t{','.join(met) or '-'}" + (f"\t({failed} failed)" if failed else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("modules", nargs="+", metavar="MODULE")
    parser.add_argument("--convert", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                          "corvane-convert"),
                        help="the corvane-convert to use (default: build/corvane-convert)")
    parser.add_argument("--keep", metavar="DIR", help="keep the MIDI files and renders in DIR")
    parser.add_argument("--install", action="store_true", help="apt-get what is missing")
    parser.add_argument("--jobs", type=int, default=1, help="modules compared at once (default 1)")
    args = parser.parse_args()
    missing = missing_packages()
    if missing and args.install:
        install(missing)
        missing = missing_packages()
    if missing:
        raise SystemExit("needs the Debian packages " + " ".join(missing) + " (or run with --install)")
    convert = os.path.abspath(args.convert)
    print("module\trender\tseconds\tdb_rms\tvs_module_db\tlufs\tvs_module_lu\tlag_s"
          "\tc100ms\tmomentary\tshort_term\tchroma\tsemitone\tonset\tmidi_s\tvs_module_duration")
    all_rows = []
    modules = [os.path.abspath(m) for m in args.modules]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for module, rows_of in pool.map(compare_or_fail, modules, [convert] * len(modules),
                                        [args.keep] * len(modules)):
            for _, line, _ in rows_of:
                print(line, flush=True)
            all_rows.append(rows_of)
    summary(all_rows)


if __name__ == "__main__":
    main()
