// The sample analysis: proposes a volume-shift formula for every sample from
// the loudness of the beginning of its recorded data.
#include <algorithm>
#include <cmath>
#include <memory>

#include "modfile/modfile.h"

namespace {

double Frac(double v) {
  double whole;
  return std::modf(v, &whole);
}

}  // namespace

void ProposeVolShift(const int8_t* data, size_t bytes, int16_t volShift[3]) {
  const size_t g = std::min<size_t>(bytes, ScanWindowBytes);
  int16_t& multiply = volShift[1];
  int16_t& divide = volShift[2];
  volShift[0] = 0;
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

void ScanSamples(BufFile& mod, const SongHead& head, SampleTable& samples) {
  const int n = std::min<int>(samples.NumSamples, MaxSamples);
  if (!mod.Handle || n == 0) return;

  // The windows of all samples with data, read in one piece, one behind
  // the other, each as long as its sample's data allow. ReadSpans writes
  // every byte of them, so the buffer is not cleared first: that would only
  // touch memory that is written over at once.
  FileSpan spans[MaxSamples];
  int spanOf[MaxSamples];
  size_t count = 0, total = 0;
  for (int i = 0; i < n; ++i) {
    spanOf[i] = -1;
    const StoredSample& stored = head.Stored[i];
    if (samples.Info[i].Length == 0) continue;
    spanOf[i] = static_cast<int>(count);
    FileSpan& span = spans[count++];
    span.Offset = stored.DataOffset;
    span.Count = std::min(2u * stored.LengthWords, ScanWindowBytes);
    total += span.Count;
  }
  const std::unique_ptr<uint8_t[]> windows = std::make_unique_for_overwrite<uint8_t[]>(total);
  for (size_t k = 0, at = 0; k < count; at += spans[k++].Count) spans[k].Out = windows.get() + at;
  ReadSpans(mod, spans, count);

  for (int i = 0; i < n; ++i) {
    SampleInfo& s = samples.Info[i];
    for (int16_t& t : s.Transpose) t = 0;
    if (spanOf[i] < 0) {
      s.VolShift[0] = 0;
      s.VolShift[1] = 1;
      s.VolShift[2] = 1;
      continue;
    }
    const FileSpan& span = spans[spanOf[i]];
    ProposeVolShift(reinterpret_cast<const int8_t*>(span.Out), span.Got, s.VolShift);
  }
}
