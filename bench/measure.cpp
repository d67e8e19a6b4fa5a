// Runs one command and prints what it cost: processor time (user + system)
// and wall time in microseconds, peak memory (maxrss) in KiB and its exit
// status, on one line. The benchmark starts the processes it compares
// through this small program, and not itself: a process started from a
// large one is charged that one's peak memory until it has started.
//
//   corvane_bench_measure DIR PROGRAM [ARG...]   (PROGRAM runs in DIR,
//                                                  its output thrown away)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long Micros(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long NowMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: corvane_bench_measure DIR PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const long long start = NowMicros();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(argv[1]) != 0 || null < 0) _exit(127);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const long long wall = NowMicros() - start;
  std::printf("%lld %lld %ld %d\n", Micros(usage.ru_utime) + Micros(usage.ru_stime), wall,
              usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
