// Runs part of a test in a child process: a part that might hang (a FIFO
// opened by mistake) is ended by an alarm instead of holding the suite, and
// a part that needs file permissions to count runs without root's power to
// pass over them.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

namespace fixture {

enum class Privileges { Keep, DropRoot };

// Runs `body` in a forked child and waits for it. Failures inside the child
// are printed by GoogleTest there and make the child exit with status 1; a
// child that is still running after `seconds` is ended by SIGALRM. With
// DropRoot a child of root becomes the user "nobody" (65534) first, after
// opening the current folder to it. Returns "" when the child passed, else
// what went wrong, for EXPECT_EQ(..., "").
inline std::string RunInChild(const std::function<void()>& body,
                              Privileges privileges = Privileges::Keep, unsigned seconds = 20) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    alarm(seconds);
    if (privileges == Privileges::DropRoot && getuid() == 0) {
      if (chmod(".", 0777) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0) {
        std::fputs("cannot become the user nobody\n", stderr);
        _exit(3);
      }
    }
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGALRM
               ? "the child did not end within " + std::to_string(seconds) + " s"
               : "the child ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == 0) return "";
  return "the child failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace fixture
