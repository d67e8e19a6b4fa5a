// Runs parts of a test in child processes: two programs at work at the same
// moment; a part that might hang (a FIFO opened by mistake), which an alarm
// then ends instead of holding the suite; a part that needs file
// permissions to count, run without root's power to pass over them.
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
#include <vector>

namespace fixture {

enum class Privileges { Keep, DropRoot };

// Runs each body in a forked child of its own, all of them starting at the
// same moment, and waits for them all. Failures inside a child are printed
// by GoogleTest there and make the child exit with status 1; a child still
// running after `seconds` is ended by SIGALRM. With DropRoot a child of
// root becomes the user "nobody" (65534) first, after opening the current
// folder to it. Returns "" when every child passed, else what went wrong,
// for EXPECT_EQ(..., "").
inline std::string RunInChildren(const std::vector<std::function<void()>>& bodies,
                                 Privileges privileges = Privileges::Keep, unsigned seconds = 30) {
  int start[2];
  if (pipe(start) != 0) return "pipe failed";
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (const std::function<void()>& body : bodies) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      close(start[1]);
      alarm(seconds);
      char go;
      while (read(start[0], &go, 1) < 0) {
      }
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
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // the children's read returns: they all start now
  std::string problems;
  if (children.size() != bodies.size()) problems = "fork failed; ";
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status))
      problems += WTERMSIG(status) == SIGALRM
                      ? "a child did not end within " + std::to_string(seconds) + " s; "
                      : "a child ended by signal " + std::to_string(WTERMSIG(status)) + "; ";
    else if (WEXITSTATUS(status) != 0)
      problems += "a child failed (status " + std::to_string(WEXITSTATUS(status)) + "); ";
  }
  return problems;
}

// One body in a child process, as RunInChildren runs it.
inline std::string RunInChild(const std::function<void()>& body,
                              Privileges privileges = Privileges::Keep, unsigned seconds = 30) {
  return RunInChildren({body}, privileges, seconds);
}

}  // namespace fixture
