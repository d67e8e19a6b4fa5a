// What the song plays of each sample, for the suggested settings: one walk
// over the positions, reading only the cells.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "modfile/modfile.h"

namespace {

constexpr uint8_t MaxVolume = 64;
constexpr int DefaultSpeed = 6;
constexpr int DefaultBpm = 125;
constexpr int FirstBpm = 32;  // F parameters from here on set the BPM, below it the speed

// The notes sounding in the channels as the conversion writes them, for
// their lengths: a note lasts from its strike to the channel's next strike
// or cut.
struct NoteClock {
  int sample = 0;  // 1-based; 0: none sounding
  double since = 0;
};

// Notes counted by sample and period: a period's row of counts, one per
// sample, found through a table of all 4096 periods (a song plays a few
// dozen of them; a hash of sample and period mispredicted its probes on
// every other note). The table and the rows are the thread's, kept between
// songs, and the table is left as it was found: clearing all of it, or
// growing the rows anew, costs more than scanning a short song.
class NoteCounts {
 public:
  NoteCounts() : kept_(Kept()) {
    kept_.periods.clear();
    kept_.counts.assign(RowLength, 0);  // row 0 stands for none
    rows_ = kept_.counts.data();
  }
  ~NoteCounts() {
    for (uint16_t period : kept_.periods) kept_.rowOf[period] = 0;
  }
  NoteCounts(const NoteCounts&) = delete;
  NoteCounts& operator=(const NoteCounts&) = delete;

  // `sample` is 1-based: a row's count 0 is never used.
  void Add(uint8_t sample, uint16_t period) {
    uint16_t& row = kept_.rowOf[period & 0x0FFF];
    if (row == 0) [[unlikely]]
      Grow(row, period & 0x0FFF);
    ++rows_[size_t(row) * RowLength + sample];
  }
  // Each sample's periods with their counts, in ascending order of period
  // (the samples that were struck at all are those with notes).
  void HandOut(SongUsage& usage) const {
    const size_t rows = kept_.periods.size();
    for (int i = 0; i < MaxSamples; ++i) {
      SampleUsage& u = usage.Sample[i];
      if (u.Notes == 0) continue;
      size_t periods = 0;
      for (size_t r = 1; r <= rows; ++r) periods += rows_[r * RowLength + i + 1] != 0;
      u.Periods.reserve(periods);
      for (size_t r = 1; r <= rows; ++r)
        if (const uint32_t n = rows_[r * RowLength + i + 1]; n != 0)
          u.Periods.push_back({kept_.periods[r - 1], n});
      std::sort(u.Periods.begin(), u.Periods.end());
    }
  }

