// The sample sound: pitch (YIN), spectral centroid and flatness, and the
// level envelope of one sample's data at the rate the song plays it. The
// transforms are KissFFT's (see sound_frame.cpp); what is done here is only
// arithmetic on what the frame gives and on the data's levels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "suggest/suggest.h"
#include "suggest/sound_frame.h"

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
// The guess's search of longer periods: at most this many lags, over a
// stretch of at least GuessWindow bytes (where the sound holds that many)
// and no shorter than the longest lag. The cost goes as their product,
// and it is paid only for a sample without a clear pitch.
constexpr size_t LongestGuessLag = 2048;
constexpr size_t GuessWindow = 512;
constexpr size_t ShortestGuessLag = 8;
constexpr size_t PairedAbove = 256;
constexpr double GuessMargin = 0.1;
// A spectrum nearly as flat as white noise's holds no pitch to guess.
constexpr double PitchlessFlatness = 0.45;
// Strong peaks that share a harmonic lie within this of its multiples
// (a fraction of the harmonic, or half a bin, whichever is more). A
// fundamental is looked for up to the 4th partial of the lowest strong
// peak: the period that a chord's notes share lies lower still, and is
// not what is heard.
constexpr double SharedHarmonicTolerance = 0.03;
constexpr int MostFold = 4;
constexpr int MostPeaks = 12;
constexpr double DefaultPeriod = 428;
// Levels below this (about -60 dB) count as silence.
constexpr double SilentLevel = 0.001;

// The squares of the first `keep` (0 to 16) of the sixteen bytes at `at`,
// all of which can be read: the squares of all sixteen, each masked by a
// row of a table of sixteen all-ones masks and sixteen zeros, so that the
// compiler sums them a vector at a time.
uint32_t SquaresOfFirst(const int8_t* at, size_t keep) {
  static constexpr int32_t Masks[32] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1};
  const int32_t* mask = Masks + 16 - keep;
  int32_t sum = 0;
  for (size_t i = 0; i < 16; ++i) sum += (at[i] * at[i]) & mask[i];
  return uint32_t(sum);
}

// The powers of an envelope's windows (see Energy::Envelope), kept as
// their sums of squares. A power is the mean square of its window, over
// that of a full-scale square wave: its sum of squares over its width
// times 128 squared. Unless the sound is shorter than a window, every window
// has the same width, and then a power compares as its sum does: the
// powers are only worked out where a value is asked for, and a level to
// compare them with becomes the least sum whose power reaches it.
class Powers {
 public:
  size_t Size() const { return sums_.size(); }
  double operator[](size_t k) const {
    const double scale = widths_.empty() ? scale_ : Scale(widths_[k]);
    return scale > 0 ? double(sums_[k]) / scale : 0;
  }
  // The first of the loudest windows (0 when there are none).
  size_t Loudest() const { return loudest_; }
  // A power to compare with, and the least sum whose power reaches it:
  // the division by one width rounds a larger sum to a power no smaller,
  // so a sum reaches the power exactly when it reaches that one.
  struct Bar {
    double power;
    uint64_t sum;
  };
  Bar At(double power) const {
    Bar bar{power, 0};
    if (!widths_.empty() || Size() == 0) return bar;
    constexpr uint64_t none = uint64_t(1) << 32;  // above any sum
    const auto reaches = [this, power](uint64_t sum) { return double(sum) / scale_ >= power; };
    // The product lies within a unit of the sum, give or take rounding.
    const double guess = power * scale_;
    uint64_t sum = guess <= 0 ? 0 : guess >= double(none) ? none : uint64_t(guess);
    while (sum > 0 && reaches(sum - 1)) --sum;
    while (sum < none && !reaches(sum)) ++sum;
    bar.sum = sum;
    return bar;
  }
  bool Reaches(size_t k, const Bar& bar) const {
    return widths_.empty() ? sums_[k] >= bar.sum : (*this)[k] >= bar.power;
  }
  // The first window from `from` on whose power reaches the bar, and the
  // last one (Size() when there is none).
  size_t First(size_t from, const Bar& bar) const {
    size_t k = from;
    while (k < Size() && !Reaches(k, bar)) ++k;
    return k;
  }
  size_t Last(size_t from, const Bar& bar) const {
    for (size_t k = Size(); k > from; --k)
      if (Reaches(k - 1, bar)) return k - 1;
    return Size();
  }

