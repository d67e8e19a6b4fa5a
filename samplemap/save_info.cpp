// The Save info command: merges one sample's line into the sorted
// "corvane.map" through the temporary file "temp.$$$".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

using samplemap_detail::CompareNames;
using samplemap_detail::LineRead;

MsgTable NOSAV = {
    "File Access Error:",
    "",
    "The file corvane.map cannot be replaced with",
    "an updated version. Any changes to the instrument-maps",
    "cannot be performed. Please exit from the program and",
    "set up the necessary access permissions on this file if",
    "you wish to use this command.",
};

namespace {

constexpr const char* MapName = "corvane.map";
constexpr const char* TempName = "temp.$$$";

MsgTable NOTMP = {
    "File Creation Error:",
    "",
    "The temporary file temp.$$$ cannot be created in",
    "the current directory, so corvane.map cannot be",
    "updated. It has been left as it was. Please check",
    "the access permissions of the current directory.",
};

MsgTable NONAME = {
    "Save Info Error:",
    "",
    "This sample has no name once its blanks and any",
    "prefix such as 'st-01:' are taken away, so it",
    "cannot be stored in corvane.map. Its settings",
    "have not been saved.",
};

MsgTable NOKEEP = {
    "Save Info Error:",
    "",
    "This sample's name holds a tab, a line break or",
    "another character that corvane.map cannot keep",
    "inside a name, so its settings cannot be stored",
    "there. They have not been saved.",
};

// A reader takes any white space for the end of a line's name: a key with a
// tab would be filed under its first part, and one with a line break would
// split its line in two, leaving an unsorted stray line in the map.
// (SimplifyName has already turned every blank into '_'.)
bool KeyFitsTheMap(const std::string& key) {
  return std::none_of(key.begin(), key.end(), samplemap_detail::IsBlank);
}

// Root may write to any file, so the permission bits are checked as well:
// a map that nobody may write to counts as read-only.
bool MapWritable() {
  struct stat st {};
  if (stat(MapName, &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(MapName, W_OK) == 0;
}

// The new copy of the map: the old lines in order with the sample's line at
// its place. Returns false when the copy is not complete, so that it must
// not replace the map.
bool WriteMergedCopy(std::FILE* oldMap, std::FILE* temp, const std::string& key,
                     const SampleInfo& info) {
  bool written = false;
  auto writeNew = [&] {
    std::fprintf(temp, "%s %d %d %d %d %d %d %d\n", key.c_str(), info.MidiInstr, info.Transpose[0],
                 info.Transpose[1], info.Transpose[2], info.VolShift[0], info.VolShift[1],
                 info.VolShift[2]);
    written = true;
  };
  std::string line;
  for (;;) {
    LineRead got = samplemap_detail::ReadTextLine(oldMap, line);
    if (got == LineRead::End) break;
    // Empty and blank lines carry nothing: they are dropped, and everything
    // after them is copied as usual.
    if (got == LineRead::Empty) continue;
    samplemap_detail::MapLine parsed = samplemap_detail::ParseMapLine(line);
    if (parsed.fields == 0) continue;
    if (!written) {
      int order = CompareNames(key, parsed.name);
      if (order == 0) {
        writeNew();
        continue;
      }
      if (order < 0) writeNew();
    }
    // Written whole: a stray NUL byte in a hand-edited line must not cut it.
    std::fwrite(line.data(), 1, line.size(), temp);
    std::fputc('\n', temp);
  }
  if (!written) writeNew();
  // The old map must have been read to its end: a read error or no memory
  // for a line would leave the copy short.
  if (std::ferror(oldMap) || !std::feof(oldMap)) return false;
  if (std::fflush(temp) != 0 || std::ferror(temp)) return false;
  fsync(fileno(temp));  // the new map should outlive a crash right after the rename
  return true;
}

}  // namespace

void SaveSamp(SampleInfo info) {
  if (info.Length == 0) return;
  std::string key = SimplifyName(info.Name);
  if (key.empty()) {
    InfoBox(NONAME);
    return;
  }
  if (!KeyFitsTheMap(key)) {
    InfoBox(NOKEEP);
    return;
  }
  FileHandle oldMap(std::fopen(MapName, "r"));
  if (!oldMap) {
    samplemap_detail::ShowNoFile(MapName);
    return;
  }
  if (!MapWritable()) {
    InfoBox(NOSAV);
    return;
  }
  FileHandle temp(std::fopen(TempName, "w"));
  if (!temp) {
    InfoBox(NOTMP);
    return;
  }
  // The new map keeps the permissions the user gave the old one. Only a
  // file we made is touched: "temp.$$$" may be a link to something else.
  struct stat oldSt {
  }, tempSt{};
  if (fstat(fileno(oldMap.get()), &oldSt) == 0 && lstat(TempName, &tempSt) == 0 &&
      S_ISREG(tempSt.st_mode))
    fchmod(fileno(temp.get()), oldSt.st_mode & 07777);

  bool complete = WriteMergedCopy(oldMap.get(), temp.get(), key, info);
  if (std::fclose(temp.release()) != 0) complete = false;
  oldMap.reset();
  // One rename over the old file: at every moment there is a complete map,
  // either the old one or the new one.
  if (!complete || std::rename(TempName, MapName) != 0) {
    std::remove(TempName);
    InfoBox(NOSAV);
  }
}

void SaveSamples(SampleTable& samples) {
  for (;;) {
    int16_t chosen = Sample(samples, NullVal, 0);
    if (chosen < 0) return;
    SaveSamp(samples.Info[chosen]);
  }
}