 private:
  static constexpr size_t RowLength = 32;  // by sample number
  static_assert(MaxSamples < RowLength);
  struct Storage {
    uint16_t rowOf[4096] = {};  // the period's row; 0: not struck yet
    std::vector<uint16_t> periods;  // by row - 1
    std::vector<uint32_t> counts;   // the rows one behind the other
  };
  static Storage& Kept() {
    thread_local Storage storage;
    return storage;
  }
  __attribute__((noinline)) void Grow(uint16_t& row, uint16_t period) {
    // Both grow before the table names the row: should either fail,
    // the table still holds only rows that are there.
    kept_.counts.resize(kept_.counts.size() + RowLength);
    rows_ = kept_.counts.data();
    kept_.periods.push_back(period);
    row = static_cast<uint16_t>(kept_.periods.size());
  }
  Storage& kept_;
  uint32_t* rows_;
};

// The median of `l`: the value at its middle once sorted (the later of the
// middle two). A sample's notes last a few different lengths, most of
// them one or two, so the middle is found by counting the lengths below
// and up to a candidate, starting from any length and moving to the next
// length below or above it, in one branch-free pass over the lengths per
// candidate; one with many different lengths around the middle is
// selected from after all. Kept out of line: inlined, it slowed the walk
// of the cells.
__attribute__((noinline)) float Median(std::vector<float>& l) {
  const size_t n = l.size(), middle = n / 2;
  float candidate = l[middle];
  for (int pass = 0; pass < 8; ++pass) {
    // Lengths are above 0 and below the largest float: those stand for none.
    size_t below = 0, upTo = 0;
    float under = 0, over = std::numeric_limits<float>::max();
    size_t j = 0;
#ifdef __SSE2__
    // Four lengths at a time, the rest one by one below.
    const __m128 c = _mm_set1_ps(candidate), none = _mm_set1_ps(over);
    __m128i belows = _mm_setzero_si128(), upTos = _mm_setzero_si128();
    __m128 unders = _mm_setzero_ps(), overs = none;
    for (; j + 4 <= n; j += 4) {
      const __m128 x = _mm_loadu_ps(l.data() + j);
      const __m128 lt = _mm_cmplt_ps(x, c), gt = _mm_cmpgt_ps(x, c);
      belows = _mm_sub_epi32(belows, _mm_castps_si128(lt));
      upTos = _mm_sub_epi32(upTos, _mm_castps_si128(_mm_cmple_ps(x, c)));
      unders = _mm_max_ps(unders, _mm_and_ps(lt, x));
      overs = _mm_min_ps(overs, _mm_or_ps(_mm_and_ps(gt, x), _mm_andnot_ps(gt, none)));
    }
    alignas(16) uint32_t counts[2][4];
    alignas(16) float ends[2][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts[0]), belows);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts[1]), upTos);
    _mm_store_ps(ends[0], unders);
    _mm_store_ps(ends[1], overs);
    for (int i = 0; i < 4; ++i) {
      below += counts[0][i];
      upTo += counts[1][i];
      under = std::max(under, ends[0][i]);
      over = std::min(over, ends[1][i]);
    }
#endif
    for (; j < n; ++j) {
      const float x = l[j];
      below += x < candidate;
      upTo += x <= candidate;
      if (x < candidate) under = std::max(under, x);
      if (x > candidate) over = std::min(over, x);
    }
    if (below <= middle && middle < upTo) return candidate;
    candidate = middle < below ? under : over;
  }
  std::nth_element(l.begin(), l.begin() + middle, l.end());
  return l[middle];
}

// ln of the volumes 0 to 127, worked out once: a song strikes thousands of
// notes at a few dozen volumes.
const std::array<double, 128>& Logs() {
  static const std::array<double, 128> logs = [] {
    std::array<double, 128> l{};
    for (size_t v = 1; v < l.size(); ++v) l[v] = std::log(double(v));
    return l;
  }();
  return logs;
}

}  // namespace

