// Writes a set of converted MIDI files into a folder for the independent
// checks (tests/tools/check_midi.py with mido, and timidity): a small demo
// tune, modules with extreme settings, pseudo-random and truncated modules,
// and the real modules of an optional folder.
//
//   midiconv_corpus OUT_DIR [REAL_MODULES_DIR]
//
// Exits non-zero when a conversion reports a failed write or a file cannot
// be written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "midiconv/midiconv.h"
#include "tests/midiconv/module_headers.h"
#include "tests/midiconv/random.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using fixture::Cell;
using fixture::Fx;
using fixture::ModuleSpec;
using fixture::Note;
using fixture::Pattern;
using fixture::SampleSpec;
using convfix::Random;
using convfix::Setup;

// Set by main before the first conversion. MIDI files go directly into it, the modules they came
// from into its subfolder "modules".
fs::path OutDir;
// Counts failed conversions. One failure does not stop the run; main turns a count above zero into
// exit status 1.
int Failures = 0;

// Saves the image as a module, converts it from disk with the given settings and tempo type, and
// adds any failure to Failures. The name serves both files, so a repeated name would overwrite an
// earlier pair.
void ConvertImage(const std::vector<uint8_t>& image, const std::string& name, const Setup& setup,
                  int tempoType = 1) {
  fs::path modPath = OutDir / "modules" / (name + ".mod");
  fs::path midPath = OutDir / (name + ".mid");
  fixture::WriteFile(modPath.string(), image);
  ConvertOptions options;
  options.TempoType = static_cast<int16_t>(tempoType);
  convfix::Converted c = convfix::ConvertModule(modPath.string(), midPath.string(), setup, options);
  if (!c.moduleOpened || !c.midiOpened) {
    std::fprintf(stderr, "%s: cannot open the files\n", name.c_str());
    ++Failures;
    return;
  }
  if (!c.closed || !c.returned) {
    std::fprintf(stderr, "%s: the conversion reported a failed write\n", name.c_str());
    ++Failures;
  }
  std::printf("wrote %s\n", midPath.string().c_str());
}

// Periods of a C major scale from note 48 up.
const uint16_t Scale[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226};

// Builds a tune of three patterns: a has plain notes on all four channels, b goes through the
// effects one after another, and c changes the tempo and jumps. A later At for the same row and
// channel is meant to replace the earlier cell, so the single cells come after the loops.
ModuleSpec Demo() {
  ModuleSpec layout;
  layout.songName = "corvane demo";
  auto sample = [](const char* name, uint16_t words, uint8_t volume, bool looped) {
    SampleSpec s;
    s.name = name;
    s.lengthWords = words;
    s.volume = volume;
    s.repeatLength = looped ? 200 : 1;
    return s;
  };
  layout.samples = {sample("piano", 3000, 64, false), sample("bass", 2500, 56, true),
                  sample("strings", 4000, 40, true), sample("snare", 800, 64, false),
                  sample("kick", 900, 64, false)};
  Pattern a, b, c;
  for (int row = 0; row < 64; ++row) {
    // Sixteen notes run over 14 periods, so the scale starts again at row 56: 56 / 4 = 14, and 14
    // % 14 = 0.
    if (row % 4 == 0) a.At(row, 0, Note(Scale[(row / 4) % 14], 1));
    if (row % 8 == 0) a.At(row, 1, Note(Scale[(row / 8) % 7], 2));
    if (row % 16 == 0) a.At(row, 2, Note(Scale[(row / 16) % 5 + 2], 3));
    // Snare in rows 4, 12, 20 and on, kick in rows 0, 8, 16 and on: they never meet in a row and
    // can share channel 3.
    if (row % 8 == 4) a.At(row, 3, Note(428, 4));
    if (row % 8 == 0) a.At(row, 3, Note(428, 5));
  }
  // This cell and the next repeat the notes the loop put in row 0 and add speed 6 and tempo 125
  // (0x7D) to them.
  a.At(0, 3, Note(428, 5, 0xF, 0x06));
  a.At(0, 2, Note(Scale[2], 3, 0xF, 0x7D));
  for (int row = 0; row < 64; row += 2) b.At(row, 0, Note(Scale[(row / 2) % 14], 1, 0x0, 0x37));
  b.At(8, 1, Note(Scale[3], 2, 0x3, 0x08));
  b.At(9, 1, Fx(0x3, 0x00));
  b.At(10, 1, Fx(0x5, 0x02));
  b.At(16, 1, Note(Scale[4], 2, 0x1, 0x04));
  b.At(17, 1, Fx(0x2, 0x08));
  b.At(20, 2, Note(Scale[5], 3, 0xA, 0x20));
  b.At(21, 2, Fx(0xA, 0x03));
  b.At(24, 3, Note(428, 4, 0xE, 0x93));
  b.At(28, 3, Note(428, 4, 0xE, 0xC2));
  b.At(32, 3, Note(428, 5, 0xE, 0xD3));
  b.At(36, 0, Note(Scale[6], 1, 0xE, 0x12));
  b.At(37, 0, Fx(0xE, 0x22));
  b.At(40, 0, Note(Scale[7], 1, 0x9, 0x10));
  b.At(44, 0, Note(Scale[8], 1, 0xC, 0x30));
  b.At(48, 2, Fx(0xE, 0xE1));
  // Leaves the pattern after row 56; the position that follows starts at row 4.
  b.At(56, 3, Fx(0xD, 0x04));
  for (int row = 0; row < 64; row += 4) c.At(row, 1, Note(Scale[(row / 4) % 7], 2, 0x6, 0x01));
  c.At(0, 0, Fx(0xF, 0x04));
  c.At(32, 0, Fx(0xF, 0x90));
  // Ends the pattern after row 40. The converter's walk goes on to the next position whatever the
  // parameter says, so B00 does not loop the song.
  c.At(40, 2, Note(Scale[9], 3, 0xB, 0x00));
  layout.patterns = {a, b, c};
  layout.orders = {0, 1, 2, 1, 0};
  layout.songLength = 5;
  return layout;
}

