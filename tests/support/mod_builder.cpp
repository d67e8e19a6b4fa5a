/*
 * Turns a module description into the bytes of an Amiga module file and gives tests the file
 * helpers and temporary working folder to use them in. BuildModule appends front to back to one
 * buffer: song name, sample headers, order list, optional tag, pattern cells through EncodeCell,
 * then sample data. The text helpers go through the byte helpers, so nothing translates line ends.
 * ScratchDir changes the working directory of the whole process, so nested objects must end in
 * reverse order.
 */
#include "tests/support/mod_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

Cell Note(uint16_t period, uint8_t sample, uint8_t effect, uint8_t param) {
  return Cell{sample, period, effect, param};
}

Cell Fx(uint8_t effect, uint8_t param) { return Cell{0, 0, effect, param}; }

// The sample number is split around the 12-bit period: its high nibble goes in byte 0, its low
// nibble in byte 2 above the effect. Note(428, 1) has period 0x1AC and becomes 01 AC 10 00. Period
// bits above 12 and effect bits above 4 are dropped.
void EncodeCell(const Cell& c, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
  out[1] = static_cast<uint8_t>(c.period & 0xFF);
  out[2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
  out[3] = c.param;
}

namespace {
void PutU16BE(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}
// A text that fills the width gets no terminating zero.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
}  // namespace

std::vector<uint8_t> BuildModule(const ModuleSpec& layout) {
  std::vector<uint8_t> out;
  PutText(out, layout.songName, SongNameChars);
  for (int i = 0; i < layout.numSamples; ++i) {
    SampleSpec s = i < static_cast<int>(layout.samples.size()) ? layout.samples[i] : SampleSpec{};
    PutText(out, s.name, SampleNameChars);
    PutU16BE(out, s.lengthWords);
    out.push_back(s.finetune);
    out.push_back(s.volume);
    PutU16BE(out, s.repeatStart);
    PutU16BE(out, s.repeatLength);
  }
  out.push_back(layout.songLength);
  out.push_back(layout.restart);
  for (int i = 0; i < OrderEntries; ++i)
    out.push_back(i < static_cast<int>(layout.orders.size()) ? layout.orders[i] : 0);
  if (layout.numSamples == TaggedSamples) PutText(out, layout.tag, TagBytes);
  // With 8 channels, FLT8 gives perHalf 4: all rows of channels 0 to 3 are written before any row
  // of channels 4 to 7.
  const int halves = layout.tag == "FLT8" ? 2 : 1;
  const int perHalf = layout.channels / halves;
  for (const Pattern& p : layout.patterns)
    for (int half = 0; half < halves; ++half)
      for (int r = 0; r < PatternRows; ++r)
        for (int c = half * perHalf; c < (half + 1) * perHalf; ++c) {
          uint8_t b[CellBytes];
          EncodeCell(p.cells[r][c], b);
          out.insert(out.end(), b, b + CellBytes);
        }
  for (int i = 0; i < layout.numSamples && i < static_cast<int>(layout.samples.size()); ++i) {
    const SampleSpec& s = layout.samples[i];
    // The header keeps lengthWords even when the raw data is shorter or longer.
    if (s.rawData) {
      for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v));
      continue;
    }
    // With lengthWords 3 and four data bytes, six bytes are written, the last two zero.
    size_t bytes = size_t(s.lengthWords) * 2;
    for (size_t k = 0; k < bytes; ++k) out.push_back(k < s.data.size() ? static_cast<uint8_t>(s.data[k]) : 0);
  }
  return out;
}

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string WriteText(const std::string& path, const std::string& text) {
  return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty, without an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

ScratchDir::ScratchDir() {
  old_ = std::filesystem::current_path().string();
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in tmpl itself, so it now holds the real folder name.
  path_ = tmpl;
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string SourceDir() {
  if (const char* env = std::getenv("CORVANE_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

}  // namespace fixture
