// The sample list shared by the editing commands, the instrument list from
// "corvane.ins", the Map samples command and the column formatters.
#include <cstring>
#include <new>
#include <vector>

#include "sampleui/sampleui.h"
#include "sampleui/sampleui_private.h"

namespace {

// The instrument list, loaded at the first successful call of Instrument
// and kept for the rest of the run.
bool InstrLoaded = false;
InstrumentList Instruments;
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

// A sample's row starts with the marker of data, its name's columns and a
// blank; the formatter's column follows.
constexpr uint16_t NameColumns = 1 + SampleNameChars + 1;

// `value` right-aligned in `width` columns; a value that does not fit shows
// as `width` '*'s, so a hand-edited setting never shifts the columns.
std::string Field(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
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
    size_t slash = InstalledList.rfind('/');
    std::string folder = slash == std::string::npos ? "." : InstalledList.substr(0, slash);
    table.push_back("It is neither in the current folder nor in");
    table.push_back(folder + " (the installed one).");
  }
  InfoBox(table);
}

// Returns false after showing the box that explains what went wrong.
bool LoadInstruments() {
  std::string file, why;
  switch (LoadInstrumentList(InstalledList, Instruments, &file, &why)) {
    case ListLoad::NoFile:
      ShowNoInstruments();
      return false;
    case ListLoad::Unreadable:
      sampleui_detail::ShowUnreadable(file, why);
      return false;
    case ListLoad::OutOfMemory:
      InfoBox(OOME);
      return false;
    case ListLoad::CutShort:
      InfoBox(OOME);
      break;
    case ListLoad::Loaded:
      break;
  }
  InstrLoaded = true;
  return true;
}

}  // namespace

std::string MIDIVal(const SampleInfo& info) {
  if (!IsPercussion(info.MidiInstr)) return Field(info.MidiInstr, 4);
  return "D" + Field(PercussionKey(info.MidiInstr), 3);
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
    for (int i = 0; i < UsedEntries(samples); ++i) {
      const SampleInfo& info = samples.Info[i];
      std::string row(1, info.Length != 0 ? '*' : ' ');
      row.append(info.Name, strnlen(info.Name, SampleNameChars));
      row.resize(NameColumns, ' ');
      row += formatter(info);
      rows.push_back(std::move(row));
    }
  } catch (const std::bad_alloc&) {
    InfoBox(OOME);
    return -1;
  }
  return ScrollChoice("Select Sample", rows, static_cast<uint16_t>(NameColumns + width));
}

int16_t Instrument() {
  if (!InstrLoaded && !LoadInstruments()) return -1;
  int16_t row = ScrollChoice("MIDI Instruments", Instruments.Rows, Instruments.Width);
  if (row < 0) return row;
  int16_t instr = InstrumentOfRow(Instruments, row);
  if (instr < 0) InfoBox(DRUMKEYE);
  return instr;
}

void ResetInstrumentList() {
  InstrLoaded = false;
  Instruments = InstrumentList{};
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
