// The raw MIDI reader that the tests' decoders and the fuzz targets' check
// share: what it takes and what it refuses, on events made here.
#include "tests/support/midi_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/midi_check.h"

namespace {

// Each case hands the reader one event, from offset 0 with the whole vector as its limit. The
// fault text must match exactly, so rewording a message in the reader breaks this table.
TEST(MidiChunks, ReadEvent) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string fault;  // "" when read
    uint32_t delta, dataLength;
  } cases[] = {
      {"note-on after a two-byte delta", {0x81, 0x00, 0x90, 60, 100}, "", 128, 2},
      {"program change: one data byte", {0x00, 0xC3, 5}, "", 0, 1},
      {"a meta length of two bytes", {0x00, 0xFF, 0x01, 0x80, 0x01, 'a'}, "", 0, 1},
      {"running status", {0x00, 60, 100}, "data byte where a status belongs", 0, 0},
      {"a delta of five bytes", {0x81, 0x81, 0x81, 0x81, 0x00, 0x90}, "bad delta time", 0, 0},
      {"a delta at the end", {0x81}, "bad delta time", 0, 0},
      {"nothing after the delta", {0x05}, "delta without an event", 0, 0},
      {"a data byte of 8 bits", {0x00, 0x90, 60, 200}, "data byte above 127", 0, 0},
      {"a channel event cut short", {0x00, 0x90, 60}, "channel event cut short", 0, 0},
      {"a meta event past the end",
       {0x00, 0xFF, 0x03, 0x05, 'a'},
       "meta length past the end",
       0,
       0},
      {"a system exclusive event", {0x00, 0xF0, 0x01, 0xF7}, "a system event", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t p = 0;
    midichunks::RawEvent e;
    EXPECT_EQ(midichunks::ReadEvent(c.bytes, p, c.bytes.size(), e), c.fault);
    // A refused event is judged by its fault alone; the zeros in those rows are fillers, not
    // expected values.
    if (!c.fault.empty()) continue;
    // The position must end just behind the event. The meta length 0x80 0x01 means 0 x 128 + 1 =
    // 1, so that case ends after its single 'a'.
    EXPECT_EQ(p, c.bytes.size());
    EXPECT_EQ(e.Delta, c.delta);
    EXPECT_EQ(e.DataLength, c.dataLength);
  }
}

// A file of a tempo track and one sample track holding `events`.
std::vector<uint8_t> File(const std::vector<uint8_t>& events) {
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 192};
  auto track = [&f](std::vector<uint8_t> body) {
    // Counts the body alone, including its end-of-track event but not the 8 bytes of the chunk
    // head.
    const uint32_t n = static_cast<uint32_t>(body.size());
    f.insert(f.end(),
             {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    f.insert(f.end(), body.begin(), body.end());
  };
  // The tempo track ends at tick 0x60 = 96, where the accepted case below switches its note off.
  track({0x60, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> body = events;
  // Delta 0 puts the end of track on the tick of the last event, so a case's own deltas decide how
  // long its track is.
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  track(body);
  return f;
}

TEST(MidiCheck, WalksTheChunksThroughTheSharedReader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> events;  // of the sample track, before its end
    bool ok;
  } cases[] = {
      {"a note switched off at the tempo track's end",
       {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 100},
       true},
      {"running status", {0x00, 0x90, 60, 100, 0x60, 60, 0}, false},
      {"a note never switched off", {0x60, 0x90, 60, 100}, false},
      {"a second channel", {0x00, 0x90, 60, 100, 0x60, 0x81, 60, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const midicheck::Result r = midicheck::CheckAny(File(c.events));
    // Only the verdict is compared; the problem text is printed when it differs.
    EXPECT_EQ(r.ok(), c.ok) << r.problem;
  }
}

}  // namespace
