/*
 * Checks the code page 437 conversions in both directions: chosen byte and glyph pairs, then a
 * round trip through Unicode, then whole strings to UTF-8.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_private.h"

namespace {

TEST(Cp437, SpotChecks) {
  struct {
    uint8_t code;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x0A, U'\u25D9'}, {0x1F, U'\u25BC'},
      {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xDA, U'\u250C'},
      {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xD9, U'\u2518'}, {0xC9, U'\u2554'}, {0xCE, U'\u256C'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(Cp437ToUnicode(c.code), c.glyph);
  }
}

TEST(Cp437, EveryCodeHasItsOwnGlyphAndMapsBack) {
  // Starts at 1 because codes 0 and 0x20 both give a space, so 0 has no way back; any two codes
  // sharing a glyph would fail here.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code))), code);
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // the euro sign is not in code page 437
  EXPECT_EQ(UnicodeToCp437(U'\u00E9'), 0x82);
}

TEST(Cp437, Utf8) {
  EXPECT_EQ(Cp437ToUtf8(std::string("\xDA\xC4\xBF", 3)), "\u250C\u2500\u2510");
  // The explicit length keeps the embedded zero byte, which would otherwise end the string after
  // 'a'.
  EXPECT_EQ(Cp437ToUtf8(std::string("a\0\x81", 3)), "a \u00FC");
}

}  // namespace
