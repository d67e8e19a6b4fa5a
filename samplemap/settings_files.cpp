// The two files of the per-sample settings: the binary module settings file
// beside each module and the lookup in the shared text map "corvane.map".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

using samplemap_detail::CompareNames;
using samplemap_detail::LineRead;
using samplemap_detail::MapLine;

namespace {

// MidiInstr, 3 transpositions, add, multiply, divide
constexpr size_t RecordBytes = SettingsRecordBytes;

// The lines of "corvane.map", read once, at the first lookup, and then
// scanned forward from one lookup to the next. Empty lines and lines of
// blanks only (a hand-edited map) are passed over, so they never hide the
// lines after them.
class MapScan {
 public:
  explicit MapScan(std::FILE* file) : file_(file) {}

  // Whether memory ran out before every line was read.
  bool OutOfMemory() const { return outOfMemory_; }

  std::optional<MapLine> Next() {
    if (!read_) ReadAll();
    if (at_ >= lines_.size()) return std::nullopt;
    return lines_[at_++];
  }

  std::optional<MapLine> First() {
    at_ = 0;
    return Next();
  }

 private:
  // A read error, or no memory left, ends the map there.
  void ReadAll() {
    read_ = true;
    std::string text;
    try {
      for (;;) {
        switch (samplemap_detail::ReadTextLine(file_, text, outOfMemory_)) {
          case LineRead::End:
            return;
          case LineRead::Empty:
            continue;
          case LineRead::Line: {
            MapLine line = samplemap_detail::ParseMapLine(text);
            if (line.Fields > 0) lines_.push_back(std::move(line));
            continue;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
    }
  }

  std::FILE* file_;
  bool read_ = false;
  bool outOfMemory_ = false;
  std::vector<MapLine> lines_;
  size_t at_ = 0;  // the next line Next gives
};

// Reading goes on from where the previous lookup stopped, so keys that come
// in sorted order are all found in one pass; a key that sorts before the
// line just read starts again from the top.
void LookUp(MapScan& scan, SampleInfo& info) {
  std::string key = SimplifyName(info.Name);
  std::optional<MapLine> line = scan.Next();
  if (!line || CompareNames(line->Name, key) > 0) {
    line = scan.First();
    if (!line) return;
  }
  while (CompareNames(line->Name, key) < 0) {
    line = scan.Next();
    if (!line) return;
  }
  // A line cut short before its transpositions says too little to be
  // trusted; the sample keeps what it had.
  if (CompareNames(line->Name, key) != 0 || line->Fields < samplemap_detail::MapLineComplete)
    return;
  info.MidiInstr = line->Instr;
  for (int k = 0; k < 3; ++k) info.Transpose[k] = line->Transpose[k];
  for (int k = 0; k < 3; ++k) info.VolShift[k] = line->VolShift[k];
}

// The permissions a file made with open(..., 0666) would get.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `bytes` as the whole of the file `name` leads to (through symbolic
// links, which stay): a complete new copy beside it, forced to disk, then
// one rename over the old file, so that a full disk or a crash leaves the
// old file whole instead of a short one. The new file keeps the old one's
// permissions and, where allowed, its owner. A file we may not write to is
// left alone, as opening it for writing would have been refused. Something
// other than a file (a device such as /dev/null) is written into as before,
// without waiting for it. Returns false with the reason in plain words.
bool ReplaceFile(const std::string& name, const std::string& bytes, std::string& why) {
  auto fail = [&why](int err) {
    why = std::strerror(err);
    return false;
  };
  const std::string target = samplemap_detail::FollowLinks(name);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);
  if (exists && access(target.c_str(), W_OK) != 0) return fail(errno);
  if (exists && !S_ISREG(old.st_mode)) {
    int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    bool ok = WriteAll(fd, bytes);
    int err = errno;
    close(fd);
    return ok || fail(err);
  }

  std::string temp = target + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  if (exists) {
    fchmod(fd, old.st_mode & 07777);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; ours stays ours.
    }
  } else {
    fchmod(fd, NewFileMode());
  }
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return fail(err);
  }
  return true;
}

}  // namespace

