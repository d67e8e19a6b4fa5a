// Private to samplemap: reading the text files line by line, parsing the
// lines of "corvane.map" (shared by the lookup and the merge) and the paths
// of files that are replaced where they lie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "modfile/modfile.h"

namespace samplemap_detail {

enum class LineRead {
  Line,   // a line with at least one character (text holds it)
  Empty,  // an empty line (nothing but its line end); the stream is behind it
  End,    // the end of the file, a read error, or no memory (see below)
};

// Reads the next line of a text stream into `text`, without its LF and
// without a CR right before the LF (or right before the end of the file), so
// a map copied from DOS reads like one written here. Lines of any length are
// read whole. A last line without a LF is returned as a line. Running out of
// memory ends the reading (End) and sets `outOfMemory`.
LineRead ReadTextLine(std::FILE* file, std::string& text, bool& outOfMemory);

// One line of "corvane.map" taken in the manner of
// "%s %d %d %d %d %d %d %d": `Fields` counts what was read (0 = not even a
// name, i.e. a line of white space only).
struct MapLine {
  std::string Name;
  int Fields = 0;
  uint8_t Instr = 0;                 // low 8 bits of the number read
  int16_t Transpose[3] = {0, 0, 0};  // low 16 bits of each number read
  int16_t VolShift[3] = {0, 1, 1};   // add, multiply, divide; 0, 1, 1 unless read
};

// Parses one map line. Numbers keep the low bits of their exact value
// however many digits they have; nothing here can overflow.
MapLine ParseMapLine(const std::string& line);

// A map line counts as an entry for a sample only when its name, the
// instrument and all three transpositions were read.
constexpr int MapLineComplete = 5;

// The white space of the formatted-input functions in the "C" locale.
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Byte-by-byte comparison of names as unsigned values; a name that is the
// beginning of another sorts first. Negative, 0 or positive like strcmp.
int CompareNames(const std::string& a, const std::string& b);

// The path that `name` finally leads to through symbolic links (relative
// links taken from the folder of the link), for a file that is to be
// replaced where it lies rather than in place of the link. The name itself
// when it is no link; the file need not exist. After 40 links (a loop) the
// last one is returned, whose opening then fails as it would have.
std::string FollowLinks(const std::string& name);
// The folder part of a path with its '/' ("dir/" for "dir/f"), or "" for a
// plain name.
std::string FolderOf(const std::string& path);

}  // namespace samplemap_detail
