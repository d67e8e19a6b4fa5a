// The frame's two measures against their definitions, worked out plainly:
// the spectrum against a direct DFT of the windowed, mean-free frame, and
// YIN's lag against the difference function summed term by term.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "suggest/sound_frame.h"
#include "tests/support/synth_samples.h"

namespace {

constexpr unsigned N = SoundFrame::Bytes;

// A failed ASSERT here leaves only this helper, not the test that called it. The data must hold at
// least N bytes.
void Load(SoundFrame& frame, const std::vector<int8_t>& data) {
  ASSERT_TRUE(frame.Ready());
  for (unsigned i = 0; i < N; ++i) frame.Data()[i] = data[i] / 128.0f;
}

// The mean goes before the window is applied; taken out afterwards, an offset would already have
// spread into the bins beside bin 0.
std::vector<double> DirectSpectrum(const std::vector<int8_t>& data) {
  double mean = 0;
  for (unsigned i = 0; i < N; ++i) mean += data[i] / 128.0;
  mean /= N;
  std::vector<double> out(SoundFrame::Bins);
  for (unsigned k = 0; k < SoundFrame::Bins; ++k) {
    std::complex<double> sum = 0;
    for (unsigned n = 0; n < N; ++n) {
      // Dividing by N, not N - 1, makes the window periodic: 0 at n = 0 and 1 at n = N / 2.
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / N);
      sum += (data[n] / 128.0 - mean) * window * std::polar(1.0, -2 * M_PI * k * n / N);
    }
    out[k] = std::abs(sum);
  }
  return out;
}

// The first lag whose normalised difference falls below the tolerance and
// rises after it, else the lowest (no interpolation).
int DirectLag(const std::vector<int8_t>& data, double tolerance) {
  // With both j and tau below half, j + tau stays inside the frame.
  const unsigned half = N / 2;
  std::vector<double> d(half, 1.0);
  double running = 0;
  int lowest = 0;
  for (unsigned tau = 1; tau < half; ++tau) {
    double sum = 0;
    for (unsigned j = 0; j < half; ++j) {
      const double x = data[j] / 128.0 - data[j + tau] / 128.0;
      sum += x * x;
    }
    running += sum;
    // Each difference is divided by the mean of those up to its lag, so d[1] is 1 unless the sum
    // is 0; the fallback of 1 avoids 0 / 0 on silence.
    d[tau] = running > 0 ? sum * tau / running : 1;
    // The test trails by three lags: lag 32 is returned at tau = 35, and the earliest candidate is
    // lag 2.
    if (tau > 4 && d[tau - 3] < tolerance && d[tau - 3] < d[tau - 2]) return int(tau - 3);
  }
  // The strict comparison keeps the shorter lag on a tie, and 0 if none falls below d[0] = 1.
  for (unsigned tau = 1; tau < half; ++tau)
    if (d[tau] < d[lowest]) lowest = int(tau);
  return lowest;
}

TEST(SoundFrameTest, SpectrumAndLagAsDefined) {
  struct Case {
    const char* what;
    std::vector<int8_t> data;
  };
  const Case cases[] = {
      {"square of 32 bytes", synth::Tone(synth::Wave::Square, 32, N)},
      {"saw of 200 bytes", synth::Tone(synth::Wave::Saw, 200, N)},
      {"sine of 7.3 bytes", synth::Tone(synth::Wave::Sine, 7.3, N)},
      {"noise", synth::NoiseBurst(N, 1e9)},
      {"decaying sine", synth::DecayingSine(50, N, 300)},
  };
  SoundFrame frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(frame, c.data);
    frame.Transform();
    const std::vector<double> direct = DirectSpectrum(c.data);
    double top = 0;
    for (double v : direct) top = std::max(top, v);
    // The tolerance scales with the highest bin, so nearly empty bins are not held to a relative
    // error of their own.
    for (unsigned k = 0; k < SoundFrame::Bins; ++k)
      EXPECT_NEAR(frame.Magnitudes()[k], direct[k], 1e-4 * top) << "bin " << k;

    double cycles = 0, confidence = 0;
    frame.Yin(0.3, cycles, confidence);
    const int lag = DirectLag(c.data, 0.3);
    ASSERT_GT(cycles, 0);
    // The direct lag is whole, so half a byte is allowed: a 7.3-byte cycle gives lag 7.
    EXPECT_NEAR(1 / cycles, lag, 0.5) << "lag " << lag;
    EXPECT_GE(confidence, 0);
    EXPECT_LE(confidence, 1);
  }
}

TEST(SoundFrameTest, SilenceHasNoPitch) {
  SoundFrame frame;
  Load(frame, std::vector<int8_t>(N, 0));
  frame.Transform();
  // Starting from 1 shows that Yin itself writes the 0.
  double cycles = 1, confidence = 1;
  frame.Yin(0.3, cycles, confidence);
  EXPECT_EQ(cycles, 0);
  for (unsigned k = 0; k < SoundFrame::Bins; ++k) EXPECT_EQ(frame.Magnitudes()[k], 0);
}

}  // namespace
