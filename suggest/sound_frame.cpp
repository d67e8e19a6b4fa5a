// The frame's transforms are KissFFT's real-to-complex and complex-to-real
// ones (bench/README.md says why this library). One transform of the raw
// frame serves both measures: the windowed spectrum is that transform convolved with
// the Hann window's three non-zero bins, and YIN's difference function
// comes from the correlation of the frame's first half with the frame,
// which takes one more forward transform and one back.
#include "suggest/sound_frame.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned Half = SoundFrame::Bytes / 2;
// Frames below -90 dB (mean square) have no pitch.
constexpr double SilentPower = 1e-9;

// The sum of the squares of half a frame. The values are bytes over 128,
// so each square is a whole number of 2^-14 and any partial sum, below
// 2^8, holds at most 22 bits: the sum is exact in any order, and eight
// running sums give what one does.
float HalfEnergy(const float* x) {
  float sums[8] = {};
  for (unsigned j = 0; j < Half; j += 8)
    for (unsigned i = 0; i < 8; ++i) sums[i] += x[j + i] * x[j + i];
  float total = 0;
  for (float s : sums) total += s;
  return total;
}

}  // namespace

// The two transforms' tables (twiddle factors), made at the first frame's
// Ready and kept until the process ends, whatever frames and meters come
// and go. Any frame's arrays go through them.
struct SoundFrame::Plans {
  kiss_fftr_cfg forward = nullptr;   // Data -> spectrum
  kiss_fftr_cfg backward = nullptr;  // product -> lags
  bool tried = false;

  ~Plans() {
    kiss_fftr_free(forward);
    kiss_fftr_free(backward);
  }
};

namespace {

SoundFrame::Plans* MakePlans() {
  static SoundFrame::Plans plans;
  if (!plans.tried) {
    plans.tried = true;
    plans.forward = kiss_fftr_alloc(SoundFrame::Bytes, 0, nullptr, nullptr);
    plans.backward = kiss_fftr_alloc(SoundFrame::Bytes, 1, nullptr, nullptr);
  }
  return plans.forward && plans.backward ? &plans : nullptr;
}

}  // namespace

SoundFrame::SoundFrame() = default;

SoundFrame::~SoundFrame() {
  for (void* p : {static_cast<void*>(data_), static_cast<void*>(kernel_),
                  static_cast<void*>(lags_), spectrum_, kernelSpectrum_})
    std::free(p);
}

bool SoundFrame::Ready() {
  if (tried_) return plans_ != nullptr;
  tried_ = true;
  data_ = static_cast<float*>(std::malloc(sizeof(float) * Bytes));
  kernel_ = static_cast<float*>(std::malloc(sizeof(float) * Bytes));
  lags_ = static_cast<float*>(std::malloc(sizeof(float) * Bytes));
  spectrum_ = std::malloc(sizeof(kiss_fft_cpx) * Bins);
  kernelSpectrum_ = std::malloc(sizeof(kiss_fft_cpx) * Bins);
  if (!data_ || !kernel_ || !lags_ || !spectrum_ || !kernelSpectrum_) return false;
  std::memset(data_, 0, sizeof(float) * Bytes);
  std::memset(kernel_, 0, sizeof(float) * Bytes);
  plans_ = MakePlans();
  return plans_ != nullptr;
}

void SoundFrame::Transform() {
  kiss_fftr(plans_->forward, data_, static_cast<kiss_fft_cpx*>(spectrum_));
  // The mean taken out is bin 0 set to 0; the window 0.5 - 0.5 cos(2 pi n
  // / Bytes) multiplies in time what this convolves in frequency. A real
  // frame's bins beyond the last mirror those before it.
  const float* x = static_cast<const float*>(spectrum_);  // re, im of each bin
  const auto magnitude = [](float re, float im) { return std::sqrt(re * re + im * im); };
  magnitudes_[0] = magnitude(-0.5f * x[2], 0);
  magnitudes_[1] = magnitude(0.5f * x[2] - 0.25f * x[4], 0.5f * x[3] - 0.25f * x[5]);
  // Bins 2 to the last but one in one plain loop (their re and im parts
  // interleaved as the transform gives them), which the compiler does
  // several bins at a time.
  for (unsigned k = 2; k + 1 < Bins; ++k) {
    const float re = 0.5f * x[2 * k] - 0.25f * (x[2 * k - 2] + x[2 * k + 2]);
    const float im = 0.5f * x[2 * k + 1] - 0.25f * (x[2 * k - 1] + x[2 * k + 3]);
    magnitudes_[k] = magnitude(re, im);
  }
  const unsigned last = Bins - 1;
  magnitudes_[last] = magnitude(0.5f * x[2 * last] - 0.5f * x[2 * last - 2], 0.5f * x[2 * last + 1]);
}