// A MidiInstr of 0x80 or more means percussion, with the key in the low seven bits: 0x80 + 38
// strikes key 38. Such samples go to channel 9, the melodic ones to channels 0 to 2.
void DemoSettings(SampleTable& t) {
  t.Info[0].MidiInstr = 0;
  t.Info[1].MidiInstr = 33;
  t.Info[1].Transpose[0] = -12;
  t.Info[2].MidiInstr = 48;
  // 4 and 7 semitones are the third and fifth of a major chord.
  t.Info[2].Transpose[1] = 4;
  t.Info[2].Transpose[2] = 7;
  t.Info[2].VolShift[0] = 10;
  t.Info[2].VolShift[1] = 3;
  t.Info[2].VolShift[2] = 2;
  t.Info[3].MidiInstr = 0x80 + 38;
  t.Info[3].MidiChan = 9;
  t.Info[4].MidiInstr = 0x80 + 36;
  t.Info[4].MidiChan = 9;
  for (int i = 0; i < 3; ++i) t.Info[i].MidiChan = static_cast<uint8_t>(i);
}

// A module whose notes and settings reach every range limit: the highest
// and lowest periods, arpeggios above the table, slides into negative
// periods, transpositions past both ends, the loudest set volume, a divide
// of 0 and samples too short to last a tick.
ModuleSpec Extreme() {
  ModuleSpec layout;
  layout.songName = "extremes";
  for (int i = 0; i < 6; ++i) {
    SampleSpec s;
    s.name = "x" + std::to_string(i + 1);
    s.lengthWords = static_cast<uint16_t>(i == 5 ? 4 : 65535);
    s.volume = static_cast<uint8_t>(i == 4 ? 255 : 64);
    // A repeat length of 1 means no loop, so 2 is the shortest loop there is.
    s.repeatLength = i == 2 ? 2 : 1;
    layout.samples.push_back(s);
  }
  Pattern p;
  const uint16_t periods[] = {28, 1, 4095, 1712, 113, 57};
  for (int row = 0; row < 64; ++row) {
    // Sample, channel and effect all follow from the row. Row 10 gives s = 4, channel 2 and case
    // 2: period 113 on sample 5 with CFF. As 6 and 8 are both even, the pairs of sample and effect
    // repeat every 24 rows.
    int s = row % 6;
    int chan = row % 4;
    uint8_t fx = 0, param = 0;
    switch (row % 8) {
      case 0:
        fx = 0x0, param = 0xFF;
        break;
      case 1:
        fx = 0xE, param = 0x2F;
        break;
      case 2:
        fx = 0xC, param = 0xFF;
        break;
      case 3:
        fx = 0x1, param = 0xFF;
        break;
      case 4:
        fx = 0x3, param = 0xFF;
        break;
      case 5:
        fx = 0x5, param = 0xF0;
        break;
      case 6:
        fx = 0xE, param = 0x91;
        break;
      case 7:
        fx = 0xF, param = static_cast<uint8_t>(row < 32 ? 0x01 : 0xFF);
        break;
    }
    p.At(row, chan, Note(periods[s], static_cast<uint8_t>(s + 1), fx, param));
    // The slides go to the two channels after the note's, and the fourth stays empty. In row 5 the
    // note is in channel 1, 2FF in channel 2 and 300 in channel 3, so slides land on channels
    // where earlier notes were struck.
    p.At(row, (chan + 1) % 4, Fx(0x2, 0xFF));
    p.At(row, (chan + 2) % 4, Fx(0x3, 0x00));
  }
  layout.patterns = {p, p};
  layout.orders = {0, 1, 0};
  layout.songLength = 3;
  return layout;
}

