// The sample list shared by the editing commands, the instrument list from
// "corvane.ins", the Map samples command and the column formatters.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

namespace {

constexpr size_t MaxInstrRows = 256;
constexpr int FirstDrumRow = 128;

// The instrument list, loaded from "corvane.ins" at the first successful
// call of Instrument and kept for the rest of the run.
bool InstrLoaded = false;
std::vector<std::string> InstrList;
uint16_t InstrWidth = 0;  // length of the longest row
int16_t DrumBase = -1;    // percussion key of row 128; negative until a "D<number>" line
// Read instead when the current folder has no "corvane.ins"; empty: none.
std::string InstalledList;

MsgTable DRUMKEYE = {
    "Percussion Error:",
    "",
    "The percussion sound you have chosen has no valid",
    "key. The first percussion row of corvane.ins must",
    "begin with its key, eg. 'D35 Acoustic Bass Drum',",
    "and no key can be above 127. The sample has not",
    "been changed.",
};

// `value` right-aligned in `width` columns; a value that does not fit shows
// as `width` '*'s, so a hand-edited setting never shifts the columns.
std::string Field(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

// Reads the "D%d " number of a percussion line, or returns false.
bool ReadDrumKey(const std::string& line, int16_t& key) {
  int value = 0;
  if (ReadIntList(line.substr(1), &value, 1) != 1) return false;
  if (value < INT16_MIN) value = INT16_MIN;
  if (value > INT16_MAX) value = INT16_MAX;
  key = static_cast<int16_t>(value);
  return true;
}

// NOFIL for a list found nowhere, with the places looked in: the current
// folder, and the installed list's folder when the program knows one.
void ShowNoInstruments() {
  MsgTable table = NOFIL;
  table.resize(4);
  table[3] = "corvane.ins";
  table.push_back("");
  if (InstalledList.empty()) {
    table.push_back("It is not in the current folder, and the folder");
    table.push_back("of the installed one is not known.");
  } else {
    table.push_back("It is neither in the current folder nor in");
    std::string folder = samplemap_detail::FolderOf(InstalledList);
    if (folder.size() > 1) folder.pop_back();  // its '/'
    table.push_back(folder + " (the installed one).");
  }
  InfoBox(table);
}

// Returns false after showing the box that explains what went wrong.
bool LoadInstruments() {
  std::string why;
  FileHandle file = OpenFileIn("corvane.ins", "r", &why);
  // Only a list that is not there gives way to the installed one: a list
  // the user keeps here but cannot read is a fault to be told.
  if (!file && errno == ENOENT) {
    if (!InstalledList.empty()) file = OpenFileIn(InstalledList, "r", &why);
    if (!file && (InstalledList.empty() || errno == ENOENT)) {
      ShowNoInstruments();
      return false;
    }
    if (!file) {
      samplemap_detail::ShowUnreadable(InstalledList, why);
      return false;
    }
  }
  if (!file) {
    samplemap_detail::ShowUnreadable("corvane.ins", why);
    return false;
  }
  std::vector<std::string> rows;
  try {
    rows.reserve(MaxInstrRows);
  } catch (const std::bad_alloc&) {
    InfoBox(OOME);
    return false;
  }
  int16_t drumBase = -1;
  uint16_t width = 0;
  // Lines past the 256th have no row to go to and are not read.
  while (rows.size() < MaxInstrRows) {
    std::optional<std::string> line = GetLine(file.get());
    if (!line) break;
    if (line->size() > width)
      width = static_cast<uint16_t>(line->size() > UINT16_MAX ? UINT16_MAX : line->size());
    if (drumBase < 0 && (*line)[0] == 'D') ReadDrumKey(*line, drumBase);
    rows.push_back(std::move(*line));
  }
  InstrList = std::move(rows);
  InstrWidth = width;
  DrumBase = drumBase;
  InstrLoaded = true;
  return true;
}

}  // namespace

std::string MIDIVal(const SampleInfo& info) {
  if (info.MidiInstr < 128) return Field(info.MidiInstr, 4);
  return "D" + Field(info.MidiInstr - 128, 3);
}

std::string TransVal(const SampleInfo& info) {
  const int16_t* t = info.Transpose;
  // A zero second value ends the chord, as in the conversion.
  if (t[1] == 0) return std::string(10, ' ') + Field(t[0], 4);
  if (t[2] == 0) return std::string(5, ' ') + Field(t[0], 4) + "," + Field(t[1], 4);
  return Field(t[0], 4) + "," + Field(t[1], 4) + "," + Field(t[2], 4);
}

std::string VolumeVal(const SampleInfo& info) {
  const int16_t* v = info.VolShift;
  std::string add = v[0] < 0 ? "-" + Field(-v[0], 3) : "+" + Field(v[0], 3);
  return "(? " + add + ")*" + Field(v[1], 3) + "/" + Field(v[2], 3);
}

std::string NullVal(const SampleInfo&) { return {}; }

int16_t Sample(SampleTable& samples, ColumnFormatter formatter, uint16_t width) {
  std::vector<std::string> rows;
  try {
    for (int i = 0; i < samplemap_detail::UsedEntries(samples); ++i) {
      const SampleInfo& info = samples.Info[i];
      std::string row(1, info.Length != 0 ? '*' : ' ');
      row.append(info.Name, strnlen(info.Name, SampleNameChars));
      row.resize(1 + SampleNameChars, ' ');  // the marker, then the name's columns
      row += ' ';
      row += formatter(info);
      rows.push_back(std::move(row));
    }
  } catch (const std::bad_alloc&) {
    InfoBox(OOME);
    return -1;
  }
  return ScrollChoice("Select Sample", rows, static_cast<uint16_t>(width + 24));
}

int16_t Instrument() {
  if (!InstrLoaded && !LoadInstruments()) return -1;
  int16_t row = ScrollChoice("MIDI Instruments", InstrList, InstrWidth);
  if (row < FirstDrumRow) return row;
  // Without a "D<number>" line, or past key 127, a percussion row stands
  // for no key at all; storing it would give a wrong sound or a wrapped byte.
  int key = row - FirstDrumRow + DrumBase;
  if (DrumBase < 0 || key > 127) {
    InfoBox(DRUMKEYE);
    return -1;
  }
  return static_cast<int16_t>(128 + key);
}

void ResetInstrumentList() {
  InstrLoaded = false;
  InstrList.clear();
  InstrWidth = 0;
  DrumBase = -1;
}

void SetInstalledInstrumentList(std::string path) { InstalledList = std::move(path); }

void MapSamples(SampleTable& samples) {
  for (;;) {
    int16_t chosen = Sample(samples, MIDIVal, 4);
    if (chosen < 0) return;
    int16_t instr = Instrument();
    if (instr >= 0) samples.Info[chosen].MidiInstr = static_cast<uint8_t>(instr);
  }
}
