// What the song plays of each sample, for the suggested settings: one walk
// over the positions, reading only the cells.
#include <algorithm>

#include "modfile/modfile.h"

namespace {

constexpr uint8_t MaxVolume = 64;

}  // namespace

SongUsage ScanSongUsage(const uint8_t* patterns, size_t patternBytes, const uint8_t* orders,
                        int songLength, const SampleTable& samples) {
  SongUsage usage;
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  // A sample is played at a few dozen periods at most: a short list each,
  // searched from its end, where the period just played is.
  std::vector<std::pair<uint16_t, uint32_t>> periods[MaxSamples];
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
        if ((b[0] | b[1] | b[2] | b[3]) == 0) continue;  // most cells are empty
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
          auto& list = periods[who - 1];
          auto it = std::find_if(list.rbegin(), list.rend(),
                                 [period](const auto& e) { return e.first == period; });
          if (it != list.rend())
            ++it->second;
          else
            list.push_back({period, 1});
        }
        if (period != 0 || s != 0 || command == 0xC) played(who, volume[c]);
      }
      if (breaks) break;
    }
  }
  for (int i = 0; i < count; ++i) {
    std::sort(periods[i].begin(), periods[i].end());
    usage.Sample[i].Periods = std::move(periods[i]);
  }
  return usage;
}

void MeasureSong(BufFile& mod, const SongHead& head, const SampleTable& samples, SoundMeter& meter,
                 SongSounds& out) {
  out = SongSounds{};
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  uint32_t highest = 0;
  for (int p = 0; p < head.SongLength; ++p) highest = std::max<uint32_t>(highest, head.Orders[p]);
  std::vector<uint8_t> bytes(head.SongLength > 0 ? (highest + 1) * PatternBytes : 0);
  const size_t got = ReadAt(mod, head.PatternsOffset, bytes.data(), bytes.size());
  out.Usage = ScanSongUsage(bytes.data(), got, head.Orders, head.SongLength, samples);

  for (int i = 0; i < count; ++i) {
    if (samples.Info[i].Length == 0) continue;
    const StoredSample& stored = head.Stored[i];
    bytes.resize(2 * size_t(stored.LengthWords));
    SoundInput in;
    in.Bytes = ReadAt(mod, stored.DataOffset, bytes.data(), bytes.size());
    in.Pcm = reinterpret_cast<const int8_t*>(bytes.data());
    // A repeat length of 0 or 1 word plays once, and so does one that
    // counts as negative.
    if (stored.RepeatLengthWords > 1 && stored.RepeatLengthWords < 0x8000) {
      in.LoopStart = 2 * size_t(stored.RepeatStartWords);
      in.LoopBytes = 2 * size_t(stored.RepeatLengthWords);
      // The older trackers stored the repeat start in bytes.
      if (in.LoopStart + in.LoopBytes > bytes.size() &&
          stored.RepeatStartWords + in.LoopBytes <= bytes.size())
        in.LoopStart = stored.RepeatStartWords;
    }
    uint16_t period = 0;
    uint32_t most = 0;
    for (const auto& [p, n] : out.Usage.Sample[i].Periods)
      if (n > most) {
        most = n;
        period = p;
      }
    in.RateHz = PlaybackRate(period);
    // Three notes or more make a tune (counted by period: two periods of
    // one note are rare enough).
    in.Tune = out.Usage.Sample[i].Periods.size() > 2;
    out.Sounds[i] = meter.Measure(in);
  }
}
