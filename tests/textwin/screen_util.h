// Helpers for the toolkit's screen tests on the scripted console.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace screen {

// A colour attribute as the console stores it.
constexpr uint8_t Attr(int fg, int bg) { return static_cast<uint8_t>(fg | bg << 4); }

// One key of a script: a typed text (one key per character), a raw code
// sequence, or an extended key.
struct Key {
  std::vector<int> codes;
  Key(const char* typed) {
    for (const char* p = typed; *p; ++p) codes.push_back(static_cast<unsigned char>(*p));
  }
  explicit Key(std::vector<int> raw) : codes(std::move(raw)) {}
};
inline Key Ext(uint8_t scan) { return Key(std::vector<int>{0, scan}); }
inline Key Code(int code) { return Key(std::vector<int>{code}); }
inline const Key Up = Ext(ScanUp), Down = Ext(ScanDown), Left = Ext(ScanLeft),
                 Right = Ext(ScanRight);
inline const Key Ret = Code(13), Esc = Code(27), Bs = Code(8);

inline void Script(const std::vector<Key>& keys) {
  for (const Key& k : keys) ConScriptCodes(k.codes);
}
inline std::vector<Key> Repeat(const Key& k, int times) { return std::vector<Key>(times, k); }
inline std::vector<Key> Join(std::vector<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Screen rows from..to (1-based) as text with trailing blanks removed, each
// followed by '\n', to compare with a raw string block.
inline std::string Rows(int from, int to) {
  std::string out;
  for (int y = from; y <= to; ++y) {
    std::string row = ConRowText(y);
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + '\n';
  }
  return out;
}

// Every cell of rows from..to is a blank in the given colours.
inline void ExpectBlankRows(int from, int to, uint8_t attr) {
  for (int y = from; y <= to; ++y)
    for (int x = 1; x <= ConCols; ++x) {
      ConCell c = ConCellAt(x, y);
      if (c.Code != ' ' || c.Attr != attr) {
        ADD_FAILURE() << "cell (" << x << ", " << y << ") is code " << int(c.Code) << " attr "
                      << int(c.Attr);
        return;
      }
    }
}

// Cells x1..x2 of row y all have the attribute.
inline void ExpectAttrSpan(int x1, int x2, int y, uint8_t attr) {
  for (int x = x1; x <= x2; ++x)
    EXPECT_EQ(ConCellAt(x, y).Attr, attr) << "cell (" << x << ", " << y << ")";
}

// The idle state: work area and prompt line blank, colours 3 on 0, the window
// the whole screen (probed by placing the cursor in the bottom-right cell,
// which moves it).
inline void ExpectIdle() {
  ExpectBlankRows(3, 25, Attr(3, 0));
  EXPECT_EQ(ConTextAttr(), Attr(3, 0));
  ConGotoXY(ConCols, ConRows);
  EXPECT_EQ(ConWhereX(), ConCols);
  EXPECT_EQ(ConWhereY(), ConRows);
}

}  // namespace screen
