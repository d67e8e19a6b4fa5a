// The sample sound: pitches of synthetic tones within a semitone at the
// rates their periods play them, the measures that tell drums from tones,
// and data the meter cannot use.
#include <gtest/gtest.h>

#include <cmath>

#include "suggest/suggest.h"
#include "tests/support/synth_samples.h"

namespace {

using synth::Wave;

SampleSound MeasureData(SoundMeter& meter, const std::vector<int8_t>& data, uint16_t period,
                        size_t loopStart = 0, size_t loopBytes = 0) {
  SoundInput in;
  in.Pcm = data.data();
  in.Bytes = data.size();
  in.LoopStart = loopStart;
  in.LoopBytes = loopBytes;
  in.RateHz = PlaybackRate(period);
  return meter.Measure(in);
}

double Semitones(double measured, double expected) { return 12 * std::log2(measured / expected); }

TEST(PlaybackRateTest, PalClockOverTwicePeriod) {
  EXPECT_NEAR(PlaybackRate(428), 8287.1, 0.1);
  EXPECT_NEAR(PlaybackRate(214), 16574.3, 0.1);
  EXPECT_DOUBLE_EQ(PlaybackRate(0), PlaybackRate(428));
}

TEST(SampleSoundTest, TonesOfKnownPitchAreFoundWithinASemitone) {
  struct Case {
    const char* name;
    Wave wave;
    double bytesPerCycle;
    uint16_t period;
    bool looped;
  };
  const Case cases[] = {
      {"sine C at 428, looped", Wave::Sine, 31.7, 428, true},
      {"sine, short loop of 2 cycles", Wave::Sine, 16, 214, true},
      {"square 65 Hz at 856, one-shot", Wave::Square, 63.4, 856, false},
      {"square 2 kHz at 428", Wave::Square, 4, 428, true},
      {"saw 41 Hz at 428", Wave::Saw, 200, 428, true},
      {"saw 523 Hz at 214, one-shot", Wave::Saw, 31.7, 214, false},
      {"sine at period 113", Wave::Sine, 50, 113, false},
      {"saw at period 1712", Wave::Saw, 10.5, 1712, true},
  };
  SoundMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loop of 32 cycles, as trackers cut them.
    size_t loopBytes = c.looped ? static_cast<size_t>(std::lround(c.bytesPerCycle * 32)) : 0;
    std::vector<int8_t> data = synth::Tone(c.wave, c.bytesPerCycle, std::max<size_t>(4096, 1000 + loopBytes));
    SampleSound s = MeasureData(meter, data, c.period, 1000, loopBytes);
    ASSERT_TRUE(s.Measured);
    EXPECT_EQ(s.Looped, c.looped);
    const double expected = PlaybackRate(c.period) / c.bytesPerCycle;
    EXPECT_LT(std::fabs(Semitones(s.PitchHz, expected)), 1.0) << s.PitchHz << " Hz for " << expected;
    EXPECT_GE(s.PitchConfidence, 0.7);
    EXPECT_NEAR(s.CyclesPerByte, 1 / c.bytesPerCycle, 0.06 / c.bytesPerCycle);
    // A steady tone: no attack, no decay, tonal.
    EXPECT_LT(s.AttackSeconds, 0.01);
    EXPECT_GT(s.EndLevel, 0.8);
    EXPECT_LT(s.Flatness, 0.1);
  }
}

