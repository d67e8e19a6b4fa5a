// Synthetic sample data of known sound for the sample-sound tests: tones of
// a chosen number of bytes per cycle, noise bursts, decaying sines, clicks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

enum class Wave { Sine, Square, Saw };

// `bytes` of a steady wave with one cycle every `bytesPerCycle` bytes (need
// not be whole), at `amplitude` of full scale.
inline std::vector<int8_t> Tone(Wave wave, double bytesPerCycle, size_t bytes,
                                double amplitude = 0.8) {
  std::vector<int8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    double phase = std::fmod(double(i) / bytesPerCycle, 1.0);
    double v = 0;
    switch (wave) {
      case Wave::Sine:
        v = std::sin(2 * M_PI * phase);
        break;
      case Wave::Square:
        v = phase < 0.5 ? 1 : -1;
        break;
      case Wave::Saw:
        v = 2 * phase - 1;
        break;
    }
    out[i] = static_cast<int8_t>(std::lround(v * amplitude * 127));
  }
  return out;
}

// A reproducible pseudo-random stream (no dependence on the library's).
struct Noise {
  uint32_t state = 12345;
  double Next() {  // -1 .. 1
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 23) - 1.0;
  }
};

// Noise that falls by 60 dB over `decayBytes`; `bright` differentiates it
// (a hi-hat's spectrum), otherwise it is white.
inline std::vector<int8_t> NoiseBurst(size_t bytes, double decayBytes, bool bright = false,
                                      double amplitude = 0.9) {
  std::vector<int8_t> out(bytes);
  Noise noise;
  double last = 0;
  for (size_t i = 0; i < bytes; ++i) {
    double n = noise.Next();
    double v = bright ? (n - last) / 2 : n;
    last = n;
    double env = std::pow(10.0, -3.0 * double(i) / decayBytes);
    out[i] = static_cast<int8_t>(std::lround(std::clamp(v * env * amplitude, -1.0, 1.0) * 127));
  }
  return out;
}

// A sine whose level falls by 60 dB over `decayBytes`, and whose cycle may
// lengthen as it sounds (`endBytesPerCycle`, a kick's falling pitch).
inline std::vector<int8_t> DecayingSine(double bytesPerCycle, size_t bytes, double decayBytes,
                                        double endBytesPerCycle = 0, double amplitude = 0.95) {
  if (endBytesPerCycle <= 0) endBytesPerCycle = bytesPerCycle;
  std::vector<int8_t> out(bytes);
  double phase = 0;
  for (size_t i = 0; i < bytes; ++i) {
    double along = double(i) / double(bytes);
    double cycle = bytesPerCycle + (endBytesPerCycle - bytesPerCycle) * along;
    double env = std::pow(10.0, -3.0 * double(i) / decayBytes);
    out[i] = static_cast<int8_t>(std::lround(std::sin(2 * M_PI * phase) * env * amplitude * 127));
    phase += 1.0 / cycle;
  }
  return out;
}

// A click: a few bytes of full-scale impulse, then silence.
inline std::vector<int8_t> Click(size_t bytes) {
  std::vector<int8_t> out(bytes, 0);
  const int8_t shape[] = {127, -127, 90, -60, 30, -10};
  for (size_t i = 0; i < sizeof shape && i < bytes; ++i) out[i] = shape[i];
  return out;
}

// Separate noise hits `gapBytes` apart, the last one ringing: a clap.
inline std::vector<int8_t> Clap(size_t bytes, size_t gapBytes, int hits) {
  std::vector<int8_t> out(bytes, 0);
  Noise noise;
  for (size_t i = 0; i < bytes; ++i) {
    int hit = std::min(static_cast<int>(i / gapBytes), hits - 1);
    size_t into = i - size_t(hit) * gapBytes;
    double decay = hit < hits - 1 ? double(gapBytes) * 0.6 : double(bytes) / 3;
    double env = std::pow(10.0, -3.0 * double(into) / decay);
    out[i] = static_cast<int8_t>(std::lround(std::clamp(noise.Next() * env * 0.9, -1.0, 1.0) * 127));
  }
  return out;
}

}  // namespace synth
