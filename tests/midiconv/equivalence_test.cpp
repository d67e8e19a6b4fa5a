// The conversion walks the song once for all tracks; the straightforward
// engine it replaced (reference_engine.h) rereads and renders every row of
// every pass. Both must write the same bytes and leave the module channel
// in the same state, on modules made to reach every corner: random cells,
// effects, breaks, delays, speeds and tempos, bare sample numbers, numbers
// beyond the samples, patterns past the end of a truncated file, 1 to 32
// channels, and random settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/worst_case.h"
#include "midiconv/midiconv.h"
#include "samplemap/samplemap.h"
#include "tests/midiconv/module_headers.h"
#include "tests/midiconv/random.h"
#include "tests/midiconv/reference_engine.h"
#include "tests/support/mod_builder.h"

namespace {

using fixture::Cell;
using fixture::ModuleSpec;
using fixture::Pattern;
using fixture::SampleSpec;

using convfix::Random;

const uint16_t Scale[] = {856, 808, 762, 678, 640, 570, 508, 453, 428, 381,
                          339, 320, 285, 254, 226, 214, 190, 170, 143, 113};

// A pattern of `channels` channels whose cells, `density` in 10 of them,
// come from `cell`.
template <typename MakeCell>
Pattern Scattered(Random& r, uint32_t density, MakeCell cell, int channels = 4) {
  Pattern p;
  for (int row = 0; row < 64; ++row)
    for (int chan = 0; chan < channels; ++chan)
      if (r.Next(10) < density) p.At(row, chan, cell());
  return p;
}

// The tag of a module of `channels` channels (FLT8's for 8 when `paired`).
std::string TagFor(int channels, bool paired) {
  if (channels == 4) return "M.K.";
  if (paired) return "FLT8";
  if (channels <= 3) return "TDZ" + std::to_string(channels);
  if (channels <= 9) return std::to_string(channels) + "CHN";
  return std::to_string(channels) + (channels % 2 ? "CN" : "CH");
}

// A module of `channels` channels (FLT8's layout for 8 when `paired`)
// whose character (density, effects, structure) comes from the seed.
ModuleSpec RandomModule(uint32_t seed, int channels = 4, bool paired = false) {
  Random r{seed};
  ModuleSpec layout;
  layout.numSamples = r.Chance(4) ? 15 : 31;
  if (channels != 4) layout.numSamples = 31;  // a tag names the channels
  layout.channels = channels;
  layout.tag = TagFor(channels, paired);
  layout.songName = "seed " + std::to_string(seed);
  // Few samples make the passes meet each other's cells often.
  int used = 1 + static_cast<int>(r.Next(r.Chance(3) ? 3 : layout.numSamples));
  for (int i = 0; i < used; ++i) {
    SampleSpec s;
    s.name = "s" + std::to_string(i + 1);
    const uint16_t lengths[] = {0, 2, 4, 5, 30, 200, 1000, 8000, 40000, 65535};
    s.lengthWords = lengths[r.Next(10)];
    s.volume = static_cast<uint8_t>(r.Chance(5) ? r.Next(256) : r.Next(65));
    s.repeatLength = static_cast<uint16_t>(r.Chance(3) ? 2 + r.Next(1000) : 1);
    layout.samples.push_back(s);
  }
  const uint32_t density = 1 + r.Next(10);  // of 10 cells
  const uint32_t structure = r.Next(4);     // how often B, D, EE and F come
  const bool portaHeavy = r.Chance(3);
  const bool bareNumbers = r.Chance(2);
  int patterns = 1 + static_cast<int>(r.Next(8));
  for (int k = 0; k < patterns; ++k)
    layout.patterns.push_back(Scattered(r, density, [&] {
      Cell c;
      uint32_t kind = r.Next(10);
      c.sample = static_cast<uint8_t>(kind < 6 ? 1 + r.Next(used) : kind < 8 ? 0 : r.Next(40));
      c.period = r.Chance(6) ? static_cast<uint16_t>(r.Next(4096)) : Scale[r.Next(20)];
      if (r.Chance(bareNumbers ? 3 : 8)) c.period = 0;
      c.effect = static_cast<uint8_t>(r.Next(16));
      c.param = static_cast<uint8_t>(r.Next(256));
      if (portaHeavy && r.Chance(2)) {
        const uint8_t porta[] = {0x1, 0x2, 0x3, 0x5, 0x3};
        c.effect = porta[r.Next(5)];
        if (r.Chance(3)) c.param = 0;
      }
      if (c.effect == 0xE && r.Chance(2)) {
        // Small values, where the sub-effects act within a row.
        c.param = static_cast<uint8_t>((c.param & 0xF0) | r.Next(8));
      }
      bool songEffect = c.effect == 0xB || c.effect == 0xD || c.effect == 0xF ||
                        (c.effect == 0xE && (c.param >> 4) == 0xE);
      if (songEffect && r.Next(4) >= structure) c.effect = 0xA;
      if (c.effect == 0xF && r.Chance(2)) c.param = static_cast<uint8_t>(r.Next(32));
      if (c.effect == 0xD && r.Chance(2))
        c.param = static_cast<uint8_t>(r.Next(7) << 4 | r.Next(10));
      return c;
    }, channels));
  layout.songLength = static_cast<uint8_t>(r.Chance(8) ? r.Next(256) : 1 + r.Next(12));
  for (int i = 0; i < 128; ++i)
    layout.orders.push_back(static_cast<uint8_t>(r.Chance(10) ? r.Next(80) : r.Next(patterns)));
  // FLT8's order entries count 4-channel halves: an odd one plays the pair
  // it lies in, as an even one does.
  if (paired)
    for (uint8_t& o : layout.orders) o = static_cast<uint8_t>(o * 2 + r.Next(2));
  return layout;
}

// Songs that play a few patterns again and again, entered in the same and
// in different states: breaks into the middle of a pattern, speed and tempo
// changes, pattern delays, notes of long and looped samples sounding on
// across the end of a pattern, bare sample numbers that change who owns a
// channel, slides and glides whose memories carry over.
ModuleSpec RepeatingModule(uint32_t seed) {
  Random r{seed};
  ModuleSpec layout;
  layout.songName = "repeat " + std::to_string(seed);
  const int used = 2 + static_cast<int>(r.Next(4));
  for (int i = 0; i < used; ++i) {
    SampleSpec s;
    s.name = "r" + std::to_string(i + 1);
    const uint16_t lengths[] = {30, 1000, 8000, 40000};
    s.lengthWords = lengths[r.Next(4)];
    s.repeatLength = static_cast<uint16_t>(r.Chance(2) ? 2 + r.Next(1000) : 1);
    layout.samples.push_back(s);
  }
  struct Effect {
    uint8_t command, param;
  };
  const Effect effects[] = {{0x0, 0x00}, {0x0, 0x00}, {0x0, 0x47}, {0x1, 0x03}, {0x2, 0x05},
                            {0x3, 0x08}, {0x3, 0x00}, {0x5, 0x21}, {0xA, 0x0F}, {0xC, 0x20},
                            {0xE, 0x93}, {0xE, 0xC2}, {0xE, 0xD1}, {0xE, 0xE1}, {0xF, 0x03},
                            {0xF, 0x08}, {0xF, 0x90}, {0xD, 0x00}, {0xD, 0x16}, {0xB, 0x00}};
  const int patterns = 2 + static_cast<int>(r.Next(3));
  const uint32_t density = 2 + r.Next(7);  // of 10 cells
  for (int k = 0; k < patterns; ++k)
    layout.patterns.push_back(Scattered(r, density, [&] {
      Cell c;
      c.sample = static_cast<uint8_t>(r.Chance(5) ? 0 : 1 + r.Next(used));
      c.period = r.Chance(4) ? 0 : Scale[r.Next(20)];
      // Breaks and jumps are rarer than the rest, so that patterns are
      // mostly played whole.
      const Effect& e = effects[r.Next(r.Chance(8) ? 20 : 17)];
      c.effect = e.command;
      c.param = e.param;
      return c;
    }));
  layout.songLength = static_cast<uint8_t>(16 + r.Next(48));
  for (int i = 0; i < layout.songLength; ++i)
    layout.orders.push_back(static_cast<uint8_t>(r.Next(static_cast<uint32_t>(patterns))));
  return layout;
}

void RandomSettings(uint32_t seed, SampleTable& t) {
  Random r{seed ^ 0xC0FFEEu};
  for (int i = 0; i < t.NumSamples; ++i) {
    SampleInfo& info = t.Info[i];
    info.MidiInstr = static_cast<uint8_t>(r.Chance(4) ? 0x80 + r.Next(128) : r.Next(128));
    info.MidiChan = static_cast<uint8_t>(r.Chance(10) ? 255 : r.Next(16));
    for (int j = 0; j < 3; ++j) {
      info.Transpose[j] = static_cast<int16_t>(r.Chance(3) ? int(r.Next(256)) - 128 : 0);
      info.VolShift[j] = static_cast<int16_t>(j == 0 ? int(r.Next(256)) - 128 : r.Next(128));
    }
    if (r.Chance(4)) {  // the neutral formula
      info.VolShift[0] = 0;
      info.VolShift[1] = 1;
      info.VolShift[2] = 1;
    }
  }
}

// What a conversion told its caller while it ran: per callback the pass
// and the number of passes.
struct Progress {
  std::vector<std::string> calls;
  static void Record(void* context, int pass, int passes) {
    static_cast<Progress*>(context)->calls.push_back(std::to_string(pass) + "/" +
                                                     std::to_string(passes));
  }
};

struct Outcome {
  convfix::Converted conv;
  std::vector<uint8_t> midi;
  Progress progress;
};

using Engine = int (*)(BufFile&, BufFile&, const char*, const SampleTable&, const SongHead&,
                       const ConvertOptions&, PassCallback, void*);

Outcome Run(Engine engine, const std::string& modPath, const std::string& midPath,
            const convfix::Setup& setup, const ConvertOptions& options) {
  Outcome o;
  auto recorded = [&](BufFile& mod, BufFile& mid, const char* songName,
                      const SampleTable& samples, const SongHead& head,
                      const ConvertOptions& given) {
    return engine(mod, mid, songName, samples, head, given, &Progress::Record, &o.progress);
  };
  o.conv = convfix::ConvertModule(modPath, midPath, setup, options, recorded);
  EXPECT_EQ(o.conv.moduleOpened, 1);
  EXPECT_EQ(o.conv.midiOpened, 1);
  o.midi = fixture::ReadFile(midPath);
  EXPECT_EQ(PosI, 0);
  return o;
}

// Both engines convert the image with `options`, its samples given their
// default channels and then the settings of `setup`: the same bytes, the
// module channel in the same place and the same passes reported.
void ExpectSame(const std::vector<uint8_t>& image, const convfix::Setup& setup,
                const ConvertOptions& options = {}) {
  fixture::WriteFile("in.mod", image);
  Outcome ref =
      Run(&reference_engine::ConvertMODReference, "in.mod", "ref.mid", setup, options);
  Outcome opt = Run(&ConvertMOD, "in.mod", "opt.mid", setup, options);
  EXPECT_EQ(opt.conv.returned, ref.conv.returned);
  ASSERT_EQ(opt.midi.size(), ref.midi.size());
  if (opt.midi != ref.midi) {
    size_t at = 0;
    while (opt.midi[at] == ref.midi[at]) ++at;
    ADD_FAILURE() << "first difference at byte " << at << " of " << ref.midi.size();
  }
  EXPECT_EQ(opt.conv.pos, ref.conv.pos);
  EXPECT_EQ(opt.conv.count, ref.conv.count);
  EXPECT_EQ(opt.conv.buf, ref.conv.buf);
  EXPECT_EQ(opt.conv.offset, ref.conv.offset);
  EXPECT_EQ(opt.conv.nextByte, ref.conv.nextByte);
  EXPECT_EQ(opt.progress.calls, ref.progress.calls);
}

// Tempo type 0 or 1, or player timing (2); the volume followed or not.
ConvertOptions WithTempoType(int type, bool followVolume = false) {
  ConvertOptions options;
  options.TempoType = static_cast<int16_t>(type & 1);
  if (type == 2) options.Timing = ConvertTiming::Player;
  options.FollowVolume = followVolume;
  // The guessed conversion's channel volume comes with the volume followed.
  if (followVolume) options.ChannelVolume = 127;
  return options;
}

// A finetune of -8 to +7 for each sample, as its header could give it.
void RandomFinetunes(uint32_t seed, SampleTable& samples) {
  Random r{seed * 6007u};
  for (int i = 0; i < samples.NumSamples; ++i)
    samples.Info[i].Finetune = static_cast<int8_t>(int(r.Next(16)) - 8);
}

class Equivalence : public ::testing::Test {
 protected:
  fixture::ScratchDir dir_;
};

TEST_F(Equivalence, RandomModulesAndSettings) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModuleSpec layout = RandomModule(seed);
    std::vector<uint8_t> image = fixture::BuildModule(layout);
    Random r{seed * 7919u};
    // Some files end inside the patterns: the rest reads as empty cells.
    if (r.Chance(6)) image.resize(1084 + r.Next(static_cast<uint32_t>(image.size() - 1084)));
    ConvertOptions options = WithTempoType(static_cast<int>(r.Next(3)), r.Chance(2));
    options.Finetune = r.Chance(2);
    options.Bends = r.Chance(2);
    // Even seeds keep the default channels.
    ExpectSame(
        image, [seed](SampleTable& samples) {
          if (seed % 2) RandomSettings(seed, samples);
          RandomFinetunes(seed, samples);
        },
        options);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Modules of every channel count from 1 to 32, and FLT8's paired patterns.
TEST_F(Equivalence, RandomModulesOfAnyChannelCount) {
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    const int channels = 1 + static_cast<int>(seed % 32);
    const bool paired = channels == 8 && seed % 3 != 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(channels) +
                 " channels" + (paired ? " (FLT8)" : ""));
    std::vector<uint8_t> image = fixture::BuildModule(RandomModule(seed, channels, paired));
    Random r{seed * 104729u};
    if (r.Chance(6)) image.resize(1084 + r.Next(static_cast<uint32_t>(image.size() - 1084)));
    ConvertOptions options = WithTempoType(static_cast<int>(r.Next(3)), r.Chance(2));
    options.Finetune = r.Chance(2);
    options.Bends = r.Chance(2);
    ExpectSame(
        image, [seed](SampleTable& samples) {
          if (seed % 2) RandomSettings(seed, samples);
          RandomFinetunes(seed, samples);
        },
        options);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Files that end around the first pattern: the channel's block at the
// first pattern may be short (the file's last), full to the byte, or end
// just inside the patterns, and the song still plays patterns past the end.
TEST_F(Equivalence, FilesEndingNearTheFirstPattern) {
  struct Case {
    int samples;  // 15 or 31: the first pattern at 600 or 1084
    std::vector<size_t> ends;
  };
  // With the headers read through the channel, its block at the first
  // pattern covers 512 to 1023 (15 samples) or 1024 to 1535 (31).
  const Case cases[] = {{15, {600, 601, 700, 1023, 1024, 1025, 1624, 2000}},
                        {31, {1084, 1085, 1200, 1535, 1536, 1537, 2108, 2600}}};
  for (const Case& c : cases) {
    int found = 0;
    for (uint32_t seed = 1; found < 3 && seed < 1000; ++seed) {
      ModuleSpec layout = RandomModule(seed);
      if (layout.numSamples != c.samples) continue;
      ++found;
      layout.songLength = static_cast<uint8_t>(1 + seed % 9);
      const std::vector<uint8_t> whole = fixture::BuildModule(layout);
      for (size_t end : c.ends) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file of " + std::to_string(end));
        std::vector<uint8_t> image = whole;
        image.resize(std::min(end, whole.size()));
        ExpectSame(image, [seed](SampleTable& samples) { RandomSettings(seed, samples); });
        if (HasFatalFailure() || HasNonfatalFailure()) return;
      }
    }
    EXPECT_EQ(found, 3) << c.samples << " samples";
  }
}

