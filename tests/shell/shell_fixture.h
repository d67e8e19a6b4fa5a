// Runs the whole program on the scripted console: keys are queued first,
// then CorvaneMain runs until the script is used up (which quits the way
// Quit does), and the screen shows where the program was waiting.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "shell/shell.h"
#include "tests/support/mod_builder.h"
#include "tests/support/scripted_console.h"

namespace shelltest {

constexpr const char* EnterKey = "\r";
constexpr const char* EscKey = "\x1b";
// One character typed, then Backspace: cuts an entry field's text at its start.
constexpr const char* ClearKeys = "x\b";

constexpr const char* NoModule = "There has been no MOD file defined yet, so";
constexpr const char* NoFiles = "Both the MIDI and MOD files must be defined";
constexpr const char* Overwrite = "You have chosen a file which already exists.";
constexpr const char* Refused = "The MOD file you have chosen cannot be";
constexpr const char* NoFile = "Cannot locate the file";
constexpr const char* TooMany = "You have selected too many different instruments.";
constexpr const char* SampleList = "Select Sample";
constexpr const char* WriteError = "MIDI File Error:";

// A 31-sample song: "Bass" and "Snare" with data, one pattern of a few notes.
inline fixture::ModuleSpec Song() {
  fixture::ModuleSpec layout;
  layout.songName = "shell test";
  fixture::SampleSpec bass;
  bass.name = "Bass";
  bass.lengthWords = 64;
  fixture::SampleSpec snare;
  snare.name = "Snare";
  snare.lengthWords = 32;
  for (int i = 0; i < 128; ++i) {
    bass.data.push_back(static_cast<int8_t>(i % 16 < 8 ? 60 : -60));
    snare.data.push_back(static_cast<int8_t>((i * 37) % 200 - 100));
  }
  layout.samples = {bass, snare};
  fixture::Pattern p;
  p.At(0, 0, fixture::Note(428, 1)).At(4, 1, fixture::Note(428, 2)).At(8, 0, fixture::Note(381, 1));
  layout.patterns = {p};
  return layout;
}

// A song whose samples s01..sNN all have data, for the channel limit.
inline fixture::ModuleSpec ManySamples(int n) {
  fixture::ModuleSpec layout;
  for (int i = 1; i <= n; ++i) {
    fixture::SampleSpec s;
    s.name = std::string(i < 10 ? "s0" : "s") + std::to_string(i);
    s.lengthWords = 8;
    layout.samples.push_back(s);
  }
  layout.patterns = {fixture::Pattern()};
  return layout;
}

inline void WriteSong(const std::string& path, const fixture::ModuleSpec& layout = Song()) {
  fixture::WriteFile(path, fixture::BuildModule(layout));
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ConUseScript(); }

  // Queues keys; '\r' is RETURN, '\x1b' ESC, '\b' Backspace.
  static void Keys(const std::string& keys) { scripttest::Script(keys.c_str()); }
  static void Down(int times = 1) {
    scripttest::Script(scripttest::Repeat(scripttest::Down, times));
  }

  // Runs corvane with these arguments on the keys queued so far.
  static int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return CorvaneMain(static_cast<int>(args.size()), argv.data());
  }

  static bool Shows(const std::string& text) {
    return ConScreenText().find(text) != std::string::npos;
  }

  fixture::ScratchDir dir_;
};

}  // namespace shelltest
