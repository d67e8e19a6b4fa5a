// The writing primitives: variable-length quantities, the header chunk, the
// opening of the tempo track and the patching of track lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midiconv/midiconv.h"
#include "tests/support/mod_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `write` on a fresh output channel and returns what reached the file.
template <typename F>
Bytes Written(F write) {
  BufFile out;
  EXPECT_EQ(OpenOut(out, "out.bin"), 1);
  write(out);
  CloseOut(out);
  return fixture::ReadFile("out.bin");
}

TEST(WriteVLQ, WritesStandardFormAndCountsBytes) {
  fixture::ScratchDir dir;
  struct Case {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {2973, {0x97, 0x1D}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int count = -1;
    Bytes got = Written([&](BufFile& out) { count = WriteVLQ(out, c.value); });
    EXPECT_EQ(got, c.bytes);
    EXPECT_EQ(count, static_cast<int>(c.bytes.size()));
  }
}

TEST(WriteHeader, CountsTheTempoTrackAndOnePerSample) {
  fixture::ScratchDir dir;
  EXPECT_EQ(Written([](BufFile& out) { WriteHeader(out, 15); }),
            (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0x00, 0x10, 0x00, 0xC0}));
  EXPECT_EQ(Written([](BufFile& out) { WriteHeader(out, 31); }),
            (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0x00, 0x20, 0x00, 0xC0}));
}

TEST(Trk0Info, WritesNoticeSignaturesAndSongName) {
  fixture::ScratchDir dir;
  int count = -1;
  Bytes got = Written([&](BufFile& out) { count = Trk0Info(out, ""); });
  EXPECT_EQ(count, 64);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x00, 0xFF, 0x02, 42}));
  std::string notice(got.begin() + 4, got.begin() + 46);
  EXPECT_NE(notice.find("2026"), std::string::npos) << notice;
  EXPECT_NE(notice.find("CORVANE"), std::string::npos) << notice;
  EXPECT_EQ(Bytes(got.begin() + 46, got.end()),
            (Bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0x00,
                   0x00, 0x00, 0xFF, 0x03, 0x00}));

  // A full 20-character name; a buffer without a terminator inside its 20
  // characters is not read past them.
  char name[21] = "ABCDEFGHIJKLMNOPQRST";
  got = Written([&](BufFile& out) { count = Trk0Info(out, name); });
  EXPECT_EQ(count, 84);
  ASSERT_EQ(got.size(), 84u);
  EXPECT_EQ(got[63], 20);
  EXPECT_EQ(std::string(got.begin() + 64, got.end()), "ABCDEFGHIJKLMNOPQRST");
}

TEST(WriteLog, PatchesEveryLengthAndReturnsToTheEnd) {
  fixture::ScratchDir dir;
  ASSERT_EQ(PosI, 0);
  BufFile out;
  ASSERT_EQ(OpenOut(out, "out.bin"), 1);
  // Two chunks with placeholders, the second beyond the first block.
  for (int i = 0; i < 4; ++i) OutByte(out, 0);
  uint32_t first = 0;
  for (int i = 0; i < 600; ++i) OutByte(out, 0x55);
  uint32_t second = Beatle(out);
  EXPECT_EQ(second, 604u);
  for (int i = 0; i < 4; ++i) OutByte(out, 0);
  for (int i = 0; i < 10; ++i) OutByte(out, 0x66);
  AddToLog(first, 0x01020304);
  AddToLog(second, 10);
  EXPECT_EQ(PosI, 4);
  FlushOut(out);
  WriteLog(out.Handle.get());
  EXPECT_EQ(PosI, 0);
  EXPECT_EQ(Beatle(out), 618u);  // back at the end of the data
  OutByte(out, 0x77);
  CloseOut(out);

  Bytes got = fixture::ReadFile("out.bin");
  ASSERT_EQ(got.size(), 619u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(got.begin() + 604, got.begin() + 608), (Bytes{0, 0, 0, 10}));
  EXPECT_EQ(got[4], 0x55);
  EXPECT_EQ(got[618], 0x77);
}

}  // namespace