// A pitch the frame cannot see clearly is guessed: a cycle longer than
// half the frame (some 300 bytes for A0 at period 428) is found among the
// longer periods, of a loop or of a one-shot's sustained part, and a loop
// of one cycle sounds at its own length. A clear pitch and a noise have no
// guess.
TEST(SampleSoundTest, PitchesThatAreNotClearAreGuessed) {
  const double a0 = PlaybackRate(428) / 27.5;
  struct Case {
    const char* what;
    std::vector<int8_t> data;
    size_t loopStart, loopBytes;
    double guessHz;  // 0: none
  };
  const Case cases[] = {
      {"saw of A0, looped", synth::Tone(Wave::Saw, a0, size_t(a0 * 4)), 0, size_t(a0 * 4), 27.5},
      {"saw of A0, one-shot", synth::Tone(Wave::Saw, a0, 8000), 0, 0, 27.5},
      {"square of A0, one-shot", synth::Tone(Wave::Square, a0, 8000), 0, 0, 27.5},
      {"a loop of one cycle, 376 bytes", synth::Tone(Wave::Saw, 376, 376), 0, 376,
       PlaybackRate(428) / 376},
      {"a clear tone", synth::Tone(Wave::Saw, 31.7, 4096), 0, 0, 0},
      {"white noise", synth::NoiseBurst(8000, 1e9), 0, 0, 0},
  };
  SoundMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleSound s = MeasureData(meter, c.data, 428, c.loopStart, c.loopBytes);
    ASSERT_TRUE(s.Measured);
    if (c.guessHz == 0) {
      EXPECT_EQ(s.GuessCyclesPerByte, 0) << s.GuessHz;
      EXPECT_EQ(s.GuessFrom, PitchGuess::None);
      continue;
    }
    EXPECT_LT(s.PitchConfidence, ClearPitch) << "the frame sees it: nothing to guess";
    EXPECT_EQ(s.GuessFrom, PitchGuess::Period);
    EXPECT_LT(std::fabs(Semitones(s.GuessHz, c.guessHz)), 0.5) << s.GuessHz;
    EXPECT_NEAR(s.GuessCyclesPerByte * PlaybackRate(428), s.GuessHz, 1e-9);
    EXPECT_GT(s.GuessConfidence, 0.9);
  }
}

// How much of a tone's power its fundamental carries: all of a sine's,
// 8 / pi^2 of a square's, 6 / pi^2 of a saw's (the shares of their first
// partials), and nothing where there is no pitch.
TEST(SampleSoundTest, TheFundamentalsShareOfThePower) {
  struct Case {
    const char* what;
    Wave wave;
    double share;
  };
  const double pi2 = M_PI * M_PI;
  const Case cases[] = {{"sine", Wave::Sine, 1.0}, {"square", Wave::Square, 8 / pi2},
                        {"saw", Wave::Saw, 6 / pi2}};
  SoundMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleSound s = MeasureData(meter, synth::Tone(c.wave, 32, 2048), 428, 1024, 1024);
    EXPECT_NEAR(s.FundamentalShare, c.share, 0.04);
  }
  EXPECT_EQ(MeasureData(meter, synth::NoiseBurst(4000, 1650), 214).FundamentalShare, 0);
}

TEST(SampleSoundTest, DrumsAndTonesDifferInTheirMeasures) {
  SoundMeter meter;
  // White noise falling 60 dB in 0.1 s: noisy, short, no clear pitch.
  SampleSound noise = MeasureData(meter, synth::NoiseBurst(4000, 1650), 214);
  EXPECT_GT(noise.Flatness, 0.4);
  EXPECT_LT(noise.DecaySeconds, 0.1);
  EXPECT_LT(noise.PitchConfidence, 0.8);
  EXPECT_EQ(noise.Bursts, 1);
  // Differentiated noise is brighter.
  SampleSound bright = MeasureData(meter, synth::NoiseBurst(4000, 1650, true), 214);
  EXPECT_GT(bright.CentroidHz, noise.CentroidHz * 1.15);
  // A low decaying sine: tonal, low, short.
  SampleSound kick = MeasureData(meter, synth::DecayingSine(300, 5000, 4000), 214);
  EXPECT_LT(kick.Flatness, 0.05);
  EXPECT_LT(kick.CentroidHz, 200);
  EXPECT_LT(kick.DecaySeconds, 0.2);
  EXPECT_LT(kick.EndLevel, 0.05);
  // Four hits 12 ms apart.
  SampleSound clap = MeasureData(meter, synth::Clap(4000, 200, 4), 214);
  EXPECT_EQ(clap.Bursts, 4);
  // A click lasts no time at all and has no pitch.
  SampleSound click = MeasureData(meter, synth::Click(200), 214);
  EXPECT_LT(click.Seconds, 0.02);
  EXPECT_EQ(click.PitchHz, 0);
  // A tone that fades in.
  std::vector<int8_t> pad = synth::Tone(Wave::Saw, 40, 8000);
  for (size_t i = 0; i < 3000; ++i) pad[i] = static_cast<int8_t>(pad[i] * double(i) / 3000);
  SampleSound slow = MeasureData(meter, pad, 428, 4000, 4000);
  EXPECT_GT(slow.AttackSeconds, 0.2);
  EXPECT_NEAR(slow.SustainLevel, 1, 0.1);
  EXPECT_NEAR(slow.LoopSeconds, 4000 / PlaybackRate(428), 1e-9);
}

