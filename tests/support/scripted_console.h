// The tests' scripted console: the keys a test types (Keys), put on the
// console's own script (Script) or on the one recording backend of the tests
// (RecordingConsole), which hands them out, lets a test look at every screen
// the program shows and at every key it reads, and counts the bells; and a
// run of a command on it that remembers the screen at every key it hands out
// (RunWithKeys), so that boxes which are gone when the command returns can
// still be checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The keys a test types, as getch()-style codes: written as a list of parts
// ({"fs", Down, Ret}: a text is one key per character) or built up in order
// (Keys().Type("fs").Down().Return()).
struct Keys {
  std::vector<int> codes;

  Keys() = default;
  Keys(const char* typed) { Type(typed); }
  Keys(std::initializer_list<Keys> parts) {
    for (const Keys& part : parts) Then(part);
  }
  // Raw codes, such as an extended key announced by 0xE0.
  explicit Keys(std::vector<int> raw) : codes(std::move(raw)) {}

  Keys& Then(const Keys& more) {
    for (int code : more.codes) codes.push_back(code);
    return *this;
  }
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

inline Keys Ext(uint8_t scan) { return Keys().Ext(scan); }
inline Keys Code(int code) { return Keys().Key(code); }
inline const Keys Up = Ext(ScanUp), Down = Ext(ScanDown), Left = Ext(ScanLeft),
                  Right = Ext(ScanRight);
inline const Keys Ret = Code(13), Esc = Code(27), Bs = Code(8);
inline Keys Repeat(const Keys& keys, int times) {
  Keys all;
  for (int i = 0; i < times; ++i) all.Then(keys);
  return all;
}

// Queues the keys on the console's own scripted backend (ConUseScript).
inline void Script(const Keys& keys) { ConScriptCodes(keys.codes); }

// The tests' console backend. It hands out the queued codes, then -1: the
// keyboard has closed, which the program takes as it takes the end of its
// input. `onShow` runs whenever the program shows the screen (before every
// key it reads, and for every progress box); `onKey` right before each key
// press is handed out, once for the two codes of an extended key, and also
// when no key is left.
class RecordingConsole : public ConBackend {
 public:
  std::function<void()> onShow;
  std::function<void()> onKey;

  void Queue(const Keys& keys) {
    for (int code : keys.codes) codes_.push_back(code);
  }
  // Codes queued and not handed out yet.
  size_t Unread() const { return codes_.size() - next_; }
  int Bells() const { return bells_; }

  void Present(const ConCell (&)[ConRows][ConCols], int, int) override {
    if (onShow) onShow();
  }
  int ReadKey() override {
    // The second code of an extended key belongs to the same key press.
    if (!afterZero_ && onKey) onKey();
    if (next_ >= codes_.size()) return -1;
    int code = codes_[next_++];
    afterZero_ = code == 0 && !afterZero_;
    return code;
  }
  void Bell() override { ++bells_; }

 private:
  std::vector<int> codes_;
  size_t next_ = 0;
  bool afterZero_ = false;
  int bells_ = 0;
};

// A fresh screen (ConUseScript) with a RecordingConsole on it that holds
// `keys`. The reference stays valid until the next backend is installed.
inline RecordingConsole& UseRecordingConsole(const Keys& keys = Keys()) {
  ConUseScript();
  auto backend = std::make_unique<RecordingConsole>();
  RecordingConsole& console = *backend;
  console.Queue(keys);
  ConSetBackend(std::move(backend));
  return console;
}

// What a scripted run saw.
struct ScriptRun {
  std::vector<Screen> screens;  // the screen at each key read, in order
  int bells = 0;
  size_t unread = 0;  // keys of the script never read

  // The screens on which a message box waited for a key.
  std::vector<Screen> InfoBoxes() const {
    std::vector<Screen> out;
    for (const Screen& s : screens)
      if (s[ConRows - 1].rfind("Please press a key.", 0) == 0) out.push_back(s);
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

// Runs `body` with the keys scripted on a blank screen; fails the test when
// the script ran dry (a box more than expected) or keys were left over.
template <class Body>
ScriptRun RunWithKeys(const Keys& keys, Body body) {
  ScriptRun run;
  RecordingConsole& console = UseRecordingConsole(keys);
  console.onKey = [&] { run.screens.push_back(CurrentScreen()); };
  try {
    body();
  } catch (const ConInputClosed&) {
    ADD_FAILURE() << "the command wanted more keys; last screen:\n"
                  << (run.screens.empty() ? std::string() : Dump(run.screens.back()));
  }
  run.bells = console.Bells();
  run.unread = console.Unread();
  ConUseScript();
  EXPECT_EQ(run.unread, 0u) << "keys left over";
  return run;
}

}  // namespace scripttest
