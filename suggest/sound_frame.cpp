// The frame's transforms are FFTW's real-to-complex and complex-to-real
// ones, whose vector code does a 512-point transform in a fifth of the
// time of the real-to-real one. One transform of the raw frame serves
// both measures: the windowed spectrum is that transform convolved with
// the Hann window's three non-zero bins, and YIN's difference function
// comes from the correlation of the frame's first half with the frame,
// which takes one more forward transform and one back.
#include "suggest/sound_frame.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned Half = SoundFrame::Bytes / 2;
// Frames below -90 dB (mean square) have no pitch.
constexpr double SilentPower = 1e-9;

using Complex = std::complex<float>;  // laid out as fftwf_complex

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

// The two plans, made at the first frame's Ready and kept until the
// process ends: planning costs more than many transforms. Every frame's
// arrays come from fftwf_malloc, which aligns them as the arrays the plans
// were made on, so that the plans run on them through FFTW's new-array
// execute functions.
struct SoundFrame::Plans {
  fftwf_plan forward = nullptr;   // Data -> spectrum
  fftwf_plan backward = nullptr;  // product -> lags (destroys the product)
  bool tried = false;

  ~Plans() {
    if (forward) fftwf_destroy_plan(forward);
    if (backward) fftwf_destroy_plan(backward);
  }
};

namespace {

SoundFrame::Plans* MakePlans(float* real, fftwf_complex* complex) {
  static SoundFrame::Plans plans;
  if (!plans.tried) {
    plans.tried = true;
    // FFTW_ESTIMATE plans without running transforms, so the arrays'
    // contents stay as they are.
    plans.forward = fftwf_plan_dft_r2c_1d(SoundFrame::Bytes, real, complex, FFTW_ESTIMATE);
    plans.backward = fftwf_plan_dft_c2r_1d(SoundFrame::Bytes, complex, real, FFTW_ESTIMATE);
  }
  return plans.forward && plans.backward ? &plans : nullptr;
}

}  // namespace

SoundFrame::SoundFrame() = default;

SoundFrame::~SoundFrame() {
  for (void* p : {static_cast<void*>(data_), static_cast<void*>(kernel_),
                  static_cast<void*>(lags_), spectrum_, kernelSpectrum_})
    if (p) fftwf_free(p);
}

bool SoundFrame::Ready() {
  if (tried_) return plans_ != nullptr;
  tried_ = true;
  data_ = static_cast<float*>(fftwf_malloc(sizeof(float) * Bytes));
  kernel_ = static_cast<float*>(fftwf_malloc(sizeof(float) * Bytes));
  lags_ = static_cast<float*>(fftwf_malloc(sizeof(float) * Bytes));
  spectrum_ = fftwf_malloc(sizeof(fftwf_complex) * Bins);
  kernelSpectrum_ = fftwf_malloc(sizeof(fftwf_complex) * Bins);
  if (!data_ || !kernel_ || !lags_ || !spectrum_ || !kernelSpectrum_) return false;
  std::memset(data_, 0, sizeof(float) * Bytes);
  std::memset(kernel_, 0, sizeof(float) * Bytes);
  plans_ = MakePlans(lags_, static_cast<fftwf_complex*>(kernelSpectrum_));
  return plans_ != nullptr;
}

void SoundFrame::Transform() {
  fftwf_execute_dft_r2c(plans_->forward, data_, static_cast<fftwf_complex*>(spectrum_));
  // The mean taken out is bin 0 set to 0; the window 0.5 - 0.5 cos(2 pi n
  // / Bytes) multiplies in time what this convolves in frequency. A real
  // frame's bins beyond the last mirror those before it.
  const float* x = static_cast<const float*>(spectrum_);  // re, im of each bin
  const auto magnitude = [](float re, float im) { return std::sqrt(re * re + im * im); };
  magnitudes_[0] = magnitude(-0.5f * x[2], 0);
  magnitudes_[1] = magnitude(0.5f * x[2] - 0.25f * x[4], 0.5f * x[3] - 0.25f * x[5]);
  unsigned k = 2;
#if defined(__SSE2__)
  // Four bins at a time, each value by the same steps as below: a bin's
  // real and imaginary part take the same sums of their neighbours', so
  // two bins go side by side as they lie, and only their squares are
  // sorted into real and imaginary ones.
  const __m128 half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f);
  const auto windowed = [&](unsigned bin) {
    const float* at = x + 2 * bin;
    const __m128 sides = _mm_add_ps(_mm_loadu_ps(at - 2), _mm_loadu_ps(at + 2));
    return _mm_sub_ps(_mm_mul_ps(half, _mm_loadu_ps(at)), _mm_mul_ps(quarter, sides));
  };
  for (; k + 4 < Bins; k += 4) {
    const __m128 low = windowed(k), high = windowed(k + 2);
    const __m128 lowSquares = _mm_mul_ps(low, low), highSquares = _mm_mul_ps(high, high);
    const __m128 re = _mm_shuffle_ps(lowSquares, highSquares, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(lowSquares, highSquares, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(magnitudes_ + k, _mm_sqrt_ps(_mm_add_ps(re, im)));
  }
#endif
  for (; k + 1 < Bins; ++k) {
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
  fftwf_execute_dft_r2c(plans_->forward, kernel_,
                        static_cast<fftwf_complex*>(kernelSpectrum_));
  const Complex* a = static_cast<const Complex*>(spectrum_);
  Complex* b = static_cast<Complex*>(kernelSpectrum_);
  // The products, in place of the kernel's transform, as the four
  // products and two sums they are: the library's operator also checks
  // each for a NaN, which spoils the vector code and which finite spectra
  // never give.
  unsigned k = 0;
#if defined(__SSE2__)
  // Two at a time: the real parts' second products negated and added
  // (as subtracting does), the imaginary parts' two products added the
  // other way round.
  const __m128 negateReal = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  for (; k + 1 < Bins; k += 2) {
    float* at = reinterpret_cast<float*>(b + k);
    const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(a + k));
    const __m128 y = _mm_loadu_ps(at);
    const __m128 byReal = _mm_mul_ps(x, _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 0, 0)));
    const __m128 byImag = _mm_mul_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)),
                                     _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1)));
    _mm_storeu_ps(at, _mm_add_ps(byReal, _mm_xor_ps(byImag, negateReal)));
  }
#endif
  for (; k < Bins; ++k)
    b[k] = Complex(a[k].real() * b[k].real() - a[k].imag() * b[k].imag(),
                   a[k].real() * b[k].imag() + a[k].imag() * b[k].real());
  fftwf_execute_dft_c2r(plans_->backward, static_cast<fftwf_complex*>(kernelSpectrum_), lags_);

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
