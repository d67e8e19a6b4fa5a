// Saving one sample's line into the shared map: merged into the sorted
// "corvane.map" through the temporary file "temp.$$$", under the map's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>

#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

using samplemap_detail::CompareNames;
using samplemap_detail::LineRead;

namespace {

constexpr const char* MapName = "corvane.map";
constexpr const char* TempName = "temp.$$$";

// A reader takes any white space for the end of a line's name: a key with a
// tab would be filed under its first part, and one with a line break would
// split its line in two, leaving an unsorted stray line in the map.
// (SimplifyName has already turned every blank into '_'.)
bool KeyFitsTheMap(const std::string& key) {
  return std::none_of(key.begin(), key.end(), samplemap_detail::IsBlank);
}

// Root may write to any file, so the permission bits are checked as well:
// a map that nobody may write to counts as read-only.
bool MapWritable(const std::string& map) {
  struct stat st {};
  if (stat(map.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(map.c_str(), W_OK) == 0;
}

std::chrono::milliseconds LockWait = DefaultMapLockWait;

// Takes the lock on the open map, trying again and again until `deadline`
// rather than waiting without end: a program that holds it (one stopped with
// Ctrl-Z in the middle of its save, say) must not hold this one too. Returns
// 1 when the lock is held, 0 when it could not be had in time, -1 when the
// file system has no locks.
int LockBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    // Short pauses: the other program's save takes a few milliseconds, and
    // one that saves again at once must not keep the lock to itself.
    pause = std::min(pause * 2, std::chrono::milliseconds(8));
    auto nap = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(nap).count())};
    nanosleep(&ts, nullptr);
  }
}

// Opens the map for the merge and takes the lock that every program saving
// into it takes, so that two programs saving at once merge one after the
// other instead of losing one's line. The lock is on the map file itself,
// which the merge replaces: a program that waited for it checks that its
// name still leads to the file it locked, and else starts again on the new
// one. The lock goes with the handle. Returns none, with no lock held and
// `failed` set to NoMap, Unreadable (the reason in `why`), Unwritable or
// Busy, when the map is not there, cannot be read, written or locked in
// time. Only a regular file is read, without waiting for anything else.
FileHandle OpenLockedMap(const std::string& map, MapSave& failed, std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + LockWait;
  for (;;) {
    FileHandle file = OpenFileIn(map, "r", &why);
    if (!file) {
      failed = errno == ENOENT ? MapSave::NoMap : MapSave::Unreadable;
      return nullptr;
    }
    if (!MapWritable(map)) {
      failed = MapSave::Unwritable;
      return nullptr;
    }
    int locked = LockBefore(fileno(file.get()), deadline);
    if (locked == 0) {
      failed = MapSave::Busy;
      return nullptr;
    }
    // A file system without locks leaves the merge as it always was.
    if (locked < 0) return file;
    struct stat held = {}, named = {};
    if (fstat(fileno(file.get()), &held) == 0 && stat(map.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return file;
  }
}

// Creates the temporary file afresh beside the map, with the map's
// permissions. Whatever stood under its name before (a copy left by a
// program that was killed, or a link to some other file) is removed, never
// written through: O_EXCL and O_NOFOLLOW refuse anything that comes back
// under the name meanwhile. Called with the map's lock held, so no other
// program is writing the temporary file.
FileHandle CreateTemp(const std::string& temp, std::FILE* oldMap) {
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return nullptr;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat mapSt {};
  if (fstat(fileno(oldMap), &mapSt) == 0) fchmod(fd, mapSt.st_mode & 07777);
  FileHandle file(fdopen(fd, "w"));
  if (!file) {
    close(fd);
    unlink(temp.c_str());
  }
  return file;
}

// The new copy of the map: the old lines in order with the sample's line at
// its place. Returns false when the copy is not complete, so that it must
// not replace the map; `outOfMemory` tells when that was for want of memory.
bool WriteMergedCopy(std::FILE* oldMap, std::FILE* temp, const std::string& key,
                     const SampleInfo& info, bool& outOfMemory) {
  bool written = false;
  auto writeNew = [&] {
    std::fprintf(temp, "%s %d %d %d %d %d %d %d\n", key.c_str(), info.MidiInstr, info.Transpose[0],
                 info.Transpose[1], info.Transpose[2], info.VolShift[0], info.VolShift[1],
                 info.VolShift[2]);
    written = true;
  };
  std::string line;
  try {
    for (;;) {
      LineRead got = samplemap_detail::ReadTextLine(oldMap, line, outOfMemory);
      if (got == LineRead::End) break;
      // Empty and blank lines carry nothing: they are dropped, and everything
      // after them is copied as usual.
      if (got == LineRead::Empty) continue;
      samplemap_detail::MapLine parsed = samplemap_detail::ParseMapLine(line);
      if (parsed.Fields == 0) continue;
      if (!written) {
        int order = CompareNames(key, parsed.Name);
        if (order == 0) {
          writeNew();
          continue;
        }
        if (order < 0) writeNew();
      }
      // Written whole: a stray NUL byte in a hand-edited line must not cut it.
      std::fwrite(line.data(), 1, line.size(), temp);
      std::fputc('\n', temp);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    return false;
  }
  if (!written) writeNew();
  // The old map must have been read to its end: a read error or no memory
  // for a line would leave the copy short.
  if (std::ferror(oldMap) || !std::feof(oldMap)) return false;
  if (std::fflush(temp) != 0 || std::ferror(temp)) return false;
  fsync(fileno(temp));  // the new map should outlive a crash right after the rename
  return true;
}

}  // namespace

MapSave SaveToMap(const SampleInfo& info, std::string* why) {
  if (info.Length == 0) return MapSave::NoData;
  std::string key = SimplifyName(info.Name);
  if (key.empty()) return MapSave::NoName;
  if (!KeyFitsTheMap(key)) return MapSave::NameNotKept;
  // A map shared through a symbolic link is updated where it lies, with the
  // temporary file beside it, and the link stays.
  const std::string map = samplemap_detail::FollowLinks(MapName);
  const std::string temp = samplemap_detail::FolderOf(map) + TempName;
  MapSave failed = MapSave::Saved;
  std::string reason;
  FileHandle oldMap = OpenLockedMap(map, failed, reason);
  if (!oldMap) {
    if (why) *why = reason;
    return failed;
  }
  FileHandle tempFile = CreateTemp(temp, oldMap.get());
  if (!tempFile) return MapSave::NoTemp;
  bool outOfMemory = false;
  bool complete = WriteMergedCopy(oldMap.get(), tempFile.get(), key, info, outOfMemory);
  if (std::fclose(tempFile.release()) != 0) complete = false;
  // One rename over the old file: at every moment there is a complete map,
  // either the old one or the new one. The lock is held until then.
  bool replaced = complete && std::rename(temp.c_str(), map.c_str()) == 0;
  if (!replaced) std::remove(temp.c_str());
  if (replaced) return MapSave::Saved;
  return outOfMemory ? MapSave::OutOfMemory : MapSave::Unwritable;
}

void SetMapLockWait(std::chrono::milliseconds wait) { LockWait = wait; }
