// Opens modules built in code on the module channel, in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "modfile/modfile.h"
#include "tests/support/mod_builder.h"

class ModuleFileTest : public ::testing::Test {
 protected:
  fixture::ScratchDir dir;
  BufFile mod;  // the module channel
  char songName[SongNameChars + 1] = {};
  SampleTable table;
  SongHead head;

  void TearDown() override { CloseIn(mod); }

  // Writes the bytes as a file and opens it on `mod`; nothing read yet.
  void Open(const std::vector<uint8_t>& bytes) {
    fixture::WriteFile("song.mod", bytes);
    ASSERT_EQ(OpenIn(mod, "song.mod"), 1);
  }
  // Opens the module and reads its headers.
  int OpenAndRead(const std::vector<uint8_t>& bytes) {
    Open(bytes);
    return ReadModSpecs(mod, songName, table, head);
  }
  // The file offset of the channel's next byte.
  long ChannelOffset() {
    long at = std::ftell(mod.Handle.get());
    return at - (mod.Count - mod.Pos);
  }
};
