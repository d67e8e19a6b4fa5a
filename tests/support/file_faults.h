// A full disk made in the test process itself: no mount and no privileges.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace fixture {

// While it lives, no file of this process can grow past `bytes`: a write
// beyond fails (EFBIG, "File too large") the way one on a full disk fails
// (ENOSPC), while the files below the limit can still be written. SIGXFSZ,
// which such a write raises, is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

}  // namespace fixture
