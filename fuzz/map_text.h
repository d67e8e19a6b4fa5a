// The lines of a "corvane.map" as a reader sees them, worked out here
// independently of samplemap/, for the fuzz targets' expectations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace maptext {

// The white space of the formatted-input functions in the "C" locale.
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The lines that carry something: split at line feeds, one carriage return
// before a line end dropped (a map copied from DOS), empty lines and lines
// of white space only left out.
inline std::vector<std::string> ValidLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool blank = true;
    for (char c : line) blank = blank && IsSpace(c);
    if (!blank) out.push_back(line);
  }
  return out;
}

// A line's name: its first word.
inline std::string NameOf(const std::string& line) {
  size_t start = 0;
  while (start < line.size() && IsSpace(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return line.substr(start, end - start);
}

// Strictly ascending names, compared byte by byte as unsigned values.
inline bool SortedUnique(const std::vector<std::string>& lines) {
  for (size_t i = 1; i < lines.size(); ++i)
    if (!(NameOf(lines[i - 1]) < NameOf(lines[i]))) return false;
  return true;
}

// True when sscanf can serve as the reference reader of the text: no NUL
// byte (which ends a C string early) and no number too long for an int.
inline bool ScanfSafe(const std::string& text) {
  int run = 0;
  for (char c : text) {
    if (c == 0) return false;
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

// A map line as "%s %d %d %d %d %d %d %d" reads it (only for ScanfSafe text).
struct Fields {
  int count = 0;  // conversions made
  std::string name;
  int v[7] = {0, 0, 0, 0, 0, 1, 1};  // instrument, 3 transpositions, add, multiply, divide
};

inline Fields Scan(const std::string& line) {
  Fields f;
  std::vector<char> name(line.size() + 1);
  int n = std::sscanf(line.c_str(), "%s %d %d %d %d %d %d %d", name.data(), &f.v[0], &f.v[1],
                      &f.v[2], &f.v[3], &f.v[4], &f.v[5], &f.v[6]);
  f.count = n < 0 ? 0 : n;
  if (f.count > 0) f.name = name.data();
  return f;
}

}  // namespace maptext
