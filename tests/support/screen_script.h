// A key script for the commands that draw: it remembers the screen at every
// key it hands out, so that boxes which are gone when the command returns
// can still be checked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"

namespace scripttest {

// One screen as 25 rows of 80 CP437 bytes.
using Screen = std::vector<std::string>;

inline Screen CurrentScreen() {
  Screen rows;
  for (int y = 1; y <= ConRows; ++y) rows.push_back(ConRowBytes(y));
  return rows;
}

inline bool Shows(const Screen& screen, const std::string& text) {
  for (const std::string& row : screen)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

inline std::string Dump(const Screen& screen) {
  std::string out;
  for (const std::string& row : screen) out += Cp437ToUtf8(row) + "\n";
  return out;
}

// The keys a test types, built up in order.
struct Keys {
  std::vector<int> codes;
  Keys& Type(const std::string& text) {
    for (unsigned char c : text) codes.push_back(c);
    return *this;
  }
  Keys& Key(int code) {
    codes.push_back(code);
    return *this;
  }
  Keys& Ext(uint8_t scan) {
    codes.push_back(0);
    codes.push_back(scan);
    return *this;
  }
  Keys& Down(int times = 1) {
    for (int i = 0; i < times; ++i) Ext(ScanDown);
    return *this;
  }
  Keys& Return() { return Key(13); }
  Keys& Esc() { return Key(27); }
  // Empties an entry field whose cursor stands on its first cell: Right,
  // then Backspace, which cuts the text at the cursor.
  Keys& ClearField() { return Ext(ScanRight).Key(8); }
  // Clears the field, types the text and presses Return.
  Keys& Enter(const std::string& text) { return ClearField().Type(text).Return(); }
  // Picks row `row` of a list whose highlight starts on row 0.
  Keys& Pick(int row) { return Down(row).Return(); }
};

// What a scripted run saw.
struct ScriptRun {
  std::vector<Screen> screens;  // the screen at each key read, in order
  int bells = 0;
  size_t unread = 0;  // keys of the script never read

  // The screens on which a message box waited for a key.
  std::vector<Screen> InfoBoxes() const {
    std::vector<Screen> out;
    for (const Screen& s : screens)
      if (s[24].rfind("Please press a key.", 0) == 0) out.push_back(s);
    return out;
  }
  // How many times a box showing `text` waited for a key.
  int BoxesWith(const std::string& text) const {
    int n = 0;
    for (const Screen& s : InfoBoxes()) n += Shows(s, text) ? 1 : 0;
    return n;
  }
  bool EverShows(const std::string& text) const {
    for (const Screen& s : screens)
      if (Shows(s, text)) return true;
    return false;
  }
};

namespace detail {
class RecordingBackend : public ConBackend {
 public:
  RecordingBackend(std::vector<int> codes, ScriptRun& run) : codes_(std::move(codes)), run_(run) {}
  void Present(const ConCell (&)[ConRows][ConCols], int, int) override {}
  int ReadKey() override {
    // The second code of an extended key belongs to the same key press.
    if (!afterZero_) run_.screens.push_back(CurrentScreen());
    if (next_ >= codes_.size()) return -1;
    int code = codes_[next_++];
    afterZero_ = code == 0 && !afterZero_;
    run_.unread = codes_.size() - next_;
    return code;
  }
  void Bell() override { ++run_.bells; }

 private:
  std::vector<int> codes_;
  size_t next_ = 0;
  bool afterZero_ = false;
  ScriptRun& run_;
};
}  // namespace detail

// Runs `body` with the keys scripted on a blank screen; fails the test when
// the script ran dry (a box more than expected) or keys were left over.
template <class Body>
ScriptRun RunWithKeys(const Keys& keys, Body body) {
  ScriptRun run;
  ConUseScript();
  run.unread = keys.codes.size();
  ConSetBackend(std::make_unique<detail::RecordingBackend>(keys.codes, run));
  try {
    body();
  } catch (const ConInputClosed&) {
    ADD_FAILURE() << "the command wanted more keys; last screen:\n"
                  << (run.screens.empty() ? std::string() : Dump(run.screens.back()));
  }
  ConUseScript();
  EXPECT_EQ(run.unread, 0u) << "keys left over";
  return run;
}

}  // namespace scripttest
