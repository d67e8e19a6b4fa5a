// The second whole-process peer of corvane-convert in the benchmark: loads
// each module named on the command line with libopenmpt and asks for its
// duration, as xmp_load does with libxmp; prints the durations' sum. Exit
// status 1 when a module could not be loaded.
#include <libopenmpt/libopenmpt.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  double totalSeconds = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      std::ifstream file(argv[i], std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      openmpt::module module(bytes);
      totalSeconds += module.get_duration_seconds();
    } catch (const std::exception&) {
      std::fprintf(stderr, "openmpt_load: %s: cannot load\n", argv[i]);
      ++failed;
    }
  }
  std::printf("%d modules, %.0f ms\n", argc - 1 - failed, totalSeconds * 1000);
  return failed == 0 ? 0 : 1;
}
