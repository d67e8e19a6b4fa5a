// The corvane-convert program: the terminal test around BatchConvertMain.
// Nothing here draws: the program holds no screen code at all.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "shell/batch.h"

int main(int argc, char** argv) {
  try {
    return BatchConvertMain(argc, argv, stdout, stderr, isatty(STDERR_FILENO) != 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-convert: %s\n", e.what());
    return BatchFailed;
  }
}