size_t SimplifyNameInto(const char* name, char* out) {
  if (!name) return 0;
  size_t first = 0, end = strnlen(name, SampleNameChars);
  // An "st-xx:" prefix names the disk a sample came from, not the sound.
  if (end > 5 && name[5] == ':' && (name[0] == 's' || name[0] == 'S') &&
      (name[1] == 't' || name[1] == 'T') && name[2] == '-' && name[3] != ':' && name[4] != ':')
    first = 6;
  while (first < end && name[first] == ' ') ++first;
  while (end > first && name[end - 1] == ' ') --end;
  for (size_t i = first; i < end; ++i) {
    const char c = name[i];
    out[i - first] = c == ' ' ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return end - first;
}

std::string SimplifyName(const char* name) {
  char simplified[SampleNameChars];
  return std::string(simplified, SimplifyNameInto(name, simplified));
}

std::optional<std::string> GetLine(std::FILE* file, bool* outOfMemory) {
  std::string text;
  bool noMemory = false;
  LineRead got = samplemap_detail::ReadTextLine(file, text, noMemory);
  if (noMemory && outOfMemory) *outOfMemory = true;
  if (got != LineRead::Line) return std::nullopt;
  return text;
}

namespace {

// Where the file's own name starts in a path: a '.' in a folder name
// ("my.music/") must not count.
size_t NameStart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The name the settings file had before: the module's name cut at its first
// '.', so that "mod.corpses" and "mod.finally" shared "mod.mm".
std::string OldSettingsFileName(const std::string& modFN) {
  size_t dot = modFN.find('.', NameStart(modFN));
  return (dot == std::string::npos ? modFN : modFN.substr(0, dot)) + ".mm";
}

std::string LowerExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// Whether another file of the module's folder had the same old name for its
// settings file, so that the file of that name may hold the other module's
// settings. Settings files, MIDI files and Amiga icons (".info") are no
// modules; a folder that cannot be listed counts as shared.
bool OldNameShared(const std::string& modFN) {
  namespace fs = std::filesystem;
  const std::string folder = modFN.substr(0, NameStart(modFN));
  const std::string own = modFN.substr(NameStart(modFN));
  const std::string oldOwn = OldSettingsFileName(own);
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  if (ec) return true;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name == own) continue;
    const std::string ext = LowerExtension(name);
    if (ext == "mm" || ext == "mid" || ext == "midi" || ext == "info") continue;
    std::error_code kind;
    if (!entry.is_regular_file(kind)) continue;
    if (OldSettingsFileName(name) == oldOwn) return true;
  }
  return false;
}

}  // namespace

std::string ModuleStem(const std::string& modFN) {
  const size_t start = NameStart(modFN), n = modFN.size();
  // ".mod" alone is a name without an extension.
  if (n - start > 4 && LowerExtension(modFN.substr(start)) == "mod" && modFN[n - 4] == '.')
    return modFN.substr(0, n - 4);
  return modFN;
}

std::string SettingsFileName(const std::string& modFN) { return ModuleStem(modFN) + ".mm"; }

std::string SettingsBytes(const SampleTable& samples) {
  std::string bytes;
  for (int i = 0; i < UsedEntries(samples); ++i) {
    const SampleInfo& info = samples.Info[i];
    bytes += static_cast<char>(info.MidiInstr);
    for (int16_t t : info.Transpose) bytes += static_cast<char>(static_cast<uint8_t>(t));
    for (int16_t v : info.VolShift) bytes += static_cast<char>(static_cast<uint8_t>(v));
  }
  return bytes;
}

void LoadSettings(SampleTable& samples, const std::string& modFN, BufFile& mod,
                  const SongHead& head, SettingsRead* read) {
  const int count = UsedEntries(samples);
  SettingsRead result;
  result.Expected = RecordBytes * static_cast<uint64_t>(count);
  BufFile chan;
  std::string file = SettingsFileName(modFN);
  bool opened = OpenIn(chan, file);
  if (!opened) {
    const std::string old = OldSettingsFileName(modFN);
    if (old != file && OpenIn(chan, old)) {
      opened = !OldNameShared(modFN);
      if (opened) {
        file = old;
        result.OldName = true;
      } else {
        CloseIn(chan);
      }
    }
  }
  if (opened) {
    struct stat st {};
    if (fstat(fileno(chan.Handle.get()), &st) == 0) result.Bytes = static_cast<uint64_t>(st.st_size);
    result.File = file;
    for (int i = 0; i < count; ++i) {
      SampleInfo& info = samples.Info[i];
      uint8_t record[RecordBytes];
      for (uint8_t& b : record) b = InByte(chan);  // a short file reads as 0
      info.MidiInstr = record[0];
      for (int k = 0; k < 3; ++k) info.Transpose[k] = static_cast<int8_t>(record[1 + k]);
      for (int k = 0; k < 3; ++k) info.VolShift[k] = static_cast<int8_t>(record[4 + k]);
    }
    CloseIn(chan);
  } else {
    ScanSamples(mod, head, samples);
  }
  if (read) *read = result;
}

MapLookup ApplyMap(SampleTable& samples, std::string* why) {
  FileHandle map = OpenFileIn("corvane.map", "r", why);
  if (!map) return errno == ENOENT ? MapLookup::NoMap : MapLookup::Unreadable;
  MapScan scan(map.get());
  const int count = UsedEntries(samples);
  for (int i = 0; i < count; ++i)
    if (samples.Info[i].Length != 0) LookUp(scan, samples.Info[i]);
  return scan.OutOfMemory() ? MapLookup::OutOfMemory : MapLookup::Done;
}

int SaveDefaults(const SampleTable& samples, const std::string& modFN, std::string* why) {
  std::string reason;
  if (ReplaceFile(SettingsFileName(modFN), SettingsBytes(samples), reason)) return 1;
  if (why) *why = reason;
  return 0;
}
