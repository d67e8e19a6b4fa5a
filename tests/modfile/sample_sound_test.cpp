// The sample sound: pitches of synthetic tones within a semitone at the
// rates their periods play them, the measures that tell drums from tones,
// and data the meter cannot use.
#include <gtest/gtest.h>

#include <cmath>

#include "modfile/modfile.h"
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