 private:
  friend class Energy;
  static double Scale(size_t width) { return double(width) * 128.0 * 128.0; }
  std::vector<uint32_t> sums_;
  std::vector<uint32_t> widths_;  // each window's, when they differ
  double scale_ = 0;              // when they do not
  size_t loudest_ = 0;
};

// Levels of stretches of the data's first `bytes`, 1 standing for a
// full-scale square wave. The squares of the bytes before each multiple of
// 16 are summed once (in `blocks`, which the caller keeps between
// samples); a stretch's squares are then the difference of two such
// sums, each with the squares of at most 15 bytes after it. The sums may
// run past 32 bits; a difference is right while the stretch's own squares
// fit, as those of up to 262,000 bytes (twice a sample's most) do. The
// bytes after a multiple of 16 are taken as sixteen with the rest masked
// off, where the data holds sixteen.
class Energy {
 public:
  Energy(const int8_t* pcm, size_t bytes, std::vector<uint32_t>& blocks)
      : pcm_(pcm), bytes_(bytes), blocks_(blocks) {
    const size_t count = bytes / 16;
    blocks.resize(count + 1);
    blocks[0] = 0;
    // Each block's sixteen squares on their own, which the compiler does
    // a vector at a time, then the running sums.
    for (size_t b = 0; b < count; ++b) {
      const int8_t* at = pcm + 16 * b;
      int32_t block = 0;
      for (size_t i = 0; i < 16; ++i) block += at[i] * at[i];
      blocks[b + 1] = uint32_t(block);
    }
    for (size_t b = 0; b < count; ++b) blocks[b + 1] += blocks[b];
  }
  size_t Bytes() const { return bytes_; }
  double Level(size_t from, size_t to) const {
    to = std::min(to, Bytes());
    if (to <= from) return 0;
    return std::sqrt(double(Squares(from, to)) / Powers::Scale(to - from));
  }
  // The powers of windows `window` bytes wide, centred on consecutive
  // steps of `step` bytes over the first `bytes`. A window wider than a
  // low tone's cycle keeps its level from rippling; windows at the ends
  // stay whole, moved inwards, since a few bytes of a crest would pass for
  // the loudest moment. A power is the level squared, which compares as
  // the level does.
  void Envelope(size_t bytes, size_t step, size_t window, Powers& powers) const {
    bytes = std::min(bytes, Bytes());
    const size_t windows = (bytes + step - 1) / step;
    powers.sums_.resize(windows);
    const auto fromOf = [step, window](size_t k) {
      const size_t centre = k * step + step / 2;
      return centre > window / 2 ? centre - window / 2 : 0;
    };
    if (bytes > window) {
      // A sound longer than a window: every window lies within it, whole.
      powers.scale_ = Powers::Scale(window);
      powers.widths_.clear();
      uint32_t loudest = 0;
      size_t at = 0;
      for (size_t k = 0; k < windows; ++k) {
        const size_t from = std::min(fromOf(k), bytes - window);
        const uint32_t sum = Squares(from, from + window);
        powers.sums_[k] = sum;
        at = sum > loudest ? k : at;
        loudest = std::max(loudest, sum);
      }
      powers.loudest_ = at;
      return;
    }
    // Windows of different widths, which compare by their powers.
    powers.scale_ = 0;
    powers.widths_.resize(windows);
    for (size_t k = 0; k < windows; ++k) {
      const size_t from = fromOf(k), to = std::min(from + window, Bytes());
      powers.sums_[k] = to > from ? Squares(from, to) : 0;
      powers.widths_[k] = uint32_t(to > from ? to - from : 0);
    }
    powers.loudest_ = 0;
    for (size_t k = 1; k < windows; ++k)
      if (powers[k] > powers[powers.loudest_]) powers.loudest_ = k;
  }

