// Buffered byte channels: every byte of the module and of the MIDI file goes
// through a 512-byte block buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "modfile/modfile.h"

namespace {

// Fills the buffer with the next block. A short block (end of file or a read
// error) gets a 0 stored behind its last byte, which InByte relies on when
// Inskipp left Pos past Count.
void ReadBlock(BufFile& chan) {
  size_t got = std::fread(chan.Buf.data(), 1, ChanBlock, chan.Handle.get());
  chan.Count = static_cast<uint16_t>(got);
  if (got < ChanBlock) chan.Buf[got] = 0;
  chan.Pos = 0;
}

void WriteBlock(BufFile& chan, size_t n) {
  if (n == 0) return;
  if (std::fwrite(chan.Buf.data(), 1, n, chan.Handle.get()) != n) chan.WriteFailed = true;
}

// Why a file of this kind is no file of data to read or write; none for a
// plain file or a folder.
const char* NotAFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "Is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "Is a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Is a device, not a file";
  return nullptr;
}

int Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return 0;
}

}  // namespace

int OpenOut(BufFile& chan, const std::string& name, std::string* why) {
  if (chan.Handle) CloseOut(chan);
  chan.Pos = 0;
  chan.WriteFailed = false;
  // Opened as "wb" would open it, but without waiting: "wb" holds the
  // program at a FIFO until something reads it. A FIFO or a socket is
  // refused whether or not something reads it, so that the answer does not
  // hang on another program; a device such as /dev/null is written as
  // before.
  int fd =
      open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  int err = errno;
  struct stat st {};
  bool statted = fd >= 0 ? fstat(fd, &st) == 0 : stat(name.c_str(), &st) == 0;
  if (statted && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    if (fd >= 0) close(fd);
    return Fail(why, NotAFile(st.st_mode));
  }
  if (fd < 0) return Fail(why, std::strerror(err));
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    err = errno;
    close(fd);
    return Fail(why, std::strerror(err));
  }
  chan.Handle.reset(f);
  return 1;
}

void OutByte(BufFile& chan, uint8_t byte) {
  if (chan.Pos == ChanBlock) {
    WriteBlock(chan, ChanBlock);
    chan.Pos = 0;
  }
  chan.Buf[chan.Pos++] = byte;
}

void OutBytes(BufFile& chan, const uint8_t* bytes, size_t count) {
  if (count <= size_t(ChanBlock - chan.Pos)) {
    if (count != 0) std::memcpy(chan.Buf.data() + chan.Pos, bytes, count);
    chan.Pos = static_cast<uint16_t>(chan.Pos + count);
    return;
  }
  WriteBlock(chan, chan.Pos);
  chan.Pos = 0;
  if (std::fwrite(bytes, 1, count, chan.Handle.get()) != count) chan.WriteFailed = true;
}

void FlushOut(BufFile& chan) {
  if (chan.Pos > 0) WriteBlock(chan, chan.Pos);
  chan.Pos = 0;
}

int CloseOut(BufFile& chan) {
  if (!chan.Handle) return 0;
  FlushOut(chan);
  // fclose reports the failures that the stream's own buffer still held.
  if (std::fclose(chan.Handle.release()) != 0) chan.WriteFailed = true;
  return chan.WriteFailed ? 0 : 1;
}

uint32_t Beatle(BufFile& chan) {
  long at = std::ftell(chan.Handle.get());
  return static_cast<uint32_t>(at < 0 ? 0 : at) + chan.Pos;
}

int RestartOut(BufFile& chan) {
  if (!chan.Handle) return 0;
  chan.Pos = 0;
  chan.WriteFailed = false;
  std::FILE* f = chan.Handle.get();
  std::fflush(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
  return ftruncate(fileno(f), 0) == 0 ? 1 : 0;
}

FileHandle OpenFileIn(const std::string& name, const char* mode, std::string* why) {
  auto fail = [why](int err, const char* reason) {
    if (why) *why = reason ? reason : std::strerror(err);
    errno = err;
    return FileHandle();
  };
  // Opened without waiting, so that a FIFO without a writer or a terminal
  // cannot hold the program; only a file of data is read.
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errno, nullptr);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, nullptr);
    if (const char* kind = NotAFile(st.st_mode)) return fail(EINVAL, kind);
    return fail(err, nullptr);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, mode);
  if (!f) {
    int err = errno;
    close(fd);
    return fail(err, nullptr);
  }
  return FileHandle(f);
}

int OpenIn(BufFile& chan, const std::string& name, std::string* why) {
  if (chan.Handle) CloseIn(chan);
  chan.Count = ChanBlock;
  chan.Pos = ChanBlock;
  chan.Handle = OpenFileIn(name, "rb", why);
  return chan.Handle ? 1 : 0;
}

