// Builders for test fixtures: Amiga modules made in code, a scratch folder
// per test, small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modfile/modfile.h"

namespace fixture {

// One cell of a pattern, in the module's own terms.
struct Cell {
  uint8_t sample = 0;    // 0 = none
  uint16_t period = 0;   // 0 = no note
  uint8_t effect = 0;    // 0..15
  uint8_t param = 0;
};

// A cell with a note: Note(428, 1), optionally with an effect.
Cell Note(uint16_t period, uint8_t sample, uint8_t effect = 0, uint8_t param = 0);
// A cell with only an effect.
Cell Fx(uint8_t effect, uint8_t param);

struct SampleSpec {
  std::string name;           // up to 22 characters (longer is cut)
  uint16_t lengthWords = 0;   // stored length field
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint16_t repeatStart = 0;
  uint16_t repeatLength = 1;  // 1 = plays once
  std::vector<int8_t> data;   // sample bytes written; padded with 0 / cut to 2 x lengthWords
                              // unless `rawData` is set
  bool rawData = false;       // write `data` exactly as given (for short files)
};

// Room for the most channels; a module writes its own number of them.
struct Pattern {
  Cell cells[PatternRows][MostChannels];
  Pattern() = default;
  // Sets row r, channel c.
  Pattern& At(int row, int chan, Cell cell) {
    cells[row][chan] = cell;
    return *this;
  }
};

struct ModuleSpec {
  std::string songName;           // up to 20 characters
  int numSamples = 31;            // 15 or 31
  std::string tag = "M.K.";       // written at 1080 when numSamples is 31
  // Cells per row written. With the tag "FLT8", each pattern is written as
  // two 4-channel patterns (channels 0 to 3, then 4 to 7), and the orders
  // are written as given: a test gives FLT8's even numbers itself.
  int channels = ModChannels;
  std::vector<SampleSpec> samples;  // up to numSamples; the rest are empty
  uint8_t songLength = 1;
  uint8_t restart = 127;
  std::vector<uint8_t> orders;    // up to 128 entries; the rest 0
  std::vector<Pattern> patterns;  // pattern p is written at index p
};

// The module's bytes, laid out as the Amiga format has them.
std::vector<uint8_t> BuildModule(const ModuleSpec& layout);
// Encodes one cell as its 4 bytes.
void EncodeCell(const Cell& cell, uint8_t out[4]);

// Writes bytes to a file; returns the path.
std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);

// Changes into a fresh empty folder for the lifetime of the object and back
// (and removes the folder) on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

// The project's source folder (from the environment CTest sets, else the
// folder this file was compiled from).
std::string SourceDir();

}  // namespace fixture