void SoundFrame::Yin(double tolerance, double& cyclesPerByte, double& confidence) {
  cyclesPerByte = confidence = 0;
  // The energies of the first half and of the half that starts at each
  // lag, as running sums.
  const float firstHalf = HalfEnergy(data_), secondHalf = HalfEnergy(data_ + Half);
  const double first = firstHalf, whole = double(firstHalf) + secondHalf;

  // The correlation of the first half with the frame at each lag: the
  // frame's transform times that of the first half reversed, back.
  for (unsigned i = 0; i < Half; ++i) kernel_[1 + i] = data_[Half - 1 - i];
  kiss_fftr(plans_->forward, kernel_, static_cast<kiss_fft_cpx*>(kernelSpectrum_));
  // The products, in place of the kernel's transform, as the four
  // products and two sums they are (re and im interleaved): std::complex's
  // operator also checks each for a NaN, which keeps the compiler from
  // doing several at a time, and which finite spectra never give.
  const float* frame = static_cast<const float*>(spectrum_);
  float* product = static_cast<float*>(kernelSpectrum_);
  for (unsigned k = 0; k < Bins; ++k) {
    const float ar = frame[2 * k], ai = frame[2 * k + 1];
    const float br = product[2 * k], bi = product[2 * k + 1];
    product[2 * k] = ar * br - ai * bi;
    product[2 * k + 1] = ar * bi + ai * br;
  }
  kiss_fftri(plans_->backward, static_cast<kiss_fft_cpx*>(kernelSpectrum_), lags_);

  // The difference function, then each value over the mean of those up
  // to it; the first dip below the tolerance ends the search (looked at
  // three lags later, when it has risen again). The lags go in blocks:
  // the running sums, a chain of additions each waiting for the one
  // before, first, then the block's divisions, which wait for none of
  // each other, then the search; values past the dip are never looked at.
  constexpr unsigned Block = 16;
  double differences[Block], runnings[Block];
  double shifted = first;  // energy of the half from the lag on
  double running = 0;
  yin_[0] = 1;
  int peak = -1;
  for (unsigned from = 1; from < Half && peak < 0; from += Block) {
    const unsigned count = std::min(Block, Half - from);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned tau = from + i;
      shifted += double(data_[tau + Half - 1]) * data_[tau + Half - 1] -
                 double(data_[tau - 1]) * data_[tau - 1];
      const double correlation = double(lags_[tau + Half]) / Bytes;
      const double difference = first + shifted - 2 * correlation;
      running += difference;
      differences[i] = difference;
      runnings[i] = running;
    }
    for (unsigned i = 0; i < count; ++i) {
      const double over = runnings[i] != 0 ? runnings[i] : 1;
      const float value = float(differences[i] * (from + i) / over);
      yin_[from + i] = runnings[i] != 0 ? value : 1.0f;
    }
    for (unsigned tau = std::max(from, 5u); tau < from + count; ++tau) {
      const unsigned period = tau - 3;
      if (yin_[period] < tolerance && yin_[period] < yin_[period + 1]) {
        peak = int(period);
        break;
      }
    }
  }
  if (peak < 0) {
    peak = 0;
    float lowest = yin_[0];
    for (unsigned tau = 1; tau < Half; ++tau)
      if (yin_[tau] < lowest) {
        lowest = yin_[tau];
        peak = int(tau);
      }
  }
  confidence = std::fmin(1.0, std::fmax(0.0, 1.0 - yin_[peak]));
  if (whole / Bytes < SilentPower) return;
  // The dip between lags, from the parabola through its neighbours.
  double lag = peak;
  if (peak > 0 && peak + 1 < int(Half)) {
    const double s0 = yin_[peak - 1], s1 = yin_[peak], s2 = yin_[peak + 1];
    const double bend = s0 - 2 * s1 + s2;
    if (bend != 0) lag = peak + 0.5 * (s0 - s2) / bend;
  }
  if (lag > 0) cyclesPerByte = 1 / lag;
}
