// Where the data installed with the program are: beside its own folder.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

// The program's own file, links resolved, or empty.
std::string ProgramPath(const char* argv0, const char* selfExe) {
  std::error_code ec;
  if (selfExe && *selfExe) {
    fs::path target = fs::read_symlink(selfExe, ec);
    if (!ec && target.is_absolute()) return target.string();
  }
  if (!argv0 || !*argv0) return {};
  // A name with a slash was run as that path; a bare one came from PATH,
  // the way the shell found it.
  if (std::strchr(argv0, '/')) {
    fs::path found = fs::canonical(argv0, ec);
    return ec ? std::string() : found.string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry stands for the current folder.
    std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    std::string candidate = dir + "/" + argv0;
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) {
      fs::path found = fs::canonical(candidate, ec);
      if (!ec) return found.string();
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string InstalledDataDir(const char* argv0, const char* selfExe) {
  std::string program = ProgramPath(argv0, selfExe);
  if (program.empty()) return {};
  fs::path bin = fs::path(program).parent_path();
  return (bin.parent_path() / "share" / "corvane").string();
}
