// The corvane-convert program: the terminal test around BatchConvertMain.
// The console keeps its scripted backend: nothing here draws on the terminal.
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
