// Line reading and map-line parsing shared by the lookup and the merge, the
// number lists of typed entries and of the instrument list, and the paths of
// files that are replaced where they lie.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

namespace samplemap_detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one "%d" at `at` (white space, an optional sign, at least one
// digit). The value is kept modulo 2^32, which leaves its low 8 and 16 bits
// exact for any number of digits. Returns false, with `at` unchanged, when no
// number stands there.
bool ReadNumberLowBits(const std::string& text, size_t& at, uint32_t& value) {
  size_t p = at;
  while (p < text.size() && IsBlank(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= text.size() || !IsDigit(text[p])) return false;
  uint32_t v = 0;
  while (p < text.size() && IsDigit(text[p])) v = v * 10u + static_cast<uint32_t>(text[p++] - '0');
  value = negative ? 0u - v : v;
  at = p;
  return true;
}

}  // namespace

LineRead ReadTextLine(std::FILE* file, std::string& text, bool& outOfMemory) {
  text.clear();
  bool consumed = false;
  try {
    for (int c; (c = std::getc(file)) != EOF;) {
      consumed = true;
      if (c == '\n') break;
      text.push_back(static_cast<char>(c));
    }
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    outOfMemory = true;
    return LineRead::End;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!text.empty()) return LineRead::Line;
  // A read error must not look like an empty line, or a caller that passes
  // over empty lines would go on reading a broken stream.
  if (!consumed || std::ferror(file)) return LineRead::End;
  return LineRead::Empty;
}

MapLine ParseMapLine(const std::string& line) {
  MapLine out;
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  size_t start = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  if (at == start) return out;
  out.Name.assign(line, start, at - start);
  out.Fields = 1;

  uint32_t v = 0;
  if (!ReadNumberLowBits(line, at, v)) return out;
  out.Instr = static_cast<uint8_t>(v);
  ++out.Fields;
  for (int16_t& t : out.Transpose) {
    if (!ReadNumberLowBits(line, at, v)) return out;
    t = static_cast<int16_t>(static_cast<uint16_t>(v));
    ++out.Fields;
  }
  for (int16_t& s : out.VolShift) {
    if (!ReadNumberLowBits(line, at, v)) return out;
    s = static_cast<int16_t>(static_cast<uint16_t>(v));
    ++out.Fields;
  }
  return out;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FollowLinks(const std::string& name) {
  std::string path = name;
  for (int links = 0; links < 40; ++links) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string to(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(path.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<size_t>(n) >= to.size()) break;
    to.resize(static_cast<size_t>(n));
    path = to[0] == '/' ? to : FolderOf(path) + to;
  }
  return path;
}

// char_traits<char> compares as unsigned char, and a prefix sorts first.
int CompareNames(const std::string& a, const std::string& b) { return a.compare(b); }

}  // namespace samplemap_detail

using samplemap_detail::IsBlank;

int ReadIntList(const std::string& text, int* out, int max) {
  size_t at = 0;
  int read = 0;
  while (read < max) {
    // The comma is a literal of the format: it must follow the number at once.
    if (read > 0) {
      if (at >= text.size() || text[at] != ',') break;
      ++at;
    }
    while (at < text.size() && IsBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || text[at] < '0' || text[at] > '9') break;
    // Accumulated towards the sign's side so that INT_MIN itself is reachable.
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      int digit = text[at] - '0';
      value = value * 10 + (negative ? -digit : digit);
      if (value > INT_MAX) value = INT_MAX + 1LL;  // stays saturated, never wraps
      if (value < INT_MIN) value = INT_MIN - 1LL;
    }
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    out[read++] = static_cast<int>(value);
  }
  return read;
}
