// Modules of other channel counts than four: the same song spread over more
// channels converts to the same bytes, and the cells of every channel reach
// the tracks of their samples and the tempo track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/worst_case.h"
#include "samplemap/samplemap.h"
#include "tests/midiconv/convert_fixture.h"

namespace {

using convfix::Convert;
using convfix::Placed;
using fixture::Fx;
using fixture::ModuleSpec;
using fixture::Note;
using fixture::Pattern;
using fixture::SampleSpec;
using miditext::Notes;
using miditext::Only;

// How a 4-channel module is spread over more channels.
struct Widening {
  int channels;  // 5..32
  int at;        // the first of the four channels in the new rows
  bool paired;   // FLT8: at is 0 or 4, the first or the second half
};

std::string TagOf(const Widening& w) {
  if (w.paired) return "FLT8";
  if (w.channels < 10) return std::to_string(w.channels) + "CHN";
  return std::to_string(w.channels) + "CH";
}

// The image of a 31-sample, 4-channel module rewritten as one of
// w.channels channels: its four channels at w.at, the others empty, its
// sample data behind the wider patterns. FLT8 doubles the order entries
// (the second half's pattern is then 2n + 1). Empty when the module cannot
// be so written (no tag of four channels, or FLT8 orders beyond 127).
std::vector<uint8_t> Widen(const std::vector<uint8_t>& image, const Widening& w) {
  constexpr size_t SongAt = HeadersOffset + SampleHeaderBytes * TaggedSamples;
  constexpr size_t PatternsAt = TagOffset + TagBytes;
  if (image.size() < PatternsAt) return {};
  const std::string tag(image.begin() + TagOffset, image.begin() + PatternsAt);
  if (tag != "M.K." && tag != "M!K!" && tag != "FLT4") return {};
  const int length = std::min<int>(image[SongAt], OrderEntries);
  int highest = 0;
  for (int p = 0; p < length; ++p) highest = std::max<int>(highest, image[SongAt + 2 + p]);
  if (w.paired && highest > 127) return {};
  const int patterns = length > 0 ? highest + 1 : 1;

  std::vector<uint8_t> out(image.begin(), image.begin() + PatternsAt);
  std::memcpy(out.data() + TagOffset, TagOf(w).data(), TagBytes);
  if (w.paired)
    for (int p = 0; p < OrderEntries; ++p) out[SongAt + 2 + p] = static_cast<uint8_t>(out[SongAt + 2 + p] * 2);
  // Bytes the file lacks read as 0: cells past its end are empty either way.
  auto byteAt = [&](size_t at) -> uint8_t { return at < image.size() ? image[at] : 0; };
  for (int n = 0; n < patterns; ++n) {
    std::vector<uint8_t> wide(size_t(PatternRows) * w.channels * CellBytes, 0);
    for (int row = 0; row < PatternRows; ++row)
      for (int c = 0; c < ModChannels; ++c)
        for (uint32_t b = 0; b < CellBytes; ++b) {
          const uint8_t v = byteAt(PatternsAt + size_t(n) * PatternBytes + row * RowBytes + c * CellBytes + b);
          // FLT8's pattern: two 4-channel patterns, one after the other.
          const size_t to = w.paired ? size_t(w.at / 4) * PatternBytes + row * RowBytes + c * CellBytes + b
                                     : (size_t(row) * w.channels + w.at + c) * CellBytes + b;
          wide[to] = v;
        }
    out.insert(out.end(), wide.begin(), wide.end());
  }
  const size_t data = PatternsAt + size_t(patterns) * PatternBytes;
  if (data < image.size()) out.insert(out.end(), image.begin() + data, image.end());
  return out;
}

// The widenings every module is tried with: the four channels first, last
// and in between, and both halves of FLT8.
const Widening Widenings[] = {{6, 0, false},  {6, 2, false},  {8, 4, false},
                              {8, 0, true},   {8, 4, true},   {12, 5, false},
                              {32, 0, false}, {32, 28, false}, {32, 13, false}};

// Random instruments, chords and volume formulas, from the seed.
void Settings(uint32_t seed, SampleTable& t) {
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  for (int i = 0; i < t.NumSamples; ++i) {
    SampleInfo& info = t.Info[i];
    info.MidiInstr = static_cast<uint8_t>(next(4) == 0 ? 0x80 + 35 + next(40) : next(128));
    info.Transpose[1] = static_cast<int16_t>(next(3) == 0 ? 7 : 0);
    info.VolShift[0] = static_cast<int16_t>(next(20));
  }
  ChooseChannels(t, StartDrumChannel);
}

struct Conversion {
  std::vector<uint8_t> midi;
  int returned = -1;
};

Conversion ConvertImage(const std::vector<uint8_t>& image, const std::string& name,
                        uint32_t seed, const ConvertOptions& options) {
  fixture::WriteFile(name + ".mod", image);
  convfix::Converted c = convfix::ConvertModule(
      name + ".mod", name + ".mid", [seed](SampleTable& t) { Settings(seed, t); }, options);
  EXPECT_EQ(c.moduleOpened, 1);
  return {fixture::ReadFile(name + ".mid"), c.returned};
}

// Plain, player timing, and the guessed conversion's volume following.
std::vector<ConvertOptions> AllTimings() {
  ConvertOptions plain, player, follow;
  player.Timing = ConvertTiming::Player;
  follow.Timing = ConvertTiming::Player;
  follow.FollowVolume = true;
  follow.ChannelVolume = 127;
  return {plain, player, follow};
}

// Every widening of `image` converts to the bytes the image converts to.
void ExpectWideningsSame(const std::vector<uint8_t>& image, uint32_t seed) {
  for (const ConvertOptions& options : AllTimings()) {
    const Conversion four = ConvertImage(image, "four", seed, options);
    ASSERT_EQ(four.returned, 1);
    for (const Widening& w : Widenings) {
      SCOPED_TRACE(TagOf(w) + " from channel " + std::to_string(w.at));
      const std::vector<uint8_t> wide = Widen(image, w);
      ASSERT_FALSE(wide.empty());
      const Conversion got = ConvertImage(wide, "wide", seed, options);
      EXPECT_EQ(got.returned, 1);
      EXPECT_TRUE(got.midi == four.midi) << "sizes " << got.midi.size() << " and " << four.midi.size();
    }
  }
}

class Channels : public ::testing::Test {
 protected:
  fixture::ScratchDir dir_;
};

// A song built in code to meet the cases where channels meet: notes of one
// sample in several channels, bare sample numbers, glides and slides whose
// memories every track shares, breaks, delays and speed changes.
ModuleSpec BusySong() {
  ModuleSpec layout;
  layout.songName = "busy";
  for (int i = 0; i < 4; ++i) {
    SampleSpec s;
    s.name = "s" + std::to_string(i + 1);
    s.lengthWords = static_cast<uint16_t>(i == 3 ? 200 : 3000);
    s.repeatLength = static_cast<uint16_t>(i == 1 ? 400 : 1);
    layout.samples.push_back(s);
  }
  Pattern a, b;
  a.At(0, 0, Note(428, 1)).At(0, 1, Note(320, 2)).At(0, 2, Note(214, 3, 0xC, 0x20));
  a.At(0, 3, Fx(0xF, 0x05));
  a.At(4, 0, Note(0, 2)).At(4, 1, Note(254, 1, 0x3, 0x08)).At(5, 1, Fx(0x3, 0x00));
  a.At(6, 2, Note(0, 0, 0x1, 0x04)).At(8, 3, Note(381, 4, 0x0, 0x37));
  a.At(10, 0, Fx(0x5, 0x02)).At(12, 2, Note(0, 3)).At(14, 3, Fx(0xE, 0xC2));
  a.At(16, 1, Note(428, 0)).At(18, 0, Fx(0xE, 0xE2)).At(20, 3, Note(190, 4, 0xE, 0x93));
  a.At(24, 2, Note(0, 0, 0xA, 0x03)).At(30, 0, Note(339, 1, 0xD, 0x10));
  b.At(0, 1, Fx(0xF, 0x90)).At(2, 0, Note(285, 3, 0x9, 0x10)).At(3, 3, Note(570, 2, 0x2, 0x03));
  b.At(10, 2, Note(428, 1, 0xE, 0xD3)).At(16, 3, Fx(0xB, 0x00));
  layout.patterns = {a, b};
  layout.songLength = 4;
  layout.orders = {0, 1, 0, 1};
  return layout;
}

TEST_F(Channels, ModulesBuiltInCodeConvertAsTheirFourChannels) {
  ExpectWideningsSame(fixture::BuildModule(BusySong()), 1);
  ExpectWideningsSame(fixture::ReadFile(fixture::SourceDir() + "/data/demo.mod"), 2);
}

// The real modules beside the project, when they are there.
TEST_F(Channels, RealModulesConvertAsTheirFourChannels) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(fixture::SourceDir()) / ".." / "shared" / "modules";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no real modules at " << dir;
  uint32_t seed = 10;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".mod") continue;
    const std::vector<uint8_t> image = fixture::ReadFile(entry.path().string());
    if (Widen(image, Widenings[0]).empty()) continue;  // a 15-sample module has no tag to change
    SCOPED_TRACE(entry.path().filename().string());
    ExpectWideningsSame(image, ++seed);
    if (HasFailure()) return;
  }
}

