// The sample sound: pitch (YIN), spectral centroid and flatness, and the
// level envelope of one sample's data at the rate the song plays it. The
// transforms are FFTW's (see sound_frame.cpp); what is done here is only
// arithmetic on what the frame gives and on the data's levels.
#include <algorithm>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modfile/modfile.h"
#include "modfile/sound_frame.h"

namespace {

// The spectrum and pitch are taken over frames of this many bytes: at the
// rate of period 428 that is 62 ms, enough for fundamentals down to about
// 32 Hz there, and short enough for a drum's attack.
constexpr unsigned FrameBytes = SoundFrame::Bytes;
// The level envelope's steps, and how much of a long sample it looks at.
constexpr double StepSeconds = 0.004;
constexpr double WindowSeconds = 0.025;  // longer than the cycle of a 41 Hz tone
constexpr double FineStepSeconds = 0.001;
constexpr double BurstSeconds = 0.08;
constexpr double LateSeconds = 0.03;
constexpr double LatePitchConfidence = 0.5;
// The spectrum's say on the pitch tracker (see Tools::Pitch): a partial
// below a fifth of the strongest counts as silent, one above 0.35 of it as
// strong. Bins below the third hold the window's spread of the mean.
constexpr double SilentPartial = 0.2;
constexpr double StrongPartial = 0.35;
constexpr unsigned LowestPeakBin = 3;
// The pitch tracker's threshold: lags whose aperiodicity stays below it
// count as a period. The library's 0.15 takes a multiple of a low tone's
// cycle when the cycle is not a whole number of bytes.
constexpr double PitchTolerance = 0.3;
// Hits are counted only in a noisy sound, and its pitch is not looked
// for: a spectrum that flat holds no partials clear enough to pitch.
constexpr double NoisyFlatness = 0.15;
constexpr double EnvelopeLimitSeconds = 3.0;
constexpr double DefaultPeriod = 428;
// Levels below this (about -60 dB) count as silence.
constexpr double SilentLevel = 0.001;

// The squares of the bytes from `from` to `to`: 32 bits hold the sums of
// up to 262,000 bytes, twice a sample's most. The bytes up to `readable`
// may be read: the envelope's stretches are a few dozen bytes, and the
// last sixteen or fewer are taken as sixteen with those behind masked off
// where the data goes on, rather than one at a time.
#if defined(__SSE2__)
inline __attribute__((always_inline)) uint32_t Squares(const int8_t* pcm, size_t from, size_t to,
                                                    size_t readable) {
  // Sixteen bytes as sixteen 16-bit values (each byte twice, shifted down
  // with its sign), whose squares the multiply-add sums in pairs.
  __m128i sums = _mm_setzero_si128();
  const auto add = [&sums](__m128i bytes) {
    const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
  };
  const auto load = [](const int8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  size_t i = from;
  for (; i + 16 <= to; i += 16) add(load(pcm + i));
  if (i < to && i + 16 <= readable) {
    // The first (to - i) of sixteen ones, then noughts.
    static constexpr int8_t keep[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1};
    add(_mm_and_si128(load(pcm + i), load(keep + 16 - (to - i))));
    i = to;
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t sum = uint32_t(_mm_cvtsi128_si32(sums));
  for (; i < to; ++i) sum += uint32_t(pcm[i] * pcm[i]);
  return sum;
}
#else
uint32_t Squares(const int8_t* pcm, size_t from, size_t to, size_t) {
  uint32_t sum = 0;
  for (size_t i = from; i < to; ++i) sum += uint32_t(pcm[i] * pcm[i]);
  return sum;
}
#endif

// Levels of stretches of the data's first `bytes` (of `readable`), 1
// standing for a full-scale square wave.
class Energy {
 public:
  Energy(const int8_t* pcm, size_t bytes, size_t readable)
      : pcm_(pcm), bytes_(bytes), readable_(readable) {}
  size_t Bytes() const { return bytes_; }
  double Level(size_t from, size_t to) const {
    to = std::min(to, Bytes());
    if (to <= from) return 0;
    return std::sqrt(Power(from, to, Squares(pcm_, from, to, readable_)));
  }
  // The powers of windows `window` bytes wide, centred on consecutive
  // steps of `step` bytes over the first `bytes`. A window wider than a
  // low tone's cycle keeps its level from rippling; windows at the ends
  // stay whole, moved inwards, since a few bytes of a crest would pass for
  // the loudest moment. A power is the mean square of its window, the
  // level squared, which compares as the level does.
  //
  // One sum of squares runs over the data once, each byte squared once.
  // The windows' starts and ends only move forward; on its way to a
  // window's end the sum passes the starts of the windows after it, and
  // its value there waits in their places in `powers` until their powers
  // replace it (nothing is stored per byte: sums kept at every byte cost
  // a store, and an add that waits for the one before it, for each byte).
  void Envelope(size_t bytes, size_t step, size_t window, std::vector<double>& powers) const {
    bytes = std::min(bytes, Bytes());
    const size_t windows = (bytes + step - 1) / step;
    powers.assign(windows, 0);
    const auto fromOf = [bytes, step, window](size_t k) {
      const size_t centre = k * step + step / 2;
      size_t from = centre > window / 2 ? centre - window / 2 : 0;
      if (bytes > window) from = std::min(from, bytes - window);
      return from;
    };
    size_t done = 0;     // where the sum has got to
    uint32_t sum = 0;    // the squares before it
    size_t started = 0;  // the windows whose start it has passed
    for (size_t k = 0; k < windows; ++k) {
      const size_t from = fromOf(k);
      const size_t to = std::min(from + window, Bytes());
      if (to <= from) {
        powers[k] = 0;
        continue;
      }
      for (size_t next = fromOf(started); started < windows && next <= to; next = fromOf(started)) {
        sum += Squares(pcm_, done, next, readable_);
        done = next;
        powers[started++] = sum;
      }
      sum += Squares(pcm_, done, to, readable_);
      done = to;
      powers[k] = Power(from, to, sum - uint32_t(powers[k]));
    }
  }

 private:
  static double Power(size_t from, size_t to, uint32_t squares) {
    return double(squares) / (double(to - from) * 128.0 * 128.0);
  }
  const int8_t* pcm_;
  size_t bytes_;
  size_t readable_;
};

// The level without the DC offset of the `window` bytes (fewer at the
// data's ends) centred on byte `centre` of the first `bytes`: the mean
// square less the square of the mean.
double SoundingLevel(const int8_t* pcm, size_t bytes, size_t centre, size_t window) {
  const size_t from = centre > window / 2 ? centre - window / 2 : 0;
  const size_t to = std::min(bytes, from + window);
  if (to <= from) return 0;
  int64_t sum = 0, squares = 0;
  for (size_t i = from; i < to; ++i) {
    sum += pcm[i];
    squares += pcm[i] * pcm[i];
  }
  const double n = double(to - from);
  const double mean = double(sum) / n;
  return std::sqrt(std::max(0.0, double(squares) / n - mean * mean)) / 128.0;
}

// Rises of the level above half its peak, each after a fall below a
// fifth of it: separate hits. Works on powers (levels squared).
int CountBursts(const std::vector<double>& powers) {
  double peak = 0;
  for (double v : powers) peak = std::max(peak, v);
  if (peak <= 0) return 0;
  int bursts = 0;
  bool up = false;
  for (double v : powers) {
    if (!up && v >= 0.25 * peak) {
      up = true;
      ++bursts;
    } else if (up && v < 0.04 * peak) {
      up = false;
    }
  }
  return bursts;
}

}  // namespace

double PlaybackRate(uint16_t period) {
  return AmigaClockHz / (2.0 * (period == 0 ? DefaultPeriod : period));
}

struct SoundMeter::Tools {
  SoundFrame frame;
  std::vector<double> powers;
  std::vector<double> fine;  // the first moments' envelope, for a noise's hits
  std::vector<uint8_t> scratch;

  // Fills the frame from byte `start` on: the data up to `end`, then the
  // loop over and over when there is one, else silence.
  void Fill(const SoundInput& in, size_t start, size_t end, bool looped) {
    float* data = frame.Data();
    const auto copy = [&data, &in](size_t from, size_t count) {
      for (size_t i = 0; i < count; ++i) data[i] = float(in.Pcm[from + i]) * (1.0f / 128);
      data += count;
    };
    unsigned left = FrameBytes;
    if (start < end) {
      const size_t n = std::min<size_t>(left, end - start);
      copy(start, n);
      left -= unsigned(n);
    }
    if (!looped) {
      std::fill(data, data + left, 0.0f);
      return;
    }
    size_t at = in.LoopStart + (start > end ? (start - end) % in.LoopBytes : 0);
    while (left > 0) {
      const size_t n = std::min<size_t>(left, end - at);
      copy(at, n);
      left -= unsigned(n);
      at = in.LoopStart;
    }
  }

  // Centroid in Hz and flatness of the frame at `rate`; the frame's
  // transform stays for its pitch.
  void Spectrum(double rate, double& centroidHz, double& flatness) {
    frame.Transform();
    const float* norm = frame.Magnitudes();
    const unsigned bins = SoundFrame::Bins;
    double weighted = 0, total = 0;
    for (unsigned k = 0; k < bins; ++k) {
      weighted += double(k) * norm[k];
      total += norm[k];
    }
    centroidHz = total > 0 ? weighted / total * rate / FrameBytes : 0;
    // Flatness: the geometric over the arithmetic mean of the power, the
    // constant term left out.
    // The logarithm of products of 16 powers at a time: a sixteenth of the
    // logarithms, and 16 powers between 1e-12 and 1e5 stay well within a
    // double's range.
    double logSum = 0, sum = 0;
    for (unsigned k = 1; k < bins;) {
      double product = 1;
      for (const unsigned stop = std::min(bins, k + 16); k < stop; ++k) {
        const double power = double(norm[k]) * norm[k] + 1e-12;
        product *= power;
        sum += power;
      }
      logSum += std::log(product);
    }
    const double n = double(bins - 1);
    flatness = sum > 0 ? std::exp(logSum / n) / (sum / n) : 0;
  }

  // Pitch of the frame last transformed in cycles per byte, and its
  // confidence.
  //
  // YIN finds the shortest lag at which the wave repeats. A chord repeats
  // only after a cycle of all its notes (a minor triad after ten cycles of
  // its root), and so does a cycle of a few bytes that is not a whole
  // number of them (7.3 bytes repeat after 73): then it reports a fraction
  // of the pitch, where the spectrum holds nothing. The pitch is then the
  // lowest strong peak of the spectrum, when that is a whole multiple of
  // YIN's; otherwise YIN's stands.
  void Pitch(double& cyclesPerByte, double& confidence) {
    frame.Yin(PitchTolerance, cyclesPerByte, confidence);
    if (cyclesPerByte <= 0) return;

    const float* norm = frame.Magnitudes();
    const unsigned bins = SoundFrame::Bins;
    double top = 0;
    for (unsigned k = LowestPeakBin; k + 1 < bins; ++k) top = std::max<double>(top, norm[k]);
    if (top <= 0) return;
    const unsigned atPitch = static_cast<unsigned>(std::lround(cyclesPerByte * FrameBytes));
    double there = 0;
    for (unsigned k = atPitch > 0 ? atPitch - 1 : 0; k <= atPitch + 1 && k < bins; ++k)
      there = std::max<double>(there, norm[k]);
    if (there >= SilentPartial * top) return;
    for (unsigned k = LowestPeakBin; k + 1 < bins; ++k) {
      if (norm[k] < StrongPartial * top || norm[k] < norm[k - 1] || norm[k] < norm[k + 1]) continue;
      // The peak between bins, from the parabola through its neighbours.
      const double bend = double(norm[k - 1]) - 2.0 * norm[k] + norm[k + 1];
      const double offset = bend < 0 ? 0.5 * (double(norm[k - 1]) - norm[k + 1]) / bend : 0;
      const double peakCycles = (k + offset) / FrameBytes;
      const double multiple = std::round(peakCycles / cyclesPerByte);
      if (multiple >= 2 && multiple <= 16 &&
          std::fabs(peakCycles / (multiple * cyclesPerByte) - 1) < 0.04)
        cyclesPerByte = peakCycles;
      return;
    }
  }
};

SoundMeter::SoundMeter() : tools_(std::make_unique<Tools>()) {}
SoundMeter::~SoundMeter() = default;
std::vector<uint8_t>& SoundMeter::Scratch() { return tools_->scratch; }

SampleSound SoundMeter::Measure(const SoundInput& in) {
  SampleSound out;
  Tools& t = *tools_;
  if (!in.Pcm || in.Bytes < 4) return out;
  const double rate = in.RateHz > 0 ? in.RateHz : PlaybackRate(0);
  const auto bytesOf = [rate](double seconds) {
    return std::max<size_t>(2, static_cast<size_t>(seconds * rate));
  };

  // A loop counts when it lies in the data and sounds: a silent loop
  // behind a one-shot only keeps the channel quiet.
  const bool loopInside =
      in.LoopBytes >= 4 && in.LoopStart <= in.Bytes && in.LoopBytes <= in.Bytes - in.LoopStart;
  const size_t loopEnd = loopInside ? in.LoopStart + in.LoopBytes : in.Bytes;
  // The loop, the hits at the start and the envelope of the whole sound
  // look at no more than this.
  const size_t limit = std::min(in.Bytes, std::max(loopEnd, bytesOf(EnvelopeLimitSeconds)));
  const Energy energy(in.Pcm, limit, in.Bytes);
  const double loopLevel = loopInside ? energy.Level(in.LoopStart, loopEnd) : 0;
  const bool looped = loopLevel > SilentLevel;
  const size_t end = looped ? loopEnd : in.Bytes;

  std::vector<double>& powers = t.powers;
  const size_t step = bytesOf(StepSeconds);
  energy.Envelope(std::min(end, bytesOf(EnvelopeLimitSeconds)), step, bytesOf(WindowSeconds),
                  powers);
  // `powers` holds powers, the powers squared: the thresholds below are
  // squared too.
  double peak = 0;
  size_t loudest = 0;
  for (size_t k = 0; k < powers.size(); ++k)
    if (powers[k] > peak) {
      peak = powers[k];
      loudest = k;
    }
  // The transforms are planned for the first sample that sounds.
  if (peak <= SilentLevel * SilentLevel || !t.frame.Ready()) return out;
  // The loud part begins where the level first comes near its peak: a
  // steady tone's slightly louder moment later on is not its attack.
  size_t peakAt = 0;
  while (powers[peakAt] < 0.81 * peak) ++peakAt;

  out.Measured = true;
  out.Looped = looped;
  out.Seconds = double(end) / rate;
  out.LoopSeconds = looped ? double(in.LoopBytes) / rate : 0;
  const double peakLevel = std::sqrt(peak);
  out.PeakLevel = peakLevel;
  out.SoundingLevel = SoundingLevel(in.Pcm, std::min(end, limit), loudest * step + step / 2,
                                    bytesOf(WindowSeconds));
  out.AttackSeconds = double(peakAt * step) / rate;
  size_t lastLoud = peakAt, lastStrong = peakAt;
  for (size_t k = peakAt; k < powers.size(); ++k) {
    if (powers[k] >= 0.01 * peak) lastLoud = k;
    if (powers[k] >= 0.09 * peak) lastStrong = k;
  }
  out.DecaySeconds = double((lastLoud + 1 - peakAt) * step) / rate;
  out.EndLevel = std::sqrt(powers.back()) / peakLevel;
  if (looped) {
    out.SustainLevel = loopLevel / peakLevel;
    if (out.SustainLevel >= 0.1) out.DecaySeconds = double(end - peakAt * step) / rate;
  }

  // The pitch and the spectrum from one frame: the loop, repeated as the
  // player repeats it; else where the sound is loudest, the sustained part
  // after the peak when the sound lasts for a pitch at all. A one-shot is
  // looked at again where it has fallen by 10 dB, to hear it fall.
  const size_t peakByte = peakAt * step;
  const size_t before = bytesOf(WindowSeconds / 2);
  double cycles = 0, confidence = 0;
  const bool sustained = end >= FrameBytes && out.DecaySeconds * rate >= FrameBytes / 2;
  if (looped)
    t.Fill(in, in.LoopStart, end, true);
  else if (sustained)
    t.Fill(in, std::min(peakByte, end - FrameBytes), end, false);
  else
    t.Fill(in, peakByte > before ? peakByte - before : 0, end, false);
  t.Spectrum(rate, out.CentroidHz, out.Flatness);
  const bool noisy = out.Flatness >= NoisyFlatness;
  if ((looped || sustained) && !noisy) t.Pitch(cycles, confidence);
  // A tone's level ripples within its cycle, which is no hit: the hits are
  // counted only in a noise, on an envelope of finer steps.
  if (noisy) {
    energy.Envelope(std::min(end, bytesOf(BurstSeconds)), bytesOf(FineStepSeconds),
                    bytesOf(2 * FineStepSeconds), t.fine);
    out.Bursts = CountBursts(t.fine);
  }
  // Nor does a noise's pitch or brightness tell of a fall: its class comes
  // from the noise.
  const size_t lateByte = lastStrong * step;
  if (!looped && !in.Tune && !noisy && lateByte >= peakByte + bytesOf(LateSeconds)) {
    double lateCycles = 0, lateConfidence = 0, flatness;
    t.Fill(in, lateByte - std::min(lateByte, size_t(FrameBytes / 2)), end, false);
    t.Spectrum(rate, out.LateCentroidHz, flatness);
    if (flatness < NoisyFlatness) t.Pitch(lateCycles, lateConfidence);
    if (lateConfidence >= LatePitchConfidence) out.LatePitchHz = lateCycles * rate;
  }
  if (cycles > 0) {
    out.CyclesPerByte = cycles;
    out.PitchHz = cycles * rate;
    out.PitchConfidence = confidence;
  }
  return out;
}
