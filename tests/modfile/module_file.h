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
  char songName[21] = {};
  SampleTable table;

  void TearDown() override { CloseIn(ModFile); }

  // Writes the bytes as a file and opens it on ModFile; nothing read yet.
  void Open(const std::vector<uint8_t>& bytes) {
    fixture::WriteFile("song.mod", bytes);
    ASSERT_EQ(OpenIn(ModFile, "song.mod"), 1);
  }
  // Opens the module and reads its headers.
  int OpenAndRead(const std::vector<uint8_t>& bytes) {
    Open(bytes);
    return ReadModSpecs(ModFile, songName, table);
  }
  // The file offset of the channel's next byte.
  long ChannelOffset() {
    long at = std::ftell(ModFile.Handle.get());
    return at - (ModFile.Count - ModFile.Pos);
  }
};