// The shipped demo song, with the channels the program would allocate.
TEST_F(Equivalence, DemoSong) {
  std::vector<uint8_t> image = fixture::ReadFile(fixture::SourceDir() + "/data/demo.mod");
  for (int tempoType = 0; tempoType < 6; ++tempoType) {
    SCOPED_TRACE(tempoType);
    ExpectSame(
        image,
        [](SampleTable& samples) {
          RandomSettings(99, samples);
          ChooseChannels(samples, StartDrumChannel);
        },
        WithTempoType(tempoType % 3, tempoType >= 3));
  }
}

// The densest song the benchmark knows: every sample in use, every cell
// with a note and an effect.
TEST_F(Equivalence, WorstCase) {
  const std::vector<uint8_t> image = fixture::BuildModule(bench::WorstCase());
  ExpectSame(image, [](SampleTable& samples) {
    bench::WorstCaseSettings(samples);
    ASSERT_LE(ChooseChannels(samples, StartDrumChannel), 16);
  });
}

// Positions that play the rows of an earlier one, entered in the same state
// and in others: each track carries its notes, memories and step across
// them as the straightforward engine's passes do.
TEST_F(Equivalence, RepeatedPositions) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<uint8_t> image = fixture::BuildModule(RepeatingModule(seed));
    ExpectSame(
        image, [seed](SampleTable& samples) {
          if (seed % 2) RandomSettings(seed, samples);
        },
        WithTempoType(static_cast<int>(seed / 2 % 3), seed % 4 >= 2));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Two short melodic samples, for the modules below made cell by cell.
