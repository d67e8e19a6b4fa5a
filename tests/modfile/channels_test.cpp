// Buffered channels: block boundaries, the end of the file, skips,
// snapshots and the output side.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "modfile/modfile.h"
#include "tests/support/mod_builder.h"

namespace {

using fixture::ReadFile;
using fixture::ScratchDir;
using fixture::WriteFile;

// Byte i of a test file: varied, and never 0, so a 0 always means "no data".
uint8_t At(size_t i) { return static_cast<uint8_t>(1 + (i * 7 + i / 251) % 255); }

// Each value depends on its index alone, so Bytes(512) is a prefix of Bytes(600), and a test can
// hold a whole output file against one call even when its bytes were written in several loops.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = At(i);
  return b;
}

// Counts what has reached the file itself. Bytes still in the channel's or the stream's buffer
// don't show, which is why the output tests call fflush before they ask.
long StreamSize(const std::string& path) { return static_cast<long>(ReadFile(path).size()); }

// The members' order matters: they are destroyed in reverse, so the channel goes before the
// scratch directory declared above it.
class ChannelTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  BufFile chan;
  // Pos equal to Count means the buffer is used up, so the first InByte after this has to fetch a
  // block. A failed ASSERT here ends this helper but not the test that called it.
  void OpenWith(size_t size) {
    WriteFile("in.bin", Bytes(size));
    ASSERT_EQ(OpenIn(chan, "in.bin"), 1);
    EXPECT_EQ(chan.Pos, 512);
    EXPECT_EQ(chan.Count, 512);
  }
};

// The one read brings 0 bytes and leaves Pos and Count at 0. Further calls return 0 without moving
// Pos.
TEST_F(ChannelTest, EmptyFileGivesZerosAfterOneRead) {
  OpenWith(0);
  EXPECT_EQ(InByte(chan), 0);
  EXPECT_EQ(chan.Pos, 0);
  EXPECT_EQ(chan.Count, 0);
  EXPECT_TRUE(ChanEof(chan));
  EXPECT_EQ(InByte(chan), 0);
  EXPECT_EQ(chan.Pos, 0);
}

