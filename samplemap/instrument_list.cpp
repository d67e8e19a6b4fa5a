// The instrument list "corvane.ins": its rows, and what each row stands for.
#include <cerrno>
#include <new>

#include "samplemap/samplemap.h"

namespace {

constexpr size_t MaxInstrRows = 256;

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

ListLoad LoadInstrumentList(const std::string& installed, InstrumentList& list,
                            std::string* file, std::string* why) {
  std::string name = "corvane.ins", reason;
  FileHandle stream = OpenFileIn(name, "r", &reason);
  // Only a list that is not there gives way to the installed one: a list
  // the user keeps here but cannot read is a fault to be told.
  if (!stream && errno == ENOENT && !installed.empty()) {
    name = installed;
    stream = OpenFileIn(name, "r", &reason);
  }
  if (!stream) {
    if (errno == ENOENT) return ListLoad::NoFile;
    if (file) *file = name;
    if (why) *why = reason;
    return ListLoad::Unreadable;
  }
  InstrumentList loaded;
  try {
    loaded.Rows.reserve(MaxInstrRows);
  } catch (const std::bad_alloc&) {
    return ListLoad::OutOfMemory;
  }
  // Lines past the 256th have no row to go to and are not read.
  bool outOfMemory = false;
  while (loaded.Rows.size() < MaxInstrRows) {
    std::optional<std::string> line = GetLine(stream.get(), &outOfMemory);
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
  // The rows lie as the MidiInstr values do: a program's row is its value,
  // and the percussion rows follow, from the key of the "D<number>" line.
  if (row < 0 || !IsPercussion(static_cast<uint8_t>(row))) return row;
  // Without a "D<number>" line, or past key 127, a percussion row stands
  // for no key at all; storing it would give a wrong sound or a wrapped byte.
  int key = PercussionKey(static_cast<uint8_t>(row)) + list.DrumBase;
  if (list.DrumBase < 0 || key > 127) return -1;
  return PercussionInstr(static_cast<uint8_t>(key));
}