// Eight channels: each sample's track holds the notes struck in every
// channel, every track ends at the song's end, and the tempo track follows
// the F effects of every channel.
TEST_F(Channels, EightChannelsReachTheirTracks) {
  for (const char* tag : {"8CHN", "FLT8"}) {
    SCOPED_TRACE(tag);
    ModuleSpec layout = convfix::OneSample({Pattern()}, 1000);
    layout.tag = tag;
    layout.channels = 8;
    SampleSpec second;
    second.name = "second";
    second.lengthWords = 1000;
    layout.samples.push_back(second);
    Pattern& p = layout.patterns[0];
    p.At(0, 0, Note(428, 1)).At(2, 3, Note(320, 1)).At(4, 5, Note(214, 1)).At(6, 7, Note(428, 1));
    p.At(1, 6, Note(285, 2)).At(3, 4, Note(0, 0, 0xF, 0x96)).At(5, 7, Note(0, 0, 0xF, 0x03));
    // The last row ends the song: a break in the eighth channel.
    p.At(8, 7, Fx(0xD, 0x00));
    if (std::string(tag) == "FLT8") layout.orders = {0};  // 2 x 0: the first pair
    auto r = Convert(layout, nullptr, 1);
    ASSERT_EQ(r.midi.tracks.size(), 32u);
    // Natural lengths at 125 BPM, then 150 (F96), then 250 (F03): the last
    // note sounds on to the song's end.
    EXPECT_EQ(Notes(r.midi.tracks[1]),
              miditext::Lines({"0 on 0 60 64", "96 on 0 65 64", "99 off 0 60 64", "170 off 0 65 64",
                               "192 on 0 72 64", "251 off 0 72 64", "288 on 0 60 64",
                               "432 off 0 60 64"}));
    EXPECT_EQ(Notes(r.midi.tracks[2]), miditext::Lines({"48 on 1 67 64", "114 off 1 67 64"}));
    // F96 sets the tempo, F03 (tempo type 1) a speed and its tempo.
    EXPECT_EQ(Only(r.midi.tracks[0], "tempo"), miditext::Lines({"144 tempo 400000", "240 tempo 240000"}));
    // Nine rows of 48 ticks; the empty slots end at their start.
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(r.midi.tracks[t].endTick, 432u) << "track " << t;
    EXPECT_EQ(r.midi.tracks[3].endTick, 0u);
  }
}

// The largest module read (32 channels, 128 positions of 128 patterns, a
// note and an effect in every cell) converts into a well-formed file
// whose tracks all end at the song's end.
TEST_F(Channels, TheLargestModuleConverts) {
  auto r = Convert(bench::Largest(), [](SampleTable& t) {
    bench::WorstCaseSettings(t);
    ASSERT_LE(ChooseChannels(t, StartDrumChannel), 16);
  });
  EXPECT_EQ(r.returned, 1);
  ASSERT_EQ(r.midi.tracks.size(), 32u);
  // No breaks nor pattern delays: 128 positions of 64 rows of 48 ticks.
  for (const miditext::Track& t : r.midi.tracks) EXPECT_EQ(t.endTick, 128u * 64 * 48);
  size_t notes = 0;
  for (size_t t = 1; t < r.midi.tracks.size(); ++t)
    for (const miditext::Event& e : r.midi.tracks[t].events) notes += (e.status & 0xF0) == 0x90;
  // At least the notes of the cells: every cell of the song strikes one.
  EXPECT_GE(notes, 128u * 64 * 32);
}

}  // namespace