void ExtremeSettings(SampleTable& t) {
  const int16_t transposes[6][3] = {{127, 127, -128},   {-128, 0, 0}, {0, 127, 127},
                                    {-128, -128, -128}, {12, 0, 0},   {0, 0, 0}};
  // One line per sample, in the order of Extreme's samples. The third ends in 0, which is the
  // divide of 0.
  const int16_t volShifts[6][3] = {{127, 127, 1},   {-128, 127, 1}, {0, 1, 0},
                                   {127, 32767, 1}, {127, 127, 1},  {0, 1, 1}};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 3; ++j) {
      t.Info[i].Transpose[j] = transposes[i][j];
      t.Info[i].VolShift[j] = volShifts[i][j];
    }
    t.Info[i].MidiInstr = static_cast<uint8_t>(i * 20);
  }
  // Must follow the loop, which gave this sample program 60. 0x80 + 127 is 255, the highest value
  // the byte holds.
  t.Info[3].MidiInstr = 0x80 + 127;
  t.Info[3].MidiChan = 9;
}

// Builds a module from the seed alone, so a failing file can be made again from the number in its
// name. Each value comes from the same generator in turn: adding, removing or moving a draw
// changes everything after it.
ModuleSpec RandomModule(uint32_t seed, int numSamples) {
  Random r{seed};
  ModuleSpec layout;
  layout.numSamples = numSamples;
  layout.songName = "random " + std::to_string(seed);
  for (int i = 0; i < numSamples; ++i) {
    SampleSpec s;
    s.name = "r" + std::to_string(i + 1);
    const uint16_t lengths[] = {0, 2, 4, 50, 1000, 8000, 40000, 65535};
    s.lengthWords = lengths[r.Next(8)];
    // One sample in four may have any byte as its volume; the others stay within 0 to 64.
    s.volume = static_cast<uint8_t>(r.Next(4) == 0 ? r.Next(256) : r.Next(65));
    s.repeatLength = static_cast<uint16_t>(r.Next(3) == 0 ? r.Next(65536) : 1);
    layout.samples.push_back(s);
  }
  int patterns = 1 + static_cast<int>(r.Next(6));
  for (int k = 0; k < patterns; ++k) {
    Pattern p;
    for (int row = 0; row < 64; ++row)
      for (int chan = 0; chan < 4; ++chan) {
        // Fills about four cells in ten.
        if (r.Next(10) >= 4) continue;
        Cell c;
        // Sample 0 names no sample. The + 1 lets the last slot be drawn too.
        c.sample = static_cast<uint8_t>(r.Next(4) == 0 ? 0 : r.Next(numSamples + 1));
        c.period = static_cast<uint16_t>(r.Next(5) == 0 ? r.Next(4096) : Scale[r.Next(14)]);
        // Comes after the period is drawn, and turns about one cell in six into one without a
        // note.
        if (r.Next(6) == 0) c.period = 0;
        c.effect = static_cast<uint8_t>(r.Next(16));
        c.param = static_cast<uint8_t>(r.Next(256));
        // Song breaks and tempo changes are rarer in real music.
        if ((c.effect == 0xB || c.effect == 0xD) && r.Next(8) != 0) c.effect = 0xA;
        p.At(row, chan, c);
      }
    layout.patterns.push_back(p);
  }
  // One song in four may be up to 255 positions long, past the 128 entries of the order table; the
  // others have 1 to 12.
  layout.songLength = static_cast<uint8_t>(1 + r.Next(r.Next(4) == 0 ? 255 : 12));
  // Fills the whole table, whatever the song length. One entry in eight is any byte and so may
  // name a pattern beyond the six at most that are built.
  for (int i = 0; i < 128; ++i)
    layout.orders.push_back(static_cast<uint8_t>(r.Next(8) == 0 ? r.Next(256) : r.Next(patterns)));
  return layout;
}

