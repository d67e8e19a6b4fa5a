// The instrument list "corvane.ins": its rows, and what each row stands for.
#include <cerrno>
#include <new>

#include "samplemap/samplemap.h"

namespace {

constexpr size_t MaxInstrRows = 256;
constexpr int FirstDrumRow = 128;

// Reads the "D%d " number of a percussion line, or returns false.
bool ReadDrumKey(const std::string& line, int16_t& key) {
  int value = 0;
  if (ReadIntList(line.substr(1), &value, 1) != 1) return false;
  if (value < INT16_MIN) value = INT16_MIN;
  if (value > INT16_MAX) value = INT16_MAX;
  key = static_cast<int16_t>(value);
  return true;
}

}  // namespace

ListLoad LoadInstrumentList(const std::string& installed, InstrumentList& list) {
  FileHandle file(std::fopen("corvane.ins", "r"));
  // Only a list that is not there gives way to the installed one: a list
  // the user keeps here but cannot read is a fault to be told.
  if (!file && errno == ENOENT && !installed.empty())
    file.reset(std::fopen(installed.c_str(), "r"));
  if (!file) return ListLoad::NoFile;
  InstrumentList loaded;
  try {
    loaded.Rows.reserve(MaxInstrRows);
  } catch (const std::bad_alloc&) {
    return ListLoad::OutOfMemory;
  }
  // Lines past the 256th have no row to go to and are not read.
  bool outOfMemory = false;
  while (loaded.Rows.size() < MaxInstrRows) {
    std::optional<std::string> line = GetLine(file.get(), &outOfMemory);
    if (!line) break;
    if (line->size() > loaded.Width)
      loaded.Width = static_cast<uint16_t>(line->size() > UINT16_MAX ? UINT16_MAX : line->size());
    if (loaded.DrumBase < 0 && (*line)[0] == 'D') ReadDrumKey(*line, loaded.DrumBase);
    loaded.Rows.push_back(std::move(*line));
  }
  list = std::move(loaded);
  return outOfMemory ? ListLoad::CutShort : ListLoad::Loaded;
}

int16_t InstrumentOfRow(const InstrumentList& list, int16_t row) {
  if (row < FirstDrumRow) return row;
  // Without a "D<number>" line, or past key 127, a percussion row stands
  // for no key at all; storing it would give a wrong sound or a wrapped byte.
  int key = row - FirstDrumRow + list.DrumBase;
  if (list.DrumBase < 0 || key > 127) return -1;
  return static_cast<int16_t>(128 + key);
}
