// MIDI file writing primitives: header chunk, the opening of the tempo
// track, variable-length quantities and the fix-up of the track lengths.
#include "midiconv/midi_write.h"

#include <cstring>

#include "midiconv/midiconv.h"

uint32_t PosLog[64];
uint16_t PosI = 0;

namespace {

// The copyright notice of track 0. Its length is part of the file layout:
// Trk0Info returns 22 + its length + the song name's length.
constexpr char Notice[] = "Copyright (C) 2026 by the CORVANE project.";
constexpr uint8_t NoticeLength = sizeof(Notice) - 1;
static_assert(NoticeLength == 42, "track 0 opening is laid out for a 42-character notice");

constexpr uint16_t LogEntries = sizeof(PosLog) / sizeof(PosLog[0]);

}  // namespace

int WriteVLQ(BufFile& chan, uint32_t value) {
  uint8_t bytes[4];
  size_t n = static_cast<size_t>(EncodeVLQ(bytes, value) - bytes);
  OutBytes(chan, bytes, n);
  return static_cast<int>(n);
}

void WriteHeader(BufFile& chan, uint8_t numSamples) {
  // Format 1, numSamples + 1 tracks (the high byte is always 0).
  const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0,
                            static_cast<uint8_t>(numSamples + 1),
                            static_cast<uint8_t>(TicksPerQuarter >> 8),
                            static_cast<uint8_t>(TicksPerQuarter & 0xFF)};
  OutBytes(chan, header, sizeof(header));
}

int Trk0Info(BufFile& chan, const char* songName) {
  const uint8_t copyrightEvent[] = {0x00, MetaEvent, MetaCopyright, NoticeLength};
  OutBytes(chan, copyrightEvent, sizeof(copyrightEvent));
  OutBytes(chan, reinterpret_cast<const uint8_t*>(Notice), NoticeLength);
  // 3/4 time, 24 clocks per click, 8 thirty-seconds per quarter; C major.
  const uint8_t signatures[] = {0x00, MetaEvent, MetaTimeSignature, 0x04, 0x03, 0x02, 0x18, 0x08,
                                0x00, MetaEvent, MetaKeySignature,  0x02, 0x00, 0x00};
  OutBytes(chan, signatures, sizeof(signatures));
  const uint8_t nameEvent[] = {0x00, MetaEvent, MetaTrackName};
  OutBytes(chan, nameEvent, sizeof(nameEvent));
  size_t nameLength = songName ? strnlen(songName, SongNameChars) : 0;
  OutByte(chan, static_cast<uint8_t>(nameLength));
  OutBytes(chan, reinterpret_cast<const uint8_t*>(songName), nameLength);
  return static_cast<int>(sizeof(copyrightEvent) + NoticeLength + sizeof(signatures) +
                          sizeof(nameEvent) + 1 + nameLength);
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
