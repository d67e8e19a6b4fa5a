// What the song plays of each sample, for the suggested settings: one walk
// over the positions, reading only the cells.
#include <algorithm>
#include <map>

#include "modfile/modfile.h"

namespace {

constexpr uint8_t MaxVolume = 64;

}  // namespace

SongUsage ScanSongUsage(const uint8_t* patterns, size_t patternBytes, const uint8_t* orders,
                        int songLength, const SampleTable& samples) {
  SongUsage usage;
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  std::map<uint16_t, uint32_t> periods[MaxSamples];
  uint8_t lastSample[ModChannels] = {};
  uint8_t volume[ModChannels] = {};
  int skip = 0;  // rows to leave out at the start of the next position (after D)
  const auto played = [&](int sample, uint8_t vol) {
    SampleUsage& u = usage.Sample[sample - 1];
    vol = std::min(vol, MaxVolume);
    u.LoudestVolume = std::max(u.LoudestVolume, vol);
    usage.LoudestVolume = std::max(usage.LoudestVolume, vol);
  };

  for (int p = 0; p < std::min(songLength, OrderEntries); ++p) {
    const size_t base = size_t(orders[p]) * PatternBytes;
    int row = std::min(skip, PatternRows);
    skip = std::max(0, skip - PatternRows);
    for (; row < PatternRows; ++row) {
      bool breaks = false;
      for (int c = 0; c < ModChannels; ++c) {
        const size_t at = base + size_t(row) * RowBytes + 4 * size_t(c);
        if (at + 4 > patternBytes) continue;
        const uint8_t* b = patterns + at;
        const uint8_t s = static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
        const uint16_t period = static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
        const uint8_t command = b[2] & 0x0F;
        const uint8_t param = b[3];
        if (command == 0xB) {
          breaks = true;
          skip = 0;
        } else if (command == 0xD) {
          breaks = true;
          skip = 10 * (param >> 4) + (param & 0x0F);
        }
        if (s != 0) {
          lastSample[c] = s;
          if (s <= count) volume[c] = samples.Info[s - 1].Volume;
        }
        if (command == 0xC) volume[c] = param;
        const uint8_t who = lastSample[c];
        if (who == 0 || who > count) continue;
        if (period != 0) {
          ++usage.Sample[who - 1].Notes;
          ++periods[who - 1][period];
        }
        if (period != 0 || s != 0 || command == 0xC) played(who, volume[c]);
      }
      if (breaks) break;
    }
  }
  for (int i = 0; i < count; ++i)
    usage.Sample[i].Periods.assign(periods[i].begin(), periods[i].end());
  return usage;
}
