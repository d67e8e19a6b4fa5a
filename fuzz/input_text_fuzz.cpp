// Fuzz target: the formatted reading of texts: the "first,second,third" of
// the input boxes (ReadIntList), the lines of "corvane.map" (ParseMapLine)
// and the map key of a sample name (SimplifyName).
//
// Where sscanf can serve as the reference (no NUL byte, no number too long
// for an int) both readers must agree with it exactly; everywhere they must
// stay within their ranges. The key must be what corvane.map can file it
// under: at most 22 characters, no blank, no upper-case letter.
#include <climits>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/map_text.h"
#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

namespace {

using fuzzsup::Require;

void CheckIntList(const std::string& text) {
  int out[3] = {111, 222, 333};
  const int read = ReadIntList(text, out, 3);
  Require(read >= 0 && read <= 3, "ReadIntList reads 0 to 3 numbers");
  const int untouched[3] = {111, 222, 333};
  for (int i = read; i < 3; ++i) Require(out[i] == untouched[i], "unread values stay");
  if (!maptext::ScanfSafe(text)) return;
  int ref[3] = {111, 222, 333};
  int n = std::sscanf(text.c_str(), "%d,%d,%d", &ref[0], &ref[1], &ref[2]);
  if (n < 0) n = 0;
  Require(read == n, "ReadIntList reads as many numbers as sscanf");
  for (int i = 0; i < n; ++i) Require(out[i] == ref[i], "ReadIntList reads what sscanf reads");
}

void CheckMapLine(const std::string& text) {
  const samplemap_detail::MapLine line = samplemap_detail::ParseMapLine(text);
  Require(line.Fields >= 0 && line.Fields <= 8, "ParseMapLine reads 0 to 8 fields");
  if (!maptext::ScanfSafe(text)) return;
  const maptext::Fields ref = maptext::Scan(text);
  Require(line.Fields == ref.count, "ParseMapLine reads as many fields as sscanf");
  if (ref.count == 0) return;
  Require(line.Name == ref.name, "ParseMapLine reads the name sscanf reads");
  if (ref.count > 1) Require(line.Instr == static_cast<uint8_t>(ref.v[0]), "instrument");
  for (int k = 0; k < 3; ++k)
    if (ref.count > 2 + k)
      Require(line.Transpose[k] == static_cast<int16_t>(ref.v[1 + k]), "transposition");
  for (int k = 0; k < 3; ++k) {
    const int16_t want = ref.count > 5 + k ? static_cast<int16_t>(ref.v[4 + k]) : (k == 0 ? 0 : 1);
    Require(line.VolShift[k] == want, "volume shift");
  }
}

void CheckKey(const std::string& text) {
  constexpr size_t nameChars = SampleNameChars;
  char name[nameChars + 1] = {};
  for (size_t i = 0; i < text.size() && i < nameChars; ++i) name[i] = text[i];
  const std::string key = SimplifyName(name);
  Require(key.size() <= nameChars, "a key of no more characters than a sample name");
  for (char c : key) {
    Require(c != ' ', "no blank in a key");
    Require(!(c >= 'A' && c <= 'Z'), "no upper-case letter in a key");
    Require(c != 0, "no NUL in a key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckIntList(text);
  CheckMapLine(text);
  CheckKey(text);
  return 0;
}
