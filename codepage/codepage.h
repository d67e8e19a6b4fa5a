// codepage: code page 437, the PC character set in which the program's
// screen draws and in which it shows the modules' song and sample names,
// as Unicode. Pure functions of their arguments; nothing fails.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point of a CP437 character: the glyph the DOS screen font
// drew for it, controls included (1 is U+263A); 0, an empty cell, is a blank.
char32_t Cp437ToUnicode(uint8_t code);
// UTF-8 text of a string of CP437 bytes, each byte as its glyph (so a tab
// or a line end too).
std::string Cp437ToUtf8(const std::string& bytes);
// The CP437 code of a Unicode character, or -1 when code page 437 has none.
// Code 0 and the blank both come from U+0020; the blank wins.
int UnicodeToCp437(char32_t ch);
// Appends the UTF-8 bytes of the code point `cp` (below U+110000) to `out`.
void AppendUtf8(std::string& out, char32_t cp);
