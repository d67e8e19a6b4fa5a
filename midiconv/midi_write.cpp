// MIDI file writing primitives: header chunk, the opening of the tempo
// track, variable-length quantities and the fix-up of the track lengths.
#include "midiconv/midi_write.h"

#include <cstring>

#include "midiconv/midiconv.h"

uint32_t PosLog[64];
uint16_t PosI = 0;

namespace {

// The copyright notice of track 0. Its length is part of the file layout:
// Trk0Info returns 22 + its length + the song name's length (Trk0InfoMost).
constexpr char Notice[] = "Copyright (C) 2026 by the CORVANE project.";
constexpr uint8_t NoticeLength = sizeof(Notice) - 1;
static_assert(NoticeLength == 42, "track 0 opening is laid out for a 42-character notice");
static_assert(22 + NoticeLength + SongNameChars == Trk0InfoMost, "the opening fits its most");

constexpr uint16_t LogEntries = sizeof(PosLog) / sizeof(PosLog[0]);

}  // namespace

int WriteVLQ(BufFile& chan, uint32_t value) {
  uint8_t bytes[4];
  size_t n = static_cast<size_t>(EncodeVLQ(bytes, value) - bytes);
  OutBytes(chan, bytes, n);
  return static_cast<int>(n);
}

uint8_t* PutHeader(uint8_t* out, uint8_t numSamples) {
  // Format 1, numSamples + 1 tracks (the high byte is always 0).
  const uint8_t header[HeaderBytes] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0,
                                       static_cast<uint8_t>(numSamples + 1),
                                       static_cast<uint8_t>(TicksPerQuarter >> 8),
                                       static_cast<uint8_t>(TicksPerQuarter & 0xFF)};
  std::memcpy(out, header, HeaderBytes);
  return out + HeaderBytes;
}

uint8_t* PutTrk0Info(uint8_t* out, const char* songName) {
  const uint8_t copyrightEvent[] = {0x00, MetaEvent, MetaCopyright, NoticeLength};
  // 3/4 time, 24 clocks per click, 8 thirty-seconds per quarter; C major.
  const uint8_t signatures[] = {0x00, MetaEvent, MetaTimeSignature, 0x04, 0x03, 0x02, 0x18, 0x08,
                                0x00, MetaEvent, MetaKeySignature,  0x02, 0x00, 0x00};
  const uint8_t nameEvent[] = {0x00, MetaEvent, MetaTrackName};
  const size_t nameLength = songName ? strnlen(songName, SongNameChars) : 0;
  const auto put = [&out](const void* bytes, size_t count) {
    if (count != 0) std::memcpy(out, bytes, count);
    out += count;
  };
  put(copyrightEvent, sizeof(copyrightEvent));
  put(Notice, NoticeLength);
  put(signatures, sizeof(signatures));
  put(nameEvent, sizeof(nameEvent));
  *out++ = static_cast<uint8_t>(nameLength);
  put(songName, nameLength);
  return out;
}

uint8_t* PutTrackStart(uint8_t* out) {
  const uint8_t start[TrackStartBytes] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
  std::memcpy(out, start, TrackStartBytes);
  return out + TrackStartBytes;
}

void PutTrackLength(uint8_t* start, size_t chunkBytes) {
  const uint32_t length = static_cast<uint32_t>(chunkBytes - TrackStartBytes);
  for (int i = 0; i < 4; ++i) start[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

void WriteHeader(BufFile& chan, uint8_t numSamples) {
  uint8_t header[HeaderBytes];
  OutBytes(chan, header, static_cast<size_t>(PutHeader(header, numSamples) - header));
}

int Trk0Info(BufFile& chan, const char* songName) {
  uint8_t opening[Trk0InfoMost];
  const size_t count = static_cast<size_t>(PutTrk0Info(opening, songName) - opening);
  OutBytes(chan, opening, count);
  return static_cast<int>(count);
}

void AddToLog(uint32_t lenPlace, uint32_t length) {
  // A file never has more than 32 tracks; a log that is full already would
  // mean a caller forgot WriteLog, and overrunning the array is worse than
  // leaving one length unpatched.
  if (PosI + 2 > LogEntries) return;
  PosLog[PosI++] = length;
  PosLog[PosI++] = lenPlace;
}

void WriteLog(std::FILE* file) {
  if (PosI == 0) return;
  if (!file) {
    PosI = 0;
    return;
  }
  long end = std::ftell(file);
  while (PosI >= 2) {
    uint32_t place = PosLog[--PosI];
    uint32_t length = PosLog[--PosI];
    std::fseek(file, static_cast<long>(place), SEEK_SET);
    const uint8_t field[] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::fwrite(field, 1, sizeof(field), file);
  }
  PosI = 0;
  if (end >= 0) std::fseek(file, end, SEEK_SET);
}
