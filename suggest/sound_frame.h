// Private to suggest: one frame of a sample's data and the two things the
// sample sound takes from it, its spectrum and its YIN pitch, both from the
// same transform of the frame (KissFFT's).
#pragma once

#include <cstddef>

class SoundFrame {
 public:
  // Bytes of data in a frame; the spectrum has Bytes / 2 + 1 bins.
  static constexpr unsigned Bytes = 512;
  static constexpr unsigned Bins = Bytes / 2 + 1;

  SoundFrame();
  ~SoundFrame();
  SoundFrame(const SoundFrame&) = delete;
  SoundFrame& operator=(const SoundFrame&) = delete;

  // Takes the frame's arrays at the first call, and the transforms' tables
  // at the first call in the process; false when there was no memory.
  bool Ready();
  // The frame's Bytes values, which the caller fills before Transform:
  // signed bytes over 128 (-1..127/128; YIN's energies are exact sums of
  // them). Only valid once Ready.
  float* Data() { return data_; }
  // Transforms the frame as it stands. Afterwards Magnitudes holds the
  // magnitude spectrum of the frame with its mean taken out, through a
  // (periodic) Hann window: bin k at k / Bytes cycles per byte.
  void Transform();
  const float* Magnitudes() const { return magnitudes_; }
  // The transforms' tables, shared by every frame of the process.
  struct Plans;
  // YIN of the frame last transformed: the difference function of its
  // first half against each lag up to half the frame, normalised by its
  // running mean; the first lag whose value falls below `tolerance` and
  // rises after it, else the lowest, refined by the parabola through its
  // neighbours. Gives the pitch in cycles per byte (0 for a frame below
  // -90 dB, which has none) and the confidence, 1 minus the value at that
  // lag (0..1).
  void Yin(double tolerance, double& cyclesPerByte, double& confidence);

 private:
  Plans* plans_ = nullptr;
  bool tried_ = false;
  float* data_ = nullptr;       // the frame, as filled
  float* kernel_ = nullptr;     // its first half, reversed, for the correlation
  float* lags_ = nullptr;       // the correlation of the first half with the frame
  void* spectrum_ = nullptr;    // the frame's transform (Bins complex values)
  void* kernelSpectrum_ = nullptr;  // the kernel's, then its product with the frame's
  float magnitudes_[Bins] = {};
  float yin_[Bytes / 2] = {};
};
