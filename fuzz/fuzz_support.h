// What the fuzz targets share: a private working folder, small file helpers
// and the way a violated property stops the run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"

namespace fuzzsup {

// A violated property is a finding: say what and abort, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "PROPERTY VIOLATED: %s\n", what.c_str());
  std::abort();
}

inline void Require(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Changes once into a fresh folder of its own (on a memory file system when
// there is one: the map merge syncs its copy to disk on every save) and
// stays there for the whole run. The folder is removed at exit.
inline void EnterWorkDir() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  static std::string dir = std::string(base) + "/corvane-fuzz-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) Fail("no working folder");
  std::atexit([] {
    if (chdir("/") == 0) std::system(("rm -rf '" + dir + "'").c_str());
  });
  // The console starts with an empty script; boxes that wait for a key must
  // find one, so the targets queue what they need.
  ConUseScript();
}

inline void WriteBytes(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) Fail(std::string("cannot write ") + name);
  if (size && std::fwrite(data, 1, size, f) != size) Fail(std::string("short write of ") + name);
  std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const char* name) {
  std::vector<uint8_t> out;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return out;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline bool Exists(const char* name) { return access(name, F_OK) == 0; }

// Reads the input from its end backwards, so that the front of the input
// stays whatever the target uses it for (a module, a file's contents).
// Bytes past the start read as 0.
class TailReader {
 public:
  TailReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  uint8_t Byte() { return left_ ? data_[--left_] : 0; }
  int16_t I16() {
    uint16_t hi = Byte();
    return static_cast<int16_t>(hi << 8 | Byte());
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

}  // namespace fuzzsup
