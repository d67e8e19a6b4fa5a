// The sample analysis: proposes a volume-shift formula for every sample from
// the loudness of the beginning of its recorded data.
#include <algorithm>
#include <cmath>

#include "modfile/modfile.h"

namespace {

constexpr int MaxSamples = 31;
constexpr size_t WindowBytes = 3000;
constexpr int OrderEntries = 128;
constexpr long PatternBytes = 1024;
constexpr long HeadersStart = 20;
constexpr long HeaderBytes = 30;
constexpr long LengthField = 22;  // within a sample header

// Bytes that lie past the end of the file read as 0.
void ReadAt(std::FILE* f, long offset, uint8_t* out, size_t n) {
  size_t got = 0;
  if (std::fseek(f, offset, SEEK_SET) == 0) got = std::fread(out, 1, n, f);
  std::fill(out + got, out + n, uint8_t{0});
}

double Frac(double v) {
  double whole;
  return std::modf(v, &whole);
}

// The formula (0, multiply, divide) that scales a note's volume by about
// the smaller peak deviation of the data from their mean, in units of 64.
void Propose(const int8_t* data, size_t g, int16_t& multiply, int16_t& divide) {
  int32_t sum = 0;
  int low = 127, high = -128;
  for (size_t i = 0; i < g; ++i) {
    sum += data[i];
    low = std::min<int>(low, data[i]);
    high = std::max<int>(high, data[i]);
  }
  double mean = sum * 1.0 / static_cast<double>(g == 0 ? 1 : g);
  double a = std::fabs(low - mean);
  double b = std::fabs(high - mean);
  double x = a < b ? a / 64.0 : b / 64.0;

  // The divisor from 1 to 15 whose multiple of x lies nearest to a whole
  // number; on equal nearness the smaller one stays.
  int best = 1;
  for (int k = 2; k <= 15; ++k)
    if (std::fabs(Frac(best * x) - 0.5) < std::fabs(Frac(k * x) - 0.5)) best = k;
  double whole;
  std::modf(best * x + 0.5, &whole);
  int m = static_cast<int>(whole);
  if (m == 0) {
    multiply = 1;
    divide = 16;
  } else {
    multiply = static_cast<int16_t>(m);
    divide = static_cast<int16_t>(best);
  }
}

}  // namespace

void ScanSamples(SampleTable& samples) {
  std::FILE* f = ModFile.Handle.get();
  int n = std::min<int>(samples.NumSamples, MaxSamples);
  if (!f || n == 0) return;
  long saved = std::ftell(f);

  uint32_t byteLength[MaxSamples];
  for (int i = 0; i < n; ++i) {
    uint8_t word[2];
    ReadAt(f, HeadersStart + HeaderBytes * i + LengthField, word, sizeof word);
    byteLength[i] = 2u * (uint32_t(word[0]) * 256 + word[1]);
  }

  // Song length, the skipped byte, then the order table. A song length
  // above 128 lies outside the format; like the conversion, count it as the
  // whole table. Entries from 128 up are taken as the pattern numbers that
  // the conversion seeks too; they only place the data further on.
  uint8_t songHead[2 + OrderEntries];
  ReadAt(f, HeadersStart + HeaderBytes * n, songHead, sizeof songHead);
  int songLength = std::min<int>(songHead[0], OrderEntries);
  const uint8_t* orders = songHead + 2;
  long patterns = 1;
  if (songLength > 0) patterns = 1 + *std::max_element(orders, orders + songLength);

  long dataStart = 150 + HeaderBytes * n + (n > 30 ? 4 : 0) + PatternBytes * patterns;
  std::fseek(f, dataStart, SEEK_SET);

  int8_t window[WindowBytes];
  for (int i = 0; i < n; ++i) {
    SampleInfo& s = samples.Info[i];
    for (int16_t& t : s.Transpose) t = 0;
    s.VolShift[0] = 0;
    if (s.Length == 0) {
      s.VolShift[1] = 1;
      s.VolShift[2] = 1;
      std::fseek(f, static_cast<long>(byteLength[i]), SEEK_CUR);
      continue;
    }
    size_t want = std::min<size_t>(byteLength[i], WindowBytes);
    size_t g = std::fread(window, 1, want, f);
    // Seeking past the end of the file is allowed and reads nothing after.
    std::fseek(f, static_cast<long>(byteLength[i] - g), SEEK_CUR);
    Propose(window, g, s.VolShift[1], s.VolShift[2]);
  }

  if (saved >= 0) std::fseek(f, saved, SEEK_SET);
}
