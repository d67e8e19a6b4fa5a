// Runs corvane-convert in the test's process and collects what it says.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shell/batch.h"

namespace batchtest {

struct BatchRun {
  int status = -1;
  std::string out, err;
};

inline std::string Drain(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// corvane-convert with these arguments; `tty` as if standard error were a
// terminal.
inline BatchRun Batch(std::vector<std::string> args, bool tty = false) {
  args.insert(args.begin(), "corvane-convert");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  BatchRun r;
  r.status = BatchConvertMain(static_cast<int>(args.size()), argv.data(), out, err, tty);
  r.out = Drain(out);
  r.err = Drain(err);
  return r;
}

}  // namespace batchtest