 private:
  // The squares of the bytes from `from` to `to` (within the first
  // `bytes`): the blocks' sums up to either end, and the bytes between the
  // start of its block and the end, the one's added, the other's taken
  // off.
  uint32_t Squares(size_t from, size_t to) const {
    const size_t start = from / 16 * 16, end = to / 16 * 16;
    uint32_t sum = blocks_[end / 16] - blocks_[start / 16];
    if (end + 16 <= bytes_)
      return sum + SquaresOfFirst(pcm_ + end, to - end) - SquaresOfFirst(pcm_ + start, from - start);
    for (size_t i = start; i < from; ++i) sum -= uint32_t(pcm_[i] * pcm_[i]);
    for (size_t i = end; i < to; ++i) sum += uint32_t(pcm_[i] * pcm_[i]);
    return sum;
  }
  const int8_t* pcm_;
  size_t bytes_;
  const std::vector<uint32_t>& blocks_;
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
int CountBursts(const Powers& powers) {
  const double peak = powers.Size() > 0 ? powers[powers.Loudest()] : 0;
  if (peak <= 0) return 0;
  const Powers::Bar rise = powers.At(0.25 * peak), fall = powers.At(0.04 * peak);
  int bursts = 0;
  bool up = false;
  for (size_t k = 0; k < powers.Size(); ++k) {
    if (!up && powers.Reaches(k, rise)) {
      up = true;
      ++bursts;
    } else if (up && !powers.Reaches(k, fall)) {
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
  std::vector<uint32_t> blocks;  // the data's squares (see Energy)
  Powers powers;
  Powers fine;  // the first moments' envelope, for a noise's hits
  std::vector<uint8_t> scratch;
  std::vector<int16_t> stretch;  // a guessed pitch's (Guess)
  std::vector<float> differences;

  // A pitch for a sound whose frame gave none that is clear: the frame's
  // own, a period up to a cycle of LowestGuessHz (and no longer than the
  // loop, which repeats at its length) over a longer stretch, or the
  // harmonic the frame's strong peaks share, whichever the stretch finds
  // most periodic. `from` is where the stretch of a one-shot begins; the
  // frame last transformed is the one the pitch came from.
  void Guess(const SoundInput& in, bool looped, size_t from, size_t end, double rate, double cycles,
             double confidence, SampleSound& out);

  // Fills the frame from byte `start` on: the data up to `end`, then the
  // loop over and over when there is one, else silence. From the first
  // whole loop in the frame on, the frame repeats it: the rest is copied
  // from the frame itself, in pieces as long as what lies behind that
  // loop's start.
  void Fill(const SoundInput& in, size_t start, size_t end, bool looped) {
    float* data = frame.Data();
    const float* whole = nullptr;  // where the first whole loop begins
    const auto copy = [&](size_t from, size_t count) {
      if (looped && !whole && from == in.LoopStart && count == end - in.LoopStart) whole = data;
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
      if (whole) {
        // `data` lies a whole number of loops behind `whole`.
        const unsigned n = std::min(left, unsigned(data - whole));
        std::copy(whole, whole + n, data);
        data += n;
        left -= n;
        continue;
      }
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
    // The centroid's sums and the flatness's, in one pass over the bins:
    // each is a chain of additions that waits for the one before it, and
    // the chains side by side take the time of one. Bin 0 adds nothing to
    // the weighted sum.
    double weighted = 0, total = norm[0];
    // Flatness: the geometric over the arithmetic mean of the power, the
    // constant term left out.
    // The logarithm of products of 16 powers at a time: a sixteenth of the
    // logarithms, and 16 powers between 1e-12 and 1e5 stay well within a
    // double's range.
    constexpr unsigned groups = (bins - 1 + 15) / 16;
    double products[groups];
    double sum = 0;
    for (unsigned k = 1, g = 0; k < bins; ++g) {
      double product = 1;
      for (const unsigned stop = std::min(bins, k + 16); k < stop; ++k) {
        weighted += double(k) * norm[k];
        total += norm[k];
        const double power = double(norm[k]) * norm[k] + 1e-12;
        product *= power;
        sum += power;
      }
      products[g] = product;
    }
    double logSum = 0;
    for (double product : products) logSum += std::log(product);
    centroidHz = total > 0 ? weighted / total * rate / FrameBytes : 0;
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
    // The largest magnitude, eight bins at a time (the largest is the
    // same whichever way it is looked for).
    float tops[8] = {};
    unsigned k = LowestPeakBin;
    for (; k + 8 < bins; k += 8)
      for (unsigned i = 0; i < 8; ++i) tops[i] = tops[i] < norm[k + i] ? norm[k + i] : tops[i];
    for (; k + 1 < bins; ++k) tops[0] = std::max(tops[0], norm[k]);
    double top = 0;
    for (float t : tops) top = std::max<double>(top, t);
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

namespace {

// YIN's cumulative mean normalised difference of `x` (window + maxLag
// values: bytes as stored, or sums of two) at the lags 1..maxLag, into `d`
// (d[0] is 1), directly: the stretch is short and the search rare. It
// stops at the first dip below `tolerance` (from lag 2 on), one lag after
// it: nothing past it is looked at. The values differ by at most 510, a
// 16-bit value whose square the compiler takes two at a time, and a lag's
// sum of squares over at most 2048 of them fits 32 bits: the sums are
// exact in any order, which lets it add many at once.
void Differences(const int16_t* x, size_t window, size_t maxLag, double tolerance,
                 std::vector<float>& d) {
  d.assign(maxLag + 1, 1.0f);
  double running = 0;
  for (size_t tau = 1; tau <= maxLag; ++tau) {
    int32_t sum = 0;
    for (size_t i = 0; i < window; ++i) {
      const int16_t diff = int16_t(x[i] - x[i + tau]);
      sum += int32_t(diff) * diff;
    }
    running += sum;
    d[tau] = running > 0 ? float(double(sum) * double(tau) / running) : 1.0f;
    if (tau >= 3 && d[tau - 1] < tolerance && d[tau - 1] <= d[tau]) {
      d.resize(tau + 1);
      return;
    }
  }
}

// The period in bytes that `d` points to, as YIN takes it: the first dip
// below the tolerance (from lag 2 on), else the first dip within
// `margin` of the lowest (a multiple of the period dips about as low as
// the period itself, and the longer lags dip lower in a sound that
// changes), between lags by the parabola through its neighbours; 0 when
// there is none.
double PeriodOf(const std::vector<float>& d, double tolerance, double margin, double& confidence) {
  const size_t last = d.size() - 1;
  if (last < 2) return 0;
  const auto dip = [&](size_t tau) { return tau == last || d[tau] <= d[tau + 1]; };
  size_t lowest = 2;
  for (size_t tau = 2; tau <= last; ++tau)
    if (d[tau] < d[lowest]) lowest = tau;
  const double bar = d[lowest] < tolerance ? tolerance : d[lowest] + margin;
  size_t best = 0;
  for (size_t tau = 2; tau <= last && best == 0; ++tau)
    if (d[tau] < bar && dip(tau)) best = tau;
  if (best == 0) best = lowest;
  confidence = std::clamp(1.0 - double(d[best]), 0.0, 1.0);
  double lag = double(best);
  if (best + 1 <= last) {
    const double s0 = d[best - 1], s1 = d[best], s2 = d[best + 1];
    const double bend = s0 - 2 * s1 + s2;
    if (bend > 0) lag += std::clamp(0.5 * (s0 - s2) / bend, -0.5, 0.5);
  }
  return lag;
}

// The fundamental in cycles per byte that the strong peaks of a frame's
// magnitudes share: the lowest peak divided by the fewest partials that
// make every other strong peak a whole multiple of the quotient, no lower
// than `lowest`; 0 when the frame has no strong peak.
double SharedHarmonic(const float* norm, double lowest, double& lowestPeak) {
  lowestPeak = 0;
  const unsigned bins = SoundFrame::Bins;
  double top = 0;
  for (unsigned k = LowestPeakBin; k + 1 < bins; ++k) top = std::max<double>(top, norm[k]);
  if (top <= 0) return 0;
  double peaks[MostPeaks];
  int count = 0;
  for (unsigned k = LowestPeakBin; k + 1 < bins && count < MostPeaks; ++k) {
    if (norm[k] < StrongPartial * top || norm[k] < norm[k - 1] || norm[k] < norm[k + 1]) continue;
    const double bend = double(norm[k - 1]) - 2.0 * norm[k] + norm[k + 1];
    const double offset = bend < 0 ? 0.5 * (double(norm[k - 1]) - norm[k + 1]) / bend : 0;
    peaks[count++] = (k + offset) / FrameBytes;
  }
  if (count == 0) return 0;
  lowestPeak = peaks[0];
  const double halfBin = 0.5 / FrameBytes;
  for (int fold = 1; fold <= MostFold; ++fold) {
    const double f = peaks[0] / fold;
    if (f < lowest) break;
    bool shared = true;
    for (int p = 1; p < count && shared; ++p) {
      const double multiple = std::round(peaks[p] / f);
      shared = std::fabs(peaks[p] - multiple * f) <= std::max(SharedHarmonicTolerance * f, halfBin);
    }
    if (shared) return f;
  }
  return peaks[0];
}

// The share of the power of a frame's magnitudes from 0.75 to 1.5 times a
// pitch of `cyclesPerByte`, the bands tools/gm_register.py measures the
// General MIDI programs' notes by; bins below the third (the window's
// spread of the mean) count for nothing.
double FundamentalShare(const float* norm, double cyclesPerByte) {
  const double from = 0.75 * cyclesPerByte * FrameBytes, to = 1.5 * cyclesPerByte * FrameBytes;
  double all = 0, within = 0;
  for (unsigned k = LowestPeakBin; k < SoundFrame::Bins; ++k) {
    const double power = double(norm[k]) * norm[k];
    all += power;
    if (k >= from && k < to) within += power;
  }
  return all > 0 ? within / all : 0;
}

}  // namespace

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
  const Energy energy(in.Pcm, limit, t.blocks);
  const double loopLevel = loopInside ? energy.Level(in.LoopStart, loopEnd) : 0;
  const bool looped = loopLevel > SilentLevel;
  const size_t end = looped ? loopEnd : in.Bytes;

  Powers& powers = t.powers;
  const size_t step = bytesOf(StepSeconds);
  energy.Envelope(std::min(end, bytesOf(EnvelopeLimitSeconds)), step, bytesOf(WindowSeconds),
                  powers);
  // `powers` holds powers, the levels squared: the thresholds below are
  // squared too.
  const size_t loudest = powers.Loudest();
  const double peak = powers.Size() > 0 ? powers[loudest] : 0;
  // The frame takes its arrays for the first sample that sounds.
  if (peak <= SilentLevel * SilentLevel || !t.frame.Ready()) return out;
  // The loud part begins where the level first comes near its peak: a
  // steady tone's slightly louder moment later on is not its attack.
  const size_t peakAt = powers.First(0, powers.At(0.81 * peak));

  out.Measured = true;
  out.Looped = looped;
  out.Seconds = double(end) / rate;
  out.LoopSeconds = looped ? double(in.LoopBytes) / rate : 0;
  const double peakLevel = std::sqrt(peak);
  out.PeakLevel = peakLevel;
  out.SoundingLevel = SoundingLevel(in.Pcm, std::min(end, limit), loudest * step + step / 2,
                                    bytesOf(WindowSeconds));
  out.AttackSeconds = double(peakAt * step) / rate;
  // The window at the peak reaches both bars.
  const size_t lastLoud = powers.Last(peakAt, powers.At(0.01 * peak));
  const size_t lastStrong = powers.Last(peakAt, powers.At(0.09 * peak));
  out.DecaySeconds = double((lastLoud + 1 - peakAt) * step) / rate;
  out.EndLevel = std::sqrt(powers[powers.Size() - 1]) / peakLevel;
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
  if (cycles > 0) out.FundamentalShare = FundamentalShare(t.frame.Magnitudes(), cycles);
  if (confidence < ClearPitch && out.Flatness < PitchlessFlatness)
    t.Guess(in, looped, sustained ? std::min(peakByte, end - FrameBytes) : peakByte, end, rate,
               cycles, confidence, out);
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

void SoundMeter::Tools::Guess(const SoundInput& in, bool looped, size_t from, size_t end,
                              double rate, double cycles, double confidence, SampleSound& out) {
  // The stretch: the loop over and over, or the one-shot from `from` on.
  size_t maxLag = std::min(LongestGuessLag, static_cast<size_t>(std::ceil(rate / LowestGuessHz)));
  size_t window = std::max(GuessWindow, maxLag);
  if (looped) {
    maxLag = std::min(maxLag, in.LoopBytes);
  } else {
    const size_t available = end > from ? end - from : 0;
    maxLag = std::min(maxLag, available / 2);
    window = std::min(window, available - maxLag);
  }
  std::vector<int16_t>& x = stretch;
  std::vector<float>& d = differences;
  double lag = 0, lagConfidence = 0;
  // Long periods are looked for on pairs of bytes added up: a quarter of
  // the work, and the dip between lags still places a period of hundreds
  // of bytes within a fraction of one.
  const size_t pair = maxLag > PairedAbove ? 2 : 1;
  if (maxLag >= ShortestGuessLag) {
    x.resize((window + maxLag) / pair);
    for (size_t i = 0; i < x.size(); ++i) {
      int16_t sum = 0;
      for (size_t k = 0; k < pair; ++k) {
        const size_t p = pair * i + k;
        sum = int16_t(sum + in.Pcm[looped ? in.LoopStart + p % in.LoopBytes : from + p]);
      }
      x[i] = sum;
    }
    Differences(x.data(), window / pair, maxLag / pair, PitchTolerance, d);
    lag = double(pair) * PeriodOf(d, PitchTolerance, GuessMargin, lagConfidence);
  }
  // The stretch's periodicity at a lag (0 beyond the lags searched).
  const auto periodicity = [&](double cyclesPerByte) {
    if (cyclesPerByte <= 0 || maxLag < ShortestGuessLag) return 0.0;
    const double at = 1 / cyclesPerByte / double(pair);
    const size_t tau = static_cast<size_t>(std::lround(at));
    return tau >= 1 && tau < d.size() ? std::clamp(1.0 - double(d[tau]), 0.0, 1.0) : 0.0;
  };
  struct Candidate {
    double cycles, confidence;
    PitchGuess from;
  };
  double lowestPeak = 0;
  const double shared = SharedHarmonic(frame.Magnitudes(), LowestGuessHz / rate, lowestPeak);
  // A period far longer than the lowest strong partial's is one that the
  // notes of a chord, or a noise, share by chance.
  const auto heard = [lowestPeak](double c) {
    return c > 0 && (lowestPeak <= 0 || c * (MostFold + 0.5) >= lowestPeak);
  };
  Candidate best{0, 0, PitchGuess::None};
  if (heard(cycles)) best = {cycles, confidence, PitchGuess::Frame};
  if (lag > 0 && heard(1 / lag) && (best.cycles <= 0 || lagConfidence > best.confidence))
    best = {1 / lag, lagConfidence, PitchGuess::Period};
  // A period the stretch shows clearly needs no fold (and the search
  // stopped there).
  if (shared > 0 && !(best.from == PitchGuess::Period && best.confidence >= ClearPitch)) {
    const double sharedConfidence = periodicity(shared);
    if (best.cycles <= 0 || sharedConfidence > best.confidence)
      best = {shared, sharedConfidence, PitchGuess::Harmonics};
  }
  if (best.cycles <= 0) return;
  out.GuessCyclesPerByte = best.cycles;
  out.GuessHz = best.cycles * rate;
  out.GuessConfidence = best.confidence;
  out.GuessFrom = best.from;
}
