// The song's duration as a player plays it, for the tests that compare a
// MIDI file's length with it: loads each module named on the command line
// with libopenmpt and prints its duration in seconds, one line each. Exit
// status 1 when a module could not be loaded (its line then says so).
#include <libopenmpt/libopenmpt.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      std::ifstream file(argv[i], std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      openmpt::module module(bytes);
      std::printf("%.6f\n", module.get_duration_seconds());
    } catch (const std::exception&) {
      std::printf("cannot load %s\n", argv[i]);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
