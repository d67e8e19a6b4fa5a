// corvane-convert writes each MIDI file whole: a stop signal, a full disk or
// another process writing the same name never leaves part of a file, a
// temporary file, or a file replaced without --force.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "shell/batch.h"
#include "tests/batch/batch_run.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using batchtest::Batch;
using batchtest::BatchRun;
using fixture::FileExists;
using fixture::ReadFile;
using fixture::WriteFile;
using fixture::WriteText;

// The names in the current folder that are none of these.
std::vector<std::string> OtherFiles(const std::vector<std::string>& known) {
  std::vector<std::string> other;
  for (const auto& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) other.push_back(name);
  }
  return other;
}

// Whether a temporary file of the MIDI file `name` is in the current folder.
bool TempExists(const std::string& name) {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("." + name + ".", 0) == 0) return true;
  return false;
}

// The batch tool in a child process of its own, held at its first progress
// line: its standard error is a pipe that is full already, so the line
// waits, in the middle of the conversion, until the parent reads the pipe.
struct HeldBatch {
  pid_t pid = -1;
  int err = -1;  // the pipe's reading end

  // Reads the pipe to its end (the child's exit) and returns what came
  // after the filling.
  std::string Drain() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) != 0)
      if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(err);
    return text.substr(text.find_first_not_of('#') == std::string::npos
                           ? text.size()
                           : text.find_first_not_of('#'));
  }

  // The child's exit status, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
};

HeldBatch StartHeld(std::vector<std::string> args) {
  HeldBatch held;
  int fds[2];
  if (pipe(fds) != 0) return held;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filling(4096, '#');
  while (write(fds[1], filling.data(), filling.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  std::fflush(nullptr);
  held.pid = fork();
  if (held.pid == 0) {
    close(fds[0]);
    alarm(30);
    args.insert(args.begin(), "corvane-convert");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* err = fdopen(fds[1], "w");
    int status = BatchConvertMain(static_cast<int>(args.size()), argv.data(), std::tmpfile(), err,
                                  /*progress=*/true);
    std::fflush(err);
    _exit(status);
  }
  close(fds[1]);
  held.err = fds[0];
  return held;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return false;
}

class WholeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ConUseScript();
    WriteText("corvane.map", "");
    shelltest::WriteSong("a.mod");
    BatchRun r = Batch({"-o", "good.mid", "a.mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    good_ = ReadFile("good.mid");
  }
  fixture::ScratchDir dir_;
  std::vector<uint8_t> good_;  // the module's MIDI file, whole
};

// A stop signal in the middle of a conversion leaves the old file, or none,
// and no temporary file; the program ends by that signal.
TEST_F(WholeFiles, AStopSignalLeavesTheOldFileOrNone) {
  const std::vector<uint8_t> older = {'M', 'T', 'h', 'd', 1, 2, 3};  // an older file of that name
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (before ? ", an older file" : ", no file"));
      fs::remove("out.mid");
      if (before) WriteFile("out.mid", older);
      HeldBatch held = StartHeld({"--force", "-o", "out.mid", "a.mod"});
      ASSERT_GT(held.pid, 0);
      ASSERT_TRUE(WaitFor([] { return TempExists("out.mid"); })) << "no conversion under way";
      kill(held.pid, sig);
      EXPECT_EQ(held.Wait(), 128 + sig);
      close(held.err);
      EXPECT_FALSE(TempExists("out.mid"));
      if (before)
        EXPECT_EQ(ReadFile("out.mid"), older);
      else
        EXPECT_FALSE(FileExists("out.mid"));
    }
  }
}

// The last step never replaces a file that appeared meanwhile: three
// processes converting into one new name at the same moment give one whole
// file, and the other two say so, naming it, with status 1. With --force
// too: it replaces only the file that was there when the conversion began.
TEST_F(WholeFiles, ThreeProcessesWritingOneNameGiveOneWholeFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {"without --force", {"-o", "out.mid", "a.mod"},
       "corvane-convert: out.mid: You have chosen a file which already exists (it appeared while "
       "the module was converted; --force overwrites it)\n"},
      {"with --force", {"--force", "-o", "out.mid", "a.mod"},
       "corvane-convert: out.mid: was written by another program while the module was converted, "
       "and is kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out.mid");
    std::vector<HeldBatch> held;
    for (int i = 0; i < 3; ++i) held.push_back(StartHeld(c.args));
    // All three are past their look for an existing file, each with its
    // temporary file.
    ASSERT_TRUE(WaitFor([] {
      int temps = 0;
      for (const auto& e : fs::directory_iterator("."))
        temps += e.path().filename().string().rfind(".out.mid.", 0) == 0;
      return temps == 3;
    }));
    std::vector<std::string> said;
    std::vector<int> statuses;
    for (HeldBatch& h : held) {
      said.push_back(h.Drain());
      statuses.push_back(h.Wait());
    }
    int converted = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(i);
      if (statuses[i] == 0) {
        ++converted;
        continue;
      }
      EXPECT_EQ(statuses[i], 1);
      EXPECT_NE(said[i].find(c.line), std::string::npos) << said[i];
    }
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(ReadFile("out.mid"), good_);
    EXPECT_EQ(OtherFiles({"a.mod", "corvane.map", "good.mid", "out.mid"}),
              std::vector<std::string>{});
  }
}

// A conversion that fails on a full disk leaves what was there: the good
// older file with --force, no file at all without one, and never a
// temporary file.
TEST_F(WholeFiles, AFullDiskKeepsTheOlderFile) {
  struct Case {
    const char* name;
    bool older;
  } cases[] = {{"no older file", false}, {"an older file, --force", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out.mid");
    if (c.older) fs::copy_file("good.mid", "out.mid");
    BatchRun r;
    {
      fixture::FileSizeLimit full(300);  // room for the messages, not for the song
      r = Batch({"--force", "-o", "out.mid", "a.mod"});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "corvane-convert: out.mid: The MIDI file could not be written completely, perhaps "
              "because the disk is full.\n");
    if (c.older)
      EXPECT_EQ(ReadFile("out.mid"), good_);
    else
      EXPECT_FALSE(FileExists("out.mid"));
    EXPECT_FALSE(TempExists("out.mid"));
  }
}

// A replaced file keeps its permissions; a new one gets those the umask
// leaves, as a file the program created itself always did.
TEST_F(WholeFiles, PermissionsOfANewAndOfAReplacedFile) {
  mode_t mask = umask(022);
  fs::remove("out.mid");
  ASSERT_EQ(Batch({"-o", "out.mid", "a.mod"}).status, 0);
  EXPECT_EQ(fs::status("out.mid").permissions(), fs::perms(0644));
  chmod("out.mid", 0600);
  ASSERT_EQ(Batch({"--force", "-o", "out.mid", "a.mod"}).status, 0);
  EXPECT_EQ(fs::status("out.mid").permissions(), fs::perms(0600));
  // Through a link, the file it leads to is replaced and the link stays.
  fs::create_symlink("out.mid", "link.mid");
  ASSERT_EQ(Batch({"--force", "-o", "link.mid", "a.mod"}).status, 0);
  EXPECT_TRUE(fs::is_symlink("link.mid"));
  EXPECT_EQ(ReadFile("out.mid"), good_);
  umask(mask);
}

}  // namespace