ModuleSpec TwoSamples(const std::string& name) {
  ModuleSpec layout;
  layout.songName = name;
  for (int i = 0; i < 2; ++i) {
    SampleSpec s;
    s.name = "m" + std::to_string(i + 1);
    s.lengthWords = 30;  // a note lasts a few ticks
    layout.samples.push_back(s);
  }
  return layout;
}

// A glide target set by a cell of the pass's sample steers another
// sample's glide in a later channel of the same row: the pass strikes its
// note in that channel again, gliding.
TEST_F(Equivalence, GlideTargetSetWithinTheRow) {
  ModuleSpec layout = TwoSamples("target in the row");
  Pattern p;
  p.At(0, 1, fixture::Note(320, 1));           // the pass's first note in channel 1
  p.At(2, 0, fixture::Note(214, 1, 0x3, 8));   // its first glide target
  p.At(2, 1, fixture::Note(570, 2, 0x3, 4));   // another sample's glide, with a note
  p.At(3, 1, fixture::Fx(0x5, 0x20));          // and one without
  layout.patterns.push_back(p);
  ExpectSame(fixture::BuildModule(layout), {});
}

// A position played again with another portamento step, by a track that
// has no glide target: nothing in it reads the step, and the track leaves
// it as the position's last slide set it, or as it came when no slide
// follows. A glide afterwards (tone portamento without a parameter takes
// the step) shows which.
TEST_F(Equivalence, RepeatedPositionsEnteredWithAnotherStep) {
  for (int slideRow : {-1, 8, 40}) {
    SCOPED_TRACE("slide at row " + std::to_string(slideRow));
    ModuleSpec layout = TwoSamples("another step");
    Pattern repeated, slide, glide;
    for (int row = 0; row < 64; row += 16) repeated.At(row, 0, fixture::Note(428, 1));
    if (slideRow >= 0) repeated.At(slideRow, 1, fixture::Note(320, 2, 0x1, 7));
    slide.At(0, 1, fixture::Note(320, 2, 0x2, 5));  // every melodic pass's step: +5
    glide.At(0, 0, fixture::Note(428, 1));
    glide.At(4, 0, fixture::Note(214, 1, 0x3, 0));
    glide.At(5, 0, fixture::Fx(0x3, 0));
    layout.patterns = {repeated, slide, glide};
    layout.songLength = 4;
    layout.orders = {0, 1, 0, 2};
    ExpectSame(fixture::BuildModule(layout), {});
  }
}

