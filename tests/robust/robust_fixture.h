// Shared by the robustness tests: the song they run on, and checks of the
// idle screen and of the files the program leaves. They drive the program
// on the tests' recording console (tests/support/scripted_console.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fuzz/midi_check.h"
#include "shell/shell.h"
#include "tests/support/mod_builder.h"
#include "tests/support/scripted_console.h"
#include "textwin/textwin.h"

namespace robust {

constexpr const char* TitleLine = "CORVANE - Amiga Noise/Sound/Protracker to MIDI converter";
constexpr const char* TopPrompt = "Press the letter of the menu you wish to select.";

// Runs corvane; the lines it leaves for standard error go to `afterScreen`.
inline int RunCorvane(std::vector<std::string> args,
                      std::vector<std::string>* afterScreen = nullptr) {
  args.insert(args.begin(), "corvane");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return CorvaneMain(static_cast<int>(args.size()), argv.data(), afterScreen);
}

// The song: named samples with data (one looped), an empty slot with a name,
// two positions of a pattern with notes and effects.
inline fixture::ModuleSpec Song() {
  fixture::ModuleSpec m;
  m.songName = "robust song";
  auto sample = [](const std::string& name, uint16_t words, uint16_t repeat = 1) {
    fixture::SampleSpec s;
    s.name = name;
    s.lengthWords = words;
    s.repeatLength = repeat;
    for (int i = 0; i < 2 * words; ++i) s.data.push_back(static_cast<int8_t>((i * 37) % 120 - 60));
    return s;
  };
  m.samples = {sample("ST-01:Bass Guitar", 64), sample("Snare", 32), sample("Lead Synth", 48, 16),
               sample("empty", 0)};
  fixture::Pattern p;
  p.At(0, 0, fixture::Note(428, 1))
      .At(0, 1, fixture::Note(214, 2))
      .At(4, 2, fixture::Note(320, 3, 0x0, 0x47))
      .At(8, 0, fixture::Note(381, 1, 0xC, 50))
      .At(12, 2, fixture::Note(254, 3, 0xE, 0x92))
      .At(16, 1, fixture::Fx(0xF, 5));
  m.songLength = 2;
  m.orders = {0, 0};
  m.patterns = {p};
  return m;
}

// Which tracks of Song() carry a sample with data.
inline std::vector<bool> SongTracks() {
  std::vector<bool> data(31, false);
  data[0] = data[1] = data[2] = true;
  return data;
}

// The song, a map that knows two of its samples, and the shipped instrument
// list, in the current folder.
inline void WriteWorkFiles() {
  fixture::WriteFile("song.mod", fixture::BuildModule(Song()));
  fixture::WriteText("corvane.map", "bass_guitar 33 -12 0 0 0 1 1\nsnare 164 0 0 0 0 1 1\n");
  std::filesystem::copy_file(fixture::SourceDir() + "/data/corvane.ins", "corvane.ins",
                             std::filesystem::copy_options::overwrite_existing);
}

// What is wrong with the screen where the command loop waits for a menu
// letter, or "" when it is the idle state: title and menu bar in their
// colours, the work area blank in 3 on 0, the top-level prompt alone on row
// 25, current colours 3 on 0, the console window the whole screen, no menu
// open.
inline std::string IdleProblem() {
  for (int x = 1; x <= ConCols; ++x) {
    if (ConCellAt(x, 1).Attr != 0x1F) return "title bar colours at column " + std::to_string(x);
    if (ConCellAt(x, 2).Attr != 0x1E) return "menu bar colours at column " + std::to_string(x);
  }
  if (ConRowText(1).find(TitleLine) == std::string::npos) return "title missing";
  for (int y = 3; y <= 25; ++y)
    for (int x = 1; x <= ConCols; ++x) {
      const ConCell c = ConCellAt(x, y);
      if (c.Attr != 0x03)
        return "colours at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      if (y < 25 && c.Code != ' ')
        return "work area not blank at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  std::string prompt = TopPrompt;
  prompt.resize(ConCols, ' ');
  if (ConRowText(25) != prompt) return "prompt line: " + ConRowText(25);
  if (ConTextAttr() != 0x03) return "current colours " + std::to_string(ConTextAttr());
  if (Menulength != -1) return "a menu is still open";
  // The window is the whole screen exactly when its (80, 25) is the screen's.
  const int x = ConWhereX(), y = ConWhereY();
  ConGotoXY(80, 25);
  const bool whole = ConWhereX() == 80 && ConWhereY() == 25;
  ConGotoXY(x, y);
  if (!whole) return "the console window is not the whole screen";
  return "";
}

inline bool AtTopPrompt() { return ConRowText(25).rfind(TopPrompt, 0) == 0; }

// Every MIDI file in the current folder passes the structural check; the
// files of Song() are checked against its tracks.
inline void ExpectValidMidiFiles(const std::string& context) {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> bytes = fixture::ReadFile(entry.path().string());
    if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd") continue;
    midicheck::Result r = bytes.size() > 11 && bytes[11] == 32
                              ? midicheck::Check(bytes, SongTracks())
                              : midicheck::CheckAny(bytes);
    EXPECT_TRUE(r.ok()) << context << ": " << entry.path() << ": " << r.problem;
  }
}

}  // namespace robust