uint8_t InByte(BufFile& chan) {
  if (!chan.Handle) return 0;
  if (chan.Pos == ChanBlock && !std::feof(chan.Handle.get())) ReadBlock(chan);
  if (chan.Pos < chan.Count) return chan.Buf[chan.Pos++];
  return 0;
}

void Inskipp(BufFile& chan, uint32_t n) {
  if (!chan.Handle) return;
  // Counted in 64 bits: a count near 2^32 must not wrap round to a short skip.
  uint64_t t = uint64_t(chan.Pos) + n;
  while (t >= ChanBlock && !std::feof(chan.Handle.get())) {
    ReadBlock(chan);
    t -= ChanBlock;
  }
  // A skip that ran into the end of the file leaves the channel at its end:
  // Pos past Count, or 512 with the indicator set, makes InByte return 0.
  // Pos is 16 bits, so a count still 512 or more is held as 512.
  chan.Pos = static_cast<uint16_t>(t >= ChanBlock ? ChanBlock : t);
}

void CloseIn(BufFile& chan) { chan.Handle.reset(); }

FilePlace FPos(BufFile& chan) {
  FilePlace place;
  place.Chan.Handle = chan.Handle.get();
  place.Chan.Buf = chan.Buf;
  place.Chan.Pos = chan.Pos;
  place.Chan.Count = chan.Count;
  long at = std::ftell(chan.Handle.get());
  place.Offset = static_cast<int32_t>(at < 0 ? 0 : at);
  return place;
}

void FGoto(BufFile& chan, const FilePlace& place) {
  std::fseek(chan.Handle.get(), place.Offset, SEEK_SET);
  chan.Buf = place.Chan.Buf;
  chan.Pos = place.Chan.Pos;
  chan.Count = place.Chan.Count;
}

bool ChanEof(BufFile& chan) { return chan.Handle && std::feof(chan.Handle.get()); }

size_t ReadAt(BufFile& chan, uint32_t offset, uint8_t* out, size_t count) {
  size_t got = 0;
  std::FILE* f = chan.Handle.get();
  const int fd = f ? fileno(f) : -1;
  if (fd >= 0) {
    while (got < count) {
      ssize_t n = pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
      if (n > 0)
        got += static_cast<size_t>(n);
      else if (!(n < 0 && errno == EINTR))
        break;
    }
  } else if (f) {
    long saved = std::ftell(f);
    if (saved >= 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0)
      got = std::fread(out, 1, count, f);
    if (saved >= 0) std::fseek(f, saved, SEEK_SET);
  }
  std::fill(out + got, out + count, uint8_t{0});
  return got;
}

void ReadSpans(BufFile& chan, FileSpan* spans, size_t count) {
  std::FILE* f = chan.Handle.get();
  const int fd = f ? fileno(f) : -1;
  if (fd < 0 || count == 0) {
    for (size_t i = 0; i < count; ++i)
      spans[i].Got = ReadAt(chan, spans[i].Offset, spans[i].Out, spans[i].Count);
    return;
  }
  size_t gapMost = 0;
  for (size_t i = 1; i < count; ++i)
    gapMost = std::max<size_t>(gapMost, spans[i].Offset - (spans[i - 1].Offset + spans[i - 1].Count));
  std::vector<uint8_t> gap(gapMost);
  std::vector<iovec> pieces;
  for (size_t i = 0; i < count; ++i) {
    spans[i].Got = 0;
    if (i > 0) {
      const size_t between = spans[i].Offset - (spans[i - 1].Offset + spans[i - 1].Count);
      if (between > 0) pieces.push_back({gap.data(), between});
    }
    pieces.push_back({spans[i].Out, spans[i].Count});
  }
  // Whatever comes short (the end of the file, or a signal) is asked for
  // again from where it stopped, until the file gives nothing more.
  uint64_t at = spans[0].Offset;
  size_t first = 0;  // the first piece not yet read whole
  for (;;) {
    while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
    if (first == pieces.size()) break;
    const int many = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = preadv(fd, pieces.data() + first, many, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
    for (size_t done = static_cast<size_t>(n); done > 0 && first < pieces.size();) {
      const size_t take = std::min(done, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + take;
      pieces[first].iov_len -= take;
      done -= take;
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  const uint64_t fileEnd = at;
  for (size_t i = 0; i < count; ++i) {
    FileSpan& span = spans[i];
    span.Got = fileEnd <= span.Offset ? 0 : std::min<uint64_t>(span.Count, fileEnd - span.Offset);
    std::fill(span.Out + span.Got, span.Out + span.Count, uint8_t{0});
  }
}
