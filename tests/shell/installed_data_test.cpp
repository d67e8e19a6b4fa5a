// Where the program finds the data installed with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/shell.h"
#include "tests/support/mod_builder.h"

namespace fs = std::filesystem;

namespace {

TEST(InstalledDataDir, BesideTheRunningProgram) {
  // The test program itself stands in for corvane: PREFIX/x/prog -> PREFIX/share/corvane.
  fs::path self = fs::canonical("/proc/self/exe");
  // The expected folder is worked out from the kernel's link alone, so the made-up argv0 must have
  // no influence while that link can be read.
  EXPECT_EQ(InstalledDataDir("whatever"),
            (self.parent_path().parent_path() / "share/corvane").string());
}

TEST(InstalledDataDir, FromArgv0WithoutTheKernelsLink) {
  fixture::ScratchDir dir;
  // Taken after ScratchDir has changed folder, so root is the scratch folder and the relative
  // paths below lie under it.
  const std::string root = fs::current_path().string();
  fs::create_directories("tree/bin");
  fixture::WriteText("tree/bin/corvane", "#!/bin/sh\n");
  chmod("tree/bin/corvane", 0755);
  // Written without a chmod, so it lacks the execute bit that the PATH search has to demand.
  fixture::WriteText("tree/bin/plain", "not a program\n");
  fs::create_directories("links");
  // The target is absolute because a relative one would be resolved from links/, not from the
  // scratch folder.
  fs::create_symlink(root + "/tree/bin/corvane", "links/corvane");
  const std::string expected = root + "/tree/share/corvane";

  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // The real folder comes last, behind a missing one and an empty entry, so a bare name is found
  // only if the search gets past both.
  setenv("PATH", ("/nonexistent::" + root + "/tree/bin").c_str(), 1);
  struct {
    const char* name;
    std::string argv0;
    std::string expected;
  } cases[] = {
      {"a relative path", "tree/bin/corvane", expected},
      {"a link is followed to the program", "links/corvane", expected},
      {"a bare name from PATH", "corvane", expected},
      {"a file in PATH that is no program", "plain", ""},
      {"a name found nowhere", "no-such-program", ""},
      {"a path that leads nowhere", "gone/corvane", ""},
      {"no argv0 at all", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument replaces the kernel's link with one that does not exist, which leaves
    // argv0 as the only clue.
    EXPECT_EQ(InstalledDataDir(c.argv0.c_str(), "no-such-link"), c.expected);
  }
  EXPECT_EQ(InstalledDataDir(nullptr, ""), "");
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
