// Writes the seed corpus of the fuzz targets: small modules made with the
// test fixtures' builder, and a few map, instrument-list and input texts.
//
//   fuzz_make_corpus OUT_DIR [INSTRUMENT_LIST]
//
// fills OUT_DIR/convert, OUT_DIR/suggest, OUT_DIR/map, OUT_DIR/instruments,
// OUT_DIR/input_text.
// The committed fuzz/corpus/ is its output; run it again after a change here.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"
#include "tests/support/synth_samples.h"

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// The data is 2 * `words` bytes, since lengths are counted in 16-bit words. The ramp depends only
// on `i`, so a rerun gives the same bytes, and it stays within -80..79, which fits int8_t: i = 5
// gives 145 - 80 = 65, i = 6 wraps to 14 - 80 = -66.
SampleSpec Sample(const std::string& name, uint16_t words, uint8_t volume, uint16_t repeat = 1) {
  SampleSpec s;
  s.name = name;
  s.lengthWords = words;
  s.volume = volume;
  s.repeatLength = repeat;
  for (int i = 0; i < 2 * words; ++i) s.data.push_back(static_cast<int8_t>((i * 29) % 160 - 80));
  return s;
}

void Put(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  WriteFile((dir / name).string(), bytes);
}

void Put(const fs::path& dir, const std::string& name, const std::string& text) {
  Put(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

void Modules(const fs::path& dir) {
  {  // A few notes of two samples.
    ModuleSpec m;
    m.songName = "seed basic";
    m.samples = {Sample("ST-01:Bass Guitar", 16, 64), Sample("snare", 8, 40)};
    Pattern p;
    p.At(0, 0, Note(428, 1)).At(4, 1, Note(214, 2)).At(8, 0, Note(381, 1)).At(12, 0, Fx(0xC, 20));
    m.patterns = {p};
    Put(dir, "basic.mod", BuildModule(m));
  }
  {  // Every effect once, on a looped sample and a one-shot.
    ModuleSpec m;
    m.songName = "seed effects";
    m.samples = {Sample("lead", 32, 64, 8), Sample("pad", 12, 50)};
    Pattern p;
    int row = 0;
    // 0xB and 0xD would leave the pattern early and are left to structure.mod; 0xE is spread over
    // its sub-commands in the next loop. The 13 others fill rows 0 to 12.
    for (int fx = 0; fx < 16; ++fx) {
      if (fx == 0xB || fx == 0xD || fx == 0xE) continue;
      p.At(row++, fx % 4, Note(fx % 2 ? 320 : 428, 1 + fx % 2, fx, 0x23));
    }
    for (int sub = 0; sub < 16; ++sub) {
      if (sub == 0xE) continue;
      p.At(row++, sub % 4, Note(254, 1, 0xE, static_cast<uint8_t>(sub << 4 | 3)));
    }
    // `row` is 28 here (13 + 15 rows used). Since C++17 each call in the chain is finished before
    // the next one's arguments are evaluated, so these land on rows 28, 29 and 30.
    p.At(row++, 0, Fx(0x3, 0)).At(row++, 1, Fx(0x5, 0x12)).At(row++, 2, Fx(0xA, 0x0F));
    m.patterns = {p};
    Put(dir, "effects.mod", BuildModule(m));
  }
  {  // 15 samples, no tag; positions going back and forth.
    ModuleSpec m;
    m.numSamples = 15;
    m.songName = "seed old";
    m.samples = {Sample("piano", 10, 64), Sample("", 0, 0), Sample("Strings", 20, 30)};
    Pattern a, b;
    a.At(0, 0, Note(856, 1)).At(16, 2, Note(113, 3)).At(32, 0, Fx(0xF, 3));
    b.At(0, 1, Note(428, 3, 0x1, 4)).At(2, 1, Fx(0x2, 8)).At(10, 3, Note(160, 1, 0xE, 0x93));
    m.songLength = 4;
    m.orders = {0, 1, 1, 0};
    m.patterns = {a, b};
    Put(dir, "untagged.mod", BuildModule(m));
  }
  {  // Song structure: break, jump, delay, speed and tempo.
    ModuleSpec m;
    m.songName = "seed structure";
    m.tag = "M!K!";
    m.samples = {Sample("kick", 6, 64), Sample("hat", 4, 20)};
    Pattern a, b;
    // The format reads a break's parameter as two decimal digits, so 0x12 means row 12, not 18;
    // pattern b has a note on that row.
    a.At(0, 0, Note(428, 1, 0xF, 0x1F)).At(1, 1, Note(428, 2, 0xE, 0xE2)).At(3, 2, Fx(0xD, 0x12));
    b.At(0, 0, Note(214, 1, 0xF, 0x7D)).At(12, 3, Note(190, 2)).At(20, 0, Fx(0xB, 0));
    m.songLength = 3;
    m.orders = {0, 1, 0};
    m.patterns = {a, b};
    Put(dir, "structure.mod", BuildModule(m));
  }
  {  // Outside the format: song length past 128, a pattern past the end of
     // the file, and the file cut inside its last pattern.
    ModuleSpec m;
    m.songName = "seed odd";
    m.tag = "FLT4";
    m.samples = {Sample("odd", 8, 64)};
    Pattern p;
    p.At(0, 0, Note(28, 1, 0x0, 0x7F)).At(1, 0, Note(1712, 1, 0x9, 1)).At(2, 0, Fx(0xC, 0xFF));
    m.songLength = 200;
    m.orders = {0, 70, 0, 3};
    m.patterns = {p, p};
    std::vector<uint8_t> bytes = BuildModule(m);
    // The subtraction is unsigned, so the module must be longer than 1500 bytes; two patterns of
    // 64 x 4 x 4 bytes already make 2048.
    bytes.resize(bytes.size() - 1500);
    Put(dir, "odd.mod", bytes);
  }
}

// A sample of sampled sound, as long as its data; looped whole or played once.
SampleSpec Sound(const std::string& name, std::vector<int8_t> data, bool looped, uint8_t volume = 64) {
  SampleSpec s;
  s.name = name;
  s.lengthWords = static_cast<uint16_t>(data.size() / 2);
  s.volume = volume;
  s.data = std::move(data);
  if (looped) s.repeatLength = s.lengthWords;
  return s;
}

// Modules whose samples sound like instruments, for the suggestions: the
// analysis finds pitches, falls, noises and hits in them, and the names
// hold words it reads.
void Sounds(const fs::path& dir) {
  using synth::Wave;
  {  // A band: a square lead, a kick, a noise snare and a saw bass, with
     // arpeggios, a volume slide, a cut and a speed change.
    ModuleSpec m;
    m.songName = "seed band";
    m.samples = {Sound("lead", synth::Tone(Wave::Square, 32, 1024), true),
                 Sound("bd", synth::DecayingSine(300, 1600, 900, 420), false),
                 Sound("", synth::NoiseBurst(1200, 500), false, 48),
                 Sound("bass", synth::Tone(Wave::Saw, 64, 1024), true)};
    Pattern p;
    const uint16_t melody[] = {428, 381, 339, 320};
    for (int row = 0; row < 64; row += 4) {
      p.At(row, 0, Note(melody[row / 4 % 4], 1, row % 16 == 0 ? 0x0 : 0xA, row % 16 == 0 ? 0x37 : 0x02));
      if (row % 16 == 0) p.At(row, 1, Note(214, 2));
      if (row % 16 == 8) p.At(row, 1, Note(214, 3, 0xC, 40));
      if (row % 8 == 0) p.At(row, 2, Note(856, 4));
    }
    p.At(2, 3, Note(428, 1, 0xE, 0xC2)).At(32, 3, Fx(0xF, 4));
    m.patterns = {p};
    Put(dir, "band.mod", BuildModule(m));
  }
  {  // 15 samples without a tag: named sounds (a hi-hat, a clap, strings,
     // an organ, a click), a name with control and code-page characters, a
     // loop start stored in bytes, and cells whose sample numbers lie past
     // the table.
    ModuleSpec m;
    m.numSamples = 15;
    m.songName = "seed names";
    SampleSpec strings = Sound("strings pad", synth::Tone(Wave::Saw, 40, 1200), false, 50);
    strings.repeatStart = 300;  // in bytes, as the older trackers stored it
    strings.repeatLength = 200;
    m.samples = {Sound("closed hihat", synth::NoiseBurst(600, 150, true), false),
                 Sound("clap", synth::Clap(1400, 250, 3), false),
                 strings,
                 Sound("organ", synth::Tone(Wave::Sine, 25.3, 800), true, 40),
                 Sound("x\x1b[1m\t\x82\xe9", synth::Click(200), false)};
    Pattern p;
    for (int row = 0; row < 64; row += 2) p.At(row, 0, Note(row % 8 ? 254 : 190, 1 + row / 2 % 5));
    p.At(1, 1, Note(428, 0xF1)).At(3, 1, Note(381, 0)).At(5, 1, Fx(0xC, 64));
    p.At(7, 2, Note(320, 0x41, 0x0, 0x47)).At(9, 2, Note(0, 0x9F, 0xC, 12));
    m.patterns = {p};
    Put(dir, "names.mod", BuildModule(m));
  }
  {  // Six channels (the restart byte the fuzz targets read as a count),
     // two patterns, a sample longer than the rest of the file holds.
    ModuleSpec m;
    m.songName = "seed six";
    m.channels = 6;
    m.restart = 0x85;
    m.samples = {Sound("piano", synth::DecayingSine(50, 2000, 1500), false),
                 Sound("tom", synth::DecayingSine(120, 1200, 700, 160), false)};
    Pattern a, b;
    for (int row = 0; row < 64; row += 8) {
      a.At(row, row / 8 % 6, Note(428, 1));
      b.At(row, 5, Note(row % 16 ? 160 : 113, 2, 0x3, 8));
    }
    m.songLength = 3;
    m.orders = {0, 1, 0};
    m.patterns = {a, b};
    std::vector<uint8_t> bytes = BuildModule(m);
    bytes.resize(bytes.size() - 700);
    Put(dir, "six.mod", bytes);
  }
}

// Must match the layout map_fuzz.cpp reads. `names` has to equal the number of `sampleNames`, or
// name and map bytes are taken for each other; it is stored less one because the target adds 1
// after its modulo.
std::vector<uint8_t> MapInput(int names, int saved, const std::vector<std::string>& sampleNames,
                              const std::string& map) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(names - 1), static_cast<uint8_t>(saved)};
  // Instrument 33, then six values with the high byte first: 0xFFF4 is -12, followed by 4, 7, 0,
  // 1, 1.
  const uint8_t settings[13] = {33, 0xFF, 0xF4, 0, 4, 0, 7, 0, 0, 0, 1, 0, 1};
  out.insert(out.end(), settings, settings + 13);
  for (const std::string& n : sampleNames) {
    // The target takes this byte modulo 23, so a name over 22 characters would shift everything
    // after it.
    out.push_back(static_cast<uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  out.insert(out.end(), map.begin(), map.end());
  return out;
}

void Maps(const fs::path& dir) {
  Put(dir, "sorted",
      MapInput(3, 1, {"ST-01:Bass Guitar", "snare", "Lead Synth"},
               "bass_guitar 33 -12 0 0 0 1 1\nlead_synth 80 0 4 7 -12 34 56\n"
               "snare 164 0 0 0\ntoms 170 0 0 0 5 2 3\n"));
  Put(dir, "empty", MapInput(1, 0, {"piano"}, ""));
  // Names out of order, a carriage return, blank lines, the incomplete "a_b 9 9" and no final line
  // feed. No line is named zither, so the merge should put it before "zz", the first name sorting
  // after it.
  Put(dir, "hand-edited",
      MapInput(2, 0, {"zither", "  a b  "},
               "b 1 2 3 4 5 6 7\r\n\n   \na_b 9 9\nzz 1 1 1 1 1 1 1\n"
               "a 0 0 0 0 0 1 1"));
}

void Instruments(const fs::path& dir, const std::string& listPath) {
  // Low byte first, as instruments_fuzz.cpp reads it; that target takes the count modulo 300.
  auto input = [](int downs, const std::string& text) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(downs & 0xFF),
                                static_cast<uint8_t>(downs >> 8)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
  };
  // Without a readable list the "shipped" seed is silently left out.
  if (!listPath.empty() && FileExists(listPath))
    Put(dir, "shipped", input(140, ReadText(listPath)));
  std::string small;
  for (int i = 0; i < 130; ++i) small += "Program " + std::to_string(i) + "\n";
  small += "D35 Acoustic Bass Drum\nD36 Bass Drum 1\n";
  // 129 presses reach row 129. The first "D" line gives base key 35, so the expected value is 128
  // + (129 - 128 + 35) = 164.
  Put(dir, "small", input(129, small));
  Put(dir, "no-key", input(2, "Distortion Guitar\nD\nDx\n\nafter the empty line\n"));
}

void Texts(const fs::path& dir) {
  const char* texts[] = {"0,4,7",
                         "12,34,56",
                         " -12",
                         "0, 4 ,7",
                         "-2147483648,2147483647,99999999999",
                         "bass_guitar 33 -12 0 0 0 1 1",
                         "ST-01:Bass Guitar  "};
  int i = 0;
  // Files are numbered by position, so a text inserted in the middle renames the later seeds;
  // append new ones.
  for (const char* t : texts) Put(dir, "text" + std::to_string(i++), std::string(t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path out = argv[1];
  Modules(out / "convert");
  Sounds(out / "suggest");
  Maps(out / "map");
  Instruments(out / "instruments", argc > 2 ? argv[2] : "");
  Texts(out / "input_text");
  return 0;
}
