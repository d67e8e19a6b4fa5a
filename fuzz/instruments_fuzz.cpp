// Fuzz target: the instrument list from an arbitrary "corvane.ins", a row
// picked on the scripted console.
//
// Input: [two bytes: how many times Down is pressed][the file's contents].
// The list is loaded afresh for every input and a row is chosen with
// RETURN; then the same row again from the kept list.
//
// Properties: the value returned is what the file's rows stand for (worked
// out here: the first 256 lines up to the first empty one; rows from 128
// percussion keys counted from the first "D<number>" line; a percussion row
// standing for no key 0..127 refused with a box), and the screen is idle
// again after the list (work area and prompt line blank, colours 3 on 0).
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "samplemap/samplemap.h"
#include "sampleui/sampleui.h"

namespace {

using fuzzsup::Require;

struct Expected {
  std::vector<std::string> rows;
  long drumBase = -1;  // negative: no key yet
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Expected ReadRows(const std::string& text) {
  Expected e;
  size_t at = 0;
  while (e.rows.size() < 256 && at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    // Lines are looked at until one gives a key of 0 or more.
    if (e.drumBase < 0 && line[0] == 'D') {
      // "D%d": blanks, a sign, digits. Out-of-range numbers stand for no key.
      size_t p = 1;
      while (p < line.size() && IsSpace(line[p])) ++p;
      size_t digits = p + ((p < line.size() && (line[p] == '+' || line[p] == '-')) ? 1 : 0);
      if (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
        // strtoll saturates, as the reader does; a NUL in the line ends
        // the digits for both.
        long long v = std::strtoll(line.c_str() + p, nullptr, 10);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        e.drumBase = static_cast<long>(v);
      }
    }
    e.rows.push_back(line);
  }
  return e;
}

// The value for row `row` of the list, or -1.
int ValueOf(const Expected& e, int row) {
  if (row < 128) return row;
  long key = row - 128 + e.drumBase;
  if (e.drumBase < 0 || key > 127) return -1;
  return static_cast<int>(128 + key);
}

void RequireIdle(const char* when) {
  for (int y = 3; y <= 25; ++y)
    for (int x = 1; x <= ConCols; ++x) {
      ConCell c = ConCellAt(x, y);
      Require(c.Code == ' ' && c.Attr == 0x03, std::string("idle screen ") + when);
    }
  Require(ConTextAttr() == 0x03, std::string("colours 3 on 0 ") + when);
}

void Pick(const Expected& e, int downs, const char* when) {
  ConUseScript();
  for (int i = 0; i < downs; ++i) ConScriptExt(ScanDown);
  ConScriptKey('\r');
  ConScriptKey('x');  // for the box of a percussion row without a key
  int16_t got = Instrument();
  const int rows = static_cast<int>(e.rows.size());
  const int want = rows == 0 ? -1 : ValueOf(e, downs < rows ? downs : rows - 1);
  Require(got == want, std::string("the value of the row chosen ") + when + ": got " +
                           std::to_string(got) + ", want " + std::to_string(want));
  // An empty list returns at once, without drawing.
  if (rows > 0) RequireIdle(when);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  if (size < 2) return 0;
  const int downs = (data[0] | data[1] << 8) % 300;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  fuzzsup::WriteBytes("corvane.ins", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const Expected e = ReadRows(text);

  ResetInstrumentList();
  Pick(e, downs, "at the first call");
  // The list is kept: a changed file is not read again.
  fuzzsup::WriteBytes("corvane.ins", reinterpret_cast<const uint8_t*>("X\n"), 2);
  Pick(e, downs / 2, "from the kept list");
  return 0;
}