// The level envelope's measures worked out plainly: every window's power
// from its own sum of squares, every comparison on those powers.
struct PlainEnvelope {
  std::vector<double> powers;
  size_t loudest = 0;
  double peak = 0;
};

PlainEnvelope Envelope(const std::vector<int8_t>& data, size_t limit, size_t bytes, size_t step,
                       size_t window) {
  PlainEnvelope e;
  bytes = std::min(bytes, limit);
  for (size_t k = 0; k * step < bytes; ++k) {
    const size_t centre = k * step + step / 2;
    size_t from = centre > window / 2 ? centre - window / 2 : 0;
    if (bytes > window) from = std::min(from, bytes - window);
    const size_t to = std::min(from + window, limit);
    uint64_t squares = 0;
    for (size_t i = from; i < to; ++i) squares += uint64_t(data[i] * data[i]);
    e.powers.push_back(to > from ? double(squares) / (double(to - from) * 128.0 * 128.0) : 0);
    if (e.powers.back() > e.peak) {
      e.peak = e.powers.back();
      e.loudest = k;
    }
  }
  return e;
}

TEST(SampleSoundTest, EnvelopeMeasuresAsWorkedOutPlainly) {
  struct Case {
    const char* name;
    std::vector<int8_t> data;
    uint16_t period;
    size_t loopStart, loopBytes;
  };
  std::vector<int8_t> tail = synth::DecayingSine(40, 9000, 3000);
  std::fill(tail.begin() + 6000, tail.end(), 0);
  // Shorter than a window, the windows all hold the loud end and the
  // later ones less of the silence before it: the last is the loudest.
  std::vector<int8_t> late = synth::Tone(Wave::Square, 8, 700);
  std::fill(late.begin(), late.begin() + 300, 0);
  std::vector<int8_t> rise = synth::Tone(Wave::Saw, 20, 300);
  for (size_t i = 0; i < rise.size(); ++i) rise[i] = static_cast<int8_t>(rise[i] * double(i) / 300);
  const Case cases[] = {
      {"steady square, looped", synth::Tone(Wave::Square, 32, 8000), 428, 4000, 4000},
      {"decaying sine", synth::DecayingSine(40, 12000, 4000), 428, 0, 0},
      {"silence after the decay", tail, 428, 0, 0},
      {"noise", synth::NoiseBurst(6000, 2000), 214, 0, 0},
      {"clap", synth::Clap(4000, 200, 4), 214, 0, 0},
      {"tone beyond 3 s", synth::Tone(Wave::Sine, 50, 40000), 428, 0, 0},
      {"wide steps at a low rate", synth::DecayingSine(10, 5000, 2000), 1712, 0, 0},
      // Shorter than a window: windows of different widths, and at full
      // scale all of the same power, the first the loudest.
      {"full scale, shorter than a window", std::vector<int8_t>(100, -128), 113, 0, 0},
      {"rising, shorter than a window", rise, 113, 0, 0},
      {"silence, then loud, shorter than a window", late, 113, 0, 0},
  };
  SoundMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleSound s = MeasureData(meter, c.data, c.period, c.loopStart, c.loopBytes);
    const double rate = PlaybackRate(c.period);
    const auto bytesOf = [rate](double seconds) {
      return std::max<size_t>(2, static_cast<size_t>(seconds * rate));
    };
    const size_t n = c.data.size(), loopEnd = c.loopBytes ? c.loopStart + c.loopBytes : n;
    const size_t limit = std::min(n, std::max(loopEnd, bytesOf(3.0)));
    const size_t end = c.loopBytes ? loopEnd : n, step = bytesOf(0.004);
    const PlainEnvelope e = Envelope(c.data, limit, std::min(end, bytesOf(3.0)), step,
                                     bytesOf(0.025));
    ASSERT_TRUE(s.Measured);
    EXPECT_EQ(s.Looped, c.loopBytes > 0);
    EXPECT_EQ(s.PeakLevel, std::sqrt(e.peak));
    size_t peakAt = 0, lastLoud = 0;
    while (e.powers[peakAt] < 0.81 * e.peak) ++peakAt;
    for (size_t k = peakAt; k < e.powers.size(); ++k)
      if (e.powers[k] >= 0.01 * e.peak) lastLoud = k;
    EXPECT_EQ(s.AttackSeconds, double(peakAt * step) / rate);
    if (!s.Looped) {
      EXPECT_EQ(s.DecaySeconds, double((lastLoud + 1 - peakAt) * step) / rate);
    }
    EXPECT_EQ(s.EndLevel, std::sqrt(e.powers.back()) / std::sqrt(e.peak));
    // The sounding level is taken at the loudest window.
    const size_t window = bytesOf(0.025), centre = e.loudest * step + step / 2;
    const size_t from = centre > window / 2 ? centre - window / 2 : 0;
    const size_t to = std::min(std::min(end, limit), from + window);
    double sum = 0, squares = 0;
    for (size_t i = from; i < to; ++i) {
      sum += c.data[i];
      squares += c.data[i] * c.data[i];
    }
    const double mean = sum / double(to - from);
    EXPECT_EQ(s.SoundingLevel,
              std::sqrt(std::max(0.0, squares / double(to - from) - mean * mean)) / 128.0);
    // A noise's hits: rises above a quarter of the fine envelope's peak
    // power after falls below 4 % of it.
    if (s.Flatness >= 0.15) {
      const PlainEnvelope fine = Envelope(c.data, limit, std::min(end, bytesOf(0.08)),
                                          bytesOf(0.001), bytesOf(0.002));
      int bursts = 0;
      bool up = false;
      for (double v : fine.powers) {
        if (!up && v >= 0.25 * fine.peak) {
          up = true;
          ++bursts;
        } else if (up && v < 0.04 * fine.peak) {
          up = false;
        }
      }
      EXPECT_EQ(s.Bursts, bursts);
    }
  }
}