// The returned function keeps its own copy of the seed and starts a new generator at each call, so
// it gives the same settings every time. The XOR keeps its draws apart from those RandomModule
// makes with the same seed.
Setup RandomSettings(uint32_t seed) {
  return [seed](SampleTable& t) {
    Random r{seed ^ 0x5A5A5A5Au};
    for (int i = 0; i < t.NumSamples; ++i) {
      SampleInfo& info = t.Info[i];
      info.MidiInstr = static_cast<uint8_t>(r.Next(256));
      if (info.MidiInstr & 0x80) info.MidiChan = 9;
      for (int j = 0; j < 3; ++j) {
        info.Transpose[j] = static_cast<int16_t>(r.Next(3) == 0 ? int(r.Next(256)) - 128 : 0);
        // The first value may be negative, -128 to 127; the other two run from 0 to 127, so a
        // divide of 0 can come up here as well.
        info.VolShift[j] = static_cast<int16_t>(j == 0 ? int(r.Next(256)) - 128 : r.Next(128));
      }
    }
  };
}

// Converts each .mod file of the folder with both tempo types. A folder that is not there is
// reported but is no failure, and the extension must be in lower case.
void RealModules(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::printf("no real modules at %s\n", dir.string().c_str());
    return;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".mod") files.push_back(entry.path());
  // Directory order is unspecified; sorting makes runs over the same folder comparable.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::vector<uint8_t> image = fixture::ReadFile(f.string());
    for (int tempoType = 0; tempoType < 2; ++tempoType) {
      ConvertImage(
          image, "real_" + f.stem().string() + "_t" + std::to_string(tempoType),
          [](SampleTable& t) {
            for (int i = 0; i < t.NumSamples; ++i) {
              // Stays below 128, so no sample becomes percussion: slot 20 gets 140 % 128 = 12.
              t.Info[i].MidiInstr = static_cast<uint8_t>((i * 7) % 128);
              t.Info[i].Transpose[1] = i % 3 == 0 ? 7 : 0;
            }
          },
          tempoType);
    }
  }
}

}  // namespace

// Exits with 2 for a missing argument, 1 when any conversion failed and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [REAL_MODULES_DIR]\n", argv[0]);
    return 2;
  }
  OutDir = argv[1];
  std::error_code ec;
  // Creates OutDir as well, being the parent, and has to run before the first file is written.
  fs::create_directories(OutDir / "modules", ec);
  // Files of an earlier run would be checked again; only ours are removed.
  for (const fs::path& sub : {OutDir, OutDir / "modules"})
    for (const auto& entry : fs::directory_iterator(sub, ec))
      if (entry.path().extension() == ".mid" || entry.path().extension() == ".mod")
        fs::remove(entry.path(), ec);

  ConvertImage(fixture::BuildModule(Demo()), "demo", DemoSettings);
  ConvertImage(fixture::BuildModule(Demo()), "demo_t0", DemoSettings, 0);
  // The song shipped in data/, mapped as a user would: lead, bass and pad
  // melodic, the three drum samples on percussion keys.
  ConvertImage(fixture::ReadFile(fixture::SourceDir() + "/data/demo.mod"), "shipped_demo",
               [](SampleTable& t) {
                 const uint8_t instr[6] = {80, 33, 89, 0x80 + 36, 0x80 + 38, 0x80 + 42};
                 for (int i = 0; i < 6 && i < t.NumSamples; ++i) t.Info[i].MidiInstr = instr[i];
                 t.Info[2].Transpose[1] = 4;
                 t.Info[2].Transpose[2] = 7;
               });
  ConvertImage(fixture::BuildModule(Extreme()), "extreme", ExtremeSettings);
  std::vector<uint8_t> cut = fixture::BuildModule(Demo());
  // The header of a 31-sample module takes 1084 bytes, which leaves 416 bytes, or 26 rows of 16,
  // of the first pattern and no sample data.
  cut.resize(1500);
  ConvertImage(cut, "truncated", DemoSettings);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // Odd seeds use tempo type 1, even ones 0.
    ConvertImage(fixture::BuildModule(RandomModule(seed, 31)), "random_" + std::to_string(seed),
                 RandomSettings(seed), static_cast<int>(seed % 2));
    // Seeds 101 to 112 keep these modules different from the ones with 31 samples.
    ConvertImage(fixture::BuildModule(RandomModule(seed + 100, 15)),
                 "random15_" + std::to_string(seed), RandomSettings(seed + 100));
  }
  if (argc > 2) RealModules(argv[2]);
  return Failures == 0 ? 0 : 1;
}