SongUsage ScanSongUsage(const uint8_t* patterns, size_t patternBytes, const uint8_t* orders,
                        int songLength, const SampleTable& samples) {
  SongUsage usage;
  const std::array<double, 128>& logs = Logs();
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  // The notes struck, counted by sample and period in a small table
  // (a song plays a few dozen periods of each sample) and handed out to
  // the samples at the end.
  NoteCounts counts;
  // The notes' lengths by sample, in storage the thread keeps from song to
  // song (growing it anew for every song cost a tenth of the scan).
  thread_local std::vector<float> kept[MaxSamples];
  std::vector<float>* const lengths = kept;
  for (std::vector<float>& l : kept) l.clear();
  uint8_t lastSample[ModChannels] = {};
  uint8_t volume[ModChannels] = {};
  NoteClock sounding[ModChannels];
  int speed = DefaultSpeed, bpm = DefaultBpm;
  double rowSeconds = speed * 2.5 / bpm;
  // An arpeggio's thirds of the row, worked out when the row's time changes.
  float third = float(rowSeconds / 3);
  double twoThirds = 2 * rowSeconds / 3;
  double now = 0;  // seconds of player timing
  int skip = 0;    // rows to leave out at the start of the next position (after D)
  uint8_t defaultVolume[MaxSamples + 1] = {};  // by sample number
  for (int i = 0; i < count; ++i) defaultVolume[i + 1] = samples.Info[i].Volume;
  const auto stop = [lengths](NoteClock& note, double at) __attribute__((always_inline)) {
    if (note.sample != 0 && at > note.since) lengths[note.sample - 1].push_back(float(at - note.since));
    note.sample = 0;
  };

  for (int p = 0; p < std::min(songLength, OrderEntries); ++p) {
    const size_t base = size_t(orders[p]) * PatternBytes;
    int row = std::min(skip, PatternRows);
    skip = std::max(0, skip - PatternRows);
    for (; row < PatternRows; ++row) {
      // Cells beyond the data read as empty.
      const size_t rowAt = base + size_t(row) * RowBytes;
      // Rows wholly inside the data are read where they lie.
      uint8_t row16[RowBytes];
      const uint8_t* cells = patterns + rowAt;
      if (rowAt + RowBytes > patternBytes) {
        std::memset(row16, 0, RowBytes);
        if (rowAt < patternBytes) std::memcpy(row16, patterns + rowAt, patternBytes - rowAt);
        cells = row16;
      }
      uint32_t words[ModChannels];
      std::memcpy(words, cells, RowBytes);
      // Most rows of a song hold nothing: they only take their time. Of
      // the others, only the cells with something in them are visited.
      unsigned busy = unsigned(words[0] != 0) | unsigned(words[1] != 0) << 1 |
                      unsigned(words[2] != 0) << 2 | unsigned(words[3] != 0) << 3;
      if (busy == 0) {
        now += rowSeconds;
        continue;
      }
      // Speed and tempo first: they time the whole row, and the volume
      // slides of its cells run over its ticks.
      const auto tempo = [&](const uint8_t* b) {
        if ((b[2] & 0x0F) == 0xF && b[3] != 0) {
          (b[3] < FirstBpm ? speed : bpm) = b[3];
          rowSeconds = speed * 2.5 / bpm;
          third = float(rowSeconds / 3);
          twoThirds = 2 * rowSeconds / 3;
        }
      };
      // One test of the four command nibbles first: few rows hold an F.
      if (((cells[2] & 0x0F) == 0xF) | ((cells[6] & 0x0F) == 0xF) | ((cells[10] & 0x0F) == 0xF) |
          ((cells[14] & 0x0F) == 0xF)) {
        tempo(cells);
        tempo(cells + 4);
        tempo(cells + 8);
        tempo(cells + 12);
      }
      bool breaks = false;
      for (; busy != 0; busy &= busy - 1) {
        const int c = std::countr_zero(busy);
        const uint8_t* b = cells + 4 * c;
        const uint8_t s = static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
        const uint16_t period = static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
        const uint8_t command = b[2] & 0x0F;
        const uint8_t param = b[3];
        // Without a note or a sample number only these effects tell of
        // anything here: a break, a volume, an arpeggio's or a cut's
        // notes. Slides and the like sound only in the notes they change.
        constexpr unsigned Telling = 1u << 0x0 | 1u << 0xB | 1u << 0xC | 1u << 0xD;
        if ((period | s) == 0 && !((Telling >> command) & 1) &&
            !(command == 0xE && (param >> 4) == 0xC))
          continue;
        if (command == 0xB) {
          breaks = true;
          skip = 0;
        } else if (command == 0xD) {
          breaks = true;
          skip = 10 * (param >> 4) + (param & 0x0F);
        }
        NoteClock& note = sounding[c];
        if (period != 0 || s != 0) {
          stop(note, now);
          if (s != 0) {
            lastSample[c] = s;
            if (s <= count) volume[c] = defaultVolume[s];
          }
        }
        // Written as selections: which cells hold a C follows the song.
        volume[c] = command == 0xC ? param : volume[c];
        const uint8_t who = lastSample[c];
        if (who == 0 || who > count) continue;
        SampleUsage& u = usage.Sample[who - 1];
        const uint8_t heard = std::min(volume[c], MaxVolume);
        if (period != 0) {
          ++u.Notes;
          counts.Add(who, period);
          // The conversion strikes the note at the sample's own volume, a
          // C's, or where a volume slide on the cell ends its first row.
          // (Above 127 it gives the loudest velocity, as 127 does.)
          int struck = defaultVolume[who];
          if (command == 0xC) struck = param;
          if (command == 0xA || command == 0x5 || command == 0x6)
            struck += (speed - 1) * ((param >> 4) - (param & 0x0F));
          struck = std::clamp(struck, 0, 127);
          if (heard > 0 && struck > 0) {
            const double power = double(heard) * heard;
            u.Power += power;
            u.PowerLogRatio += power * (0.5 * logs[heard] - logs[struck]);
          }
          note = {who, now};
        }
        if (note.sample != 0) {
          if (command == 0x0 && param != 0) {
            // An arpeggio strikes the note anew every third of the row.
            stop(note, now);
            lengths[who - 1].push_back(third);
            lengths[who - 1].push_back(third);
            note = {who, now + twoThirds};
          } else if (command == 0xE && (param >> 4) == 0xC && (param & 0x0F) < speed) {
            stop(note, now + rowSeconds * (param & 0x0F) / speed);
          }
        }
        const bool sounds = period != 0 || s != 0 || command == 0xC;
        u.LoudestVolume = std::max(u.LoudestVolume, sounds ? heard : uint8_t{0});
      }
      now += rowSeconds;
      if (breaks) break;
    }
  }
  for (NoteClock& note : sounding) stop(note, now);
  counts.HandOut(usage);
  for (int i = 0; i < count; ++i) {
    usage.LoudestVolume = std::max(usage.LoudestVolume, usage.Sample[i].LoudestVolume);

    std::vector<float>& l = lengths[i];
    if (l.empty()) continue;
    usage.Sample[i].NoteSeconds = Median(l);
  }
  return usage;
}

