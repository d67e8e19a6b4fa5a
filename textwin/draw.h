// Drawing helpers shared by the toolkit's files; private to textwin/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textwin_draw {

// Code page 437 frame characters.
constexpr uint8_t FrameTopLeft = 0xDA;
constexpr uint8_t FrameTopRight = 0xBF;
constexpr uint8_t FrameBottomLeft = 0xC0;
constexpr uint8_t FrameBottomRight = 0xD9;
constexpr uint8_t FrameHoriz = 0xC4;
constexpr uint8_t FrameVert = 0xB3;

// Sets foreground and background at once.
void Colours(int fg, int bg);

// Writes one character of user text at the cursor. The console acts on bell,
// backspace, line feed and carriage return instead of drawing them; inside a
// box they would move the cursor out of the frame (or scroll the screen), so
// they are drawn as blanks.
void PutVisible(uint8_t c);
void PutVisible(std::string_view text);

// Writes text at screen cell (x, y) while the console window is the whole
// screen, cut at the right edge of the screen so that nothing wraps onto the
// next row. Rows outside the screen are not drawn.
void PutAt(int x, int y, std::string_view text);

// text left-justified in `width` columns: padded with blanks, or cut.
std::string Fit(std::string_view text, size_t width);

// A frame row: `left`, `inner` times the horizontal line, `right`.
std::string FrameRow(uint8_t left, size_t inner, uint8_t right);
// A row of text inside a frame: the vertical line, a blank, the text fitted
// to `width` columns (Fit), a blank and the vertical line again; width + 4
// characters, as wide as FrameRow(.., width + 2, ..).
std::string FramedRow(std::string_view text, size_t width);

}  // namespace textwin_draw