// A pattern played again after another sample's note: the first pattern
// sets channel 0's memory of the last sample number before reading it; the
// third reads the memory with a note without a number (its owner: whoever
// the memory names), and a bare number in channel 1 reads it too.
TEST_F(Equivalence, PatternsPlayedAgainWithAnotherMemory) {
  ModuleSpec layout = TwoSamples("memory");
  Pattern first, other, reads;
  first.At(0, 0, fixture::Note(428, 1));
  first.At(8, 1, fixture::Note(320, 2));
  other.At(0, 0, fixture::Note(428, 2));
  other.At(4, 1, fixture::Note(0, 2));  // a bare number
  reads.At(0, 0, fixture::Note(320, 0));
  reads.At(2, 1, fixture::Note(0, 2));
  reads.At(4, 1, fixture::Note(254, 0, 0x3, 4));
  layout.patterns = {first, other, reads};
  layout.songLength = 7;
  layout.orders = {0, 2, 1, 0, 2, 1, 2};
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE("tempo type " + std::to_string(type));
    ExpectSame(fixture::BuildModule(layout), {}, WithTempoType(type));
  }
}

// The real modules beside the project, when they are there.
TEST_F(Equivalence, RealModules) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(fixture::SourceDir()) / ".." / "shared" / "modules";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no real modules at " << dir;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".mod") continue;
    ++seen;
    std::vector<uint8_t> image = fixture::ReadFile(entry.path().string());
    const uint32_t settingsSeed = static_cast<uint32_t>(seen);
    for (int tempoType = 0; tempoType < 4; ++tempoType) {
      SCOPED_TRACE(entry.path().filename().string() + " tempo type " + std::to_string(tempoType));
      // The guessed conversion's: player timing, the volume followed.
      ExpectSame(
          image,
          [settingsSeed](SampleTable& samples) {
            RandomSettings(settingsSeed, samples);
            ChooseChannels(samples, StartDrumChannel);
          },
          WithTempoType(tempoType % 3, tempoType == 3));
    }
  }
}

}  // namespace