TEST(SampleSoundTest, DataItCannotUse) {
  SoundMeter meter;
  EXPECT_FALSE(MeasureData(meter, {}, 428).Measured);
  EXPECT_FALSE(MeasureData(meter, std::vector<int8_t>(3000, 0), 428).Measured);
  // A loop past the end of the data, or a silent one, is no loop.
  std::vector<int8_t> tone = synth::Tone(Wave::Sine, 32, 2000);
  EXPECT_FALSE(MeasureData(meter, tone, 428, 1500, 1000).Looped);
  std::vector<int8_t> oneShot = synth::DecayingSine(32, 3000, 1500);
  for (size_t i = 2900; i < 3000; ++i) oneShot[i] = 0;
  SampleSound s = MeasureData(meter, oneShot, 428, 2900, 100);
  EXPECT_TRUE(s.Measured);
  EXPECT_FALSE(s.Looped);
  EXPECT_DOUBLE_EQ(s.Seconds, 3000 / PlaybackRate(428));
  // Nothing of the data is read outside it, also with a huge loop field.
  SampleSound wild = MeasureData(meter, tone, 428, size_t(1) << 40, size_t(1) << 40);
  EXPECT_TRUE(wild.Measured);
  EXPECT_FALSE(wild.Looped);
}

}  // namespace