void MeasureSong(BufFile& mod, const SongHead& head, const SampleTable& samples, SoundMeter& meter,
                 SongSounds& out) {
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  // The usage is replaced whole below and every sample with data is
  // measured anew: only the others are cleared, rather than all of `out`
  // (some 6 KB, a few per cent of a short song's suggestions).
  for (int i = 0; i < MaxSamples; ++i)
    if (i >= count || samples.Info[i].Length == 0) out.Sounds[i] = SampleSound{};
  uint32_t highest = 0;
  for (int p = 0; p < head.SongLength; ++p) highest = std::max<uint32_t>(highest, head.Orders[p]);
  // The patterns and the sample data lie one behind the other: they are
  // read in one piece, into a buffer the meter keeps (ReadAt writes every
  // byte asked for), and each sample is measured where it lies.
  const size_t patternBytes = head.SongLength > 0 ? (highest + 1) * PatternBytes : 0;
  size_t spanBytes = patternBytes;
  for (int i = 0; i < count; ++i)
    if (samples.Info[i].Length != 0)
      spanBytes = std::max(spanBytes, size_t(head.Stored[i].DataOffset - head.PatternsOffset) +
                                          2 * size_t(head.Stored[i].LengthWords));
  std::vector<uint8_t>& bytes = meter.Scratch();
  if (bytes.size() < spanBytes) bytes.resize(spanBytes);
  const size_t got = ReadAt(mod, head.PatternsOffset, bytes.data(), spanBytes);
  out.Usage = ScanSongUsage(bytes.data(), std::min(got, patternBytes), head.Orders, head.SongLength,
                            samples);

  for (int i = 0; i < count; ++i) {
    if (samples.Info[i].Length == 0) continue;
    const StoredSample& stored = head.Stored[i];
    const size_t stated = 2 * size_t(stored.LengthWords);
    const size_t at = stored.DataOffset - head.PatternsOffset;
    SoundInput in;
    in.Bytes = got > at ? std::min(got - at, stated) : 0;
    in.Pcm = reinterpret_cast<const int8_t*>(bytes.data() + at);
    // A repeat length of 0 or 1 word plays once, and so does one that
    // counts as negative.
    if (stored.RepeatLengthWords > 1 && stored.RepeatLengthWords < 0x8000) {
      in.LoopStart = 2 * size_t(stored.RepeatStartWords);
      in.LoopBytes = 2 * size_t(stored.RepeatLengthWords);
      // The older trackers stored the repeat start in bytes.
      if (in.LoopStart + in.LoopBytes > stated && stored.RepeatStartWords + in.LoopBytes <= stated)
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