TEST_F(ChannelTest, ReadsToTheEndAcrossBlockBoundaries) {
  struct Case {
    const char* name;
    size_t size;
    // For 1024 bytes this is still 512: the second block was full, and nothing has yet asked for a
    // byte beyond it.
    uint16_t lastCount;  // Count once every byte has been read
  } cases[] = {
      {"one block exactly", 512, 512},
      {"a block and 88 bytes", 600, 88},
      {"two blocks exactly", 1024, 512},
      {"one byte", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.size);
    for (size_t i = 0; i < c.size; ++i) {
      uint8_t b = InByte(chan);
      // Stops at the first wrong byte, since one slip of position would make nearly all later
      // bytes fail too.
      if (b != At(i)) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
    EXPECT_EQ(chan.Count, c.lastCount);
    // A full block has no place for that 0 within its 512 bytes, so the check covers short blocks
    // alone.
    if (c.lastCount < 512) {
      EXPECT_EQ(chan.Buf[c.lastCount], 0) << "the 0 behind the short block";
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(InByte(chan), 0);
    CloseIn(chan);
    EXPECT_FALSE(chan.Handle);
  }
}

TEST_F(ChannelTest, SkipsByWholeBlocks) {
  struct Case {
    const char* name;
    size_t size;
    size_t readFirst;  // bytes read before the skip
    // 32 bits wide for the last case: after 10 bytes read, 10 + 0xFFFFFFF8 is 2^32 + 2, which
    // would wrap to 2 and land near the start of the file instead of at its end.
    uint32_t skip;
    long next;  // file offset of the next byte, or -1 for the end
  } cases[] = {
      {"1000 from the start", 2000, 0, 1000, 1000},
      {"0 from the start reads a block", 2000, 0, 0, 0},
      {"511 from the start", 2000, 0, 511, 511},
      {"to the block boundary", 2000, 10, 502, 512},
      {"inside the buffer", 2000, 10, 5, 15},
      {"to the last byte", 2000, 0, 1999, 1999},
      {"to the end exactly", 2000, 0, 2000, -1},
      {"past the end", 2000, 0, 3000, -1},
      {"past the end of a short block", 600, 0, 700, -1},
      {"past the end of a file of whole blocks", 1024, 0, 1500, -1},
      {"a count near 2^32 does not wrap", 2000, 10, 0xFFFFFFF8u, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.size);
    for (size_t i = 0; i < c.readFirst; ++i) InByte(chan);
    Inskipp(chan, c.skip);
    if (c.next >= 0) {
      EXPECT_EQ(InByte(chan), At(static_cast<size_t>(c.next)));
      // The second byte shows that the channel reads on from there. After the skip to byte 1999 of
      // 2000 there is none, so 0 is expected.
      EXPECT_EQ(InByte(chan), c.next + 1 < long(c.size) ? At(static_cast<size_t>(c.next + 1)) : 0);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(InByte(chan), 0);
    }
  }
}

TEST_F(ChannelTest, SkipOfThousandLeavesPosAt488) {
  OpenWith(2000);
  Inskipp(chan, 1000);
  // From a used-up buffer, 1000 bytes are one whole block of 512 plus 488 into the next, which is
  // the one now held.
  EXPECT_EQ(chan.Pos, 488);
  EXPECT_EQ(chan.Count, 512);
}

TEST_F(ChannelTest, SnapshotReturnsToTheSameByteWithoutReReading) {
  OpenWith(2000);
  for (int i = 0; i < 10; ++i) InByte(chan);
  FilePlace place = FPos(chan);
  // The offset is the stream's place behind the buffered block, not the place of the next byte,
  // which is 10.
  EXPECT_EQ(place.Offset, 512);
  // Goes on to byte 1010, so the second block has replaced the first in the buffer and the stream
  // stands at 1024. FGoto has to bring back both.
  for (int i = 0; i < 1000; ++i) InByte(chan);
  FGoto(chan, place);
  // The restored buffer serves byte 10, and the next block read goes on at
  // the noted offset.
  for (size_t i = 10; i < 2000; ++i) {
    if (InByte(chan) != At(i)) {
      ADD_FAILURE() << "byte " << i;
      break;
    }
  }
  EXPECT_EQ(InByte(chan), 0);
}

TEST_F(ChannelTest, SnapshotRestoresAfterTheEndWasReached) {
  OpenWith(700);
  FilePlace place = FPos(chan);  // buffer used up, nothing read yet
  Inskipp(chan, 5000);
  EXPECT_TRUE(ChanEof(chan));
  FGoto(chan, place);
  EXPECT_FALSE(ChanEof(chan)) << "the seek clears the end-of-file indicator";
  EXPECT_EQ(InByte(chan), At(0));
}

// ReadAt and ReadSpans read anywhere in the file, from a file stream or a
// memory one, and the channel reads on as if nothing had happened.
TEST_F(ChannelTest, ReadAtLeavesTheChannelAsItWas) {
  const std::vector<uint8_t> file = Bytes(2000);
  WriteFile("in.bin", file);
  // fmemopen takes a writable pointer and reads from this storage, so the copy must live until
  // CloseIn at the end of the round.
  std::vector<uint8_t> memory = file;
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory stream" : "file");
    if (inMemory) {
      chan = BufFile{};
      chan.Handle.reset(fmemopen(memory.data(), memory.size(), "rb"));
      // Sets by hand the state that OpenIn leaves: a used-up buffer, so that the next access reads
      // a block.
      chan.Pos = chan.Count = ChanBlock;
    } else {
      ASSERT_EQ(OpenIn(chan, "in.bin"), 1);
    }
    // Leaves the channel in mid-block, at byte 188 of the second block with the stream at 1024, so
    // a changed Pos, Count or stream offset would show below.
    Inskipp(chan, 700);
    const uint16_t pos = chan.Pos, count = chan.Count;
    const long offset = std::ftell(chan.Handle.get());
    uint8_t bytes[40];
    EXPECT_EQ(ReadAt(chan, 1970, bytes, sizeof bytes), 30u);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(bytes[i], At(1970 + i));
    for (size_t i = 30; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << "past the end";
    EXPECT_EQ(ReadAt(chan, 5000, bytes, sizeof bytes), 0u);
    EXPECT_EQ(bytes[0], 0);
    // Pieces with gaps between them, the last ones past the end.
    uint8_t pieces[4][100];
    FileSpan spans[] = {{10, pieces[0], 5}, {600, pieces[1], 100}, {1990, pieces[2], 20},
                        {3000, pieces[3], 4}};
    ReadSpans(chan, spans, 4);
    // The third span starts at 1990 and asks for 20 bytes, but 10 are left in the file. The rest
    // of its destination must be 0.
    const size_t got[] = {5, 100, 10, 0};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(spans[k].Got, got[k]);
      for (size_t i = 0; i < spans[k].Count; ++i)
        EXPECT_EQ(pieces[k][i], i < got[k] ? At(spans[k].Offset + i) : 0);
    }
    EXPECT_EQ(chan.Pos, pos);
    EXPECT_EQ(chan.Count, count);
    EXPECT_EQ(std::ftell(chan.Handle.get()), offset);
    EXPECT_EQ(InByte(chan), At(700));
    Inskipp(chan, 1000);
    EXPECT_EQ(InByte(chan), At(1701)) << "the next block read starts where it would have";
    CloseIn(chan);
  }
  // Starts non-zero, so the 0 checked below proves that the call cleared the buffer even without a
  // stream to read.
  uint8_t none[4] = {1, 2, 3, 4};
  EXPECT_EQ(ReadAt(chan, 0, none, sizeof none), 0u) << "no handle";
  EXPECT_EQ(none[3], 0);
}

TEST_F(ChannelTest, OpenInFailsForAMissingFileAndClosesTheOldOne) {
  OpenWith(100);
  EXPECT_EQ(OpenIn(chan, "missing.bin"), 0);
  EXPECT_FALSE(chan.Handle);
}

TEST_F(ChannelTest, OutputIsWrittenInBlocksAndBeatleCountsPendingBytes) {
  ASSERT_EQ(OpenOut(chan, "out.bin"), 1);
  EXPECT_EQ(Beatle(chan), 0u);
  for (size_t i = 0; i < 512; ++i) OutByte(chan, At(i));
  // Empties the stream's own buffer, so that a file size of 0 proves the channel itself still
  // holds the 512 bytes.
  std::fflush(chan.Handle.get());
  EXPECT_EQ(StreamSize("out.bin"), 0) << "a full buffer waits for the next byte";
  EXPECT_EQ(chan.Pos, 512);
  EXPECT_EQ(Beatle(chan), 512u);
  for (size_t i = 512; i < 600; ++i) OutByte(chan, At(i));
  std::fflush(chan.Handle.get());
  EXPECT_EQ(StreamSize("out.bin"), 512);
  // 512 bytes written plus 88 pending in the channel.
  EXPECT_EQ(Beatle(chan), 600u);
  EXPECT_EQ(CloseOut(chan), 1);
  EXPECT_FALSE(chan.Handle);
  EXPECT_EQ(ReadFile("out.bin"), Bytes(600));
}

// Unlike OutByte, FlushOut doesn't wait for byte 513. The count stays 512 because the bytes only
// move from pending to written, and the close must not write them again.
TEST_F(ChannelTest, FlushWritesAFullBuffer) {
  ASSERT_EQ(OpenOut(chan, "out.bin"), 1);
  for (size_t i = 0; i < 512; ++i) OutByte(chan, At(i));
  FlushOut(chan);
  EXPECT_EQ(chan.Pos, 0);
  std::fflush(chan.Handle.get());
  EXPECT_EQ(StreamSize("out.bin"), 512);
  EXPECT_EQ(Beatle(chan), 512u);
  EXPECT_EQ(CloseOut(chan), 1);
  EXPECT_EQ(ReadFile("out.bin"), Bytes(512));
}

TEST_F(ChannelTest, OpenOutOnAnOpenChannelWritesTheOldFilesPendingBytes) {
  ASSERT_EQ(OpenOut(chan, "first.bin"), 1);
  for (size_t i = 0; i < 700; ++i) OutByte(chan, At(i));
  ASSERT_EQ(OpenOut(chan, "second.bin"), 1);
  // Read with no fflush before it: OpenOut alone must have written the last 188 bytes and got them
  // out of the old stream.
  EXPECT_EQ(ReadFile("first.bin"), Bytes(700));
  EXPECT_EQ(Beatle(chan), 0u);
  OutByte(chan, 42);
  EXPECT_EQ(CloseOut(chan), 1);
  EXPECT_EQ(ReadFile("second.bin"), std::vector<uint8_t>{42});
}

TEST_F(ChannelTest, OpenOutTruncatesAndFailsWithoutAHandle) {
  WriteFile("out.bin", Bytes(100));
  ASSERT_EQ(OpenOut(chan, "out.bin"), 1);
  EXPECT_EQ(CloseOut(chan), 1);
  EXPECT_EQ(StreamSize("out.bin"), 0);
  EXPECT_EQ(OpenOut(chan, "no-such-folder/out.bin"), 0);
  EXPECT_FALSE(chan.Handle);
}

TEST_F(ChannelTest, CloseOutReportsAFullDisk) {
  if (!fixture::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(OpenOut(chan, "/dev/full"), 1);
  // 100 bytes fit in the channel's buffer, so no write is tried here and the error first appears
  // in CloseOut, which must still release the handle.
  for (size_t i = 0; i < 100; ++i) OutByte(chan, At(i));
  EXPECT_EQ(CloseOut(chan), 0);
  EXPECT_FALSE(chan.Handle);
}

}  // namespace
