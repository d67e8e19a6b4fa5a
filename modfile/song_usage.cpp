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
// songs, and both are left as they were found: the table naming no row,
// the rows all 0 (clearing all of the table, or growing the rows anew,
// costs more than scanning a short song).
class NoteCounts {
 public:
  NoteCounts() : kept_(Kept()) {
    if (kept_.counts.empty()) kept_.counts.resize(RowLength * 64);  // row 0 stands for none
    rows_ = kept_.counts.data();
  }
  ~NoteCounts() {
    for (uint16_t period : kept_.periods) kept_.rowOf[period] = 0;
    std::fill_n(rows_ + RowLength, kept_.periods.size() * RowLength, 0u);
    kept_.periods.clear();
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
    // the table still holds only rows that are there (and the rows
    // beyond those in use are 0, as new ones are).
    if ((kept_.periods.size() + 2) * RowLength > kept_.counts.size()) {
      kept_.counts.resize(2 * kept_.counts.size());
      rows_ = kept_.counts.data();
    }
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

// Which of a row's four cells hold anything (bit c for channel c) and
// which of them hold an F command.
struct RowMasks {
  unsigned busy, tempo;
};
inline RowMasks Masks(const uint8_t* cells) {
#ifdef __SSE2__
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
  const __m128i empty = _mm_cmpeq_epi32(x, _mm_setzero_si128());
  // The command nibble is the low one of each cell's third byte.
  const __m128i nibbles = _mm_set1_epi32(0x000F0000);
  const __m128i f = _mm_cmpeq_epi32(_mm_and_si128(x, nibbles), nibbles);
  return {unsigned(_mm_movemask_ps(_mm_castsi128_ps(empty))) ^ 0xFu,
          unsigned(_mm_movemask_ps(_mm_castsi128_ps(f)))};
#else
  RowMasks m{0, 0};
  for (int c = 0; c < ModChannels; ++c) {
    const uint8_t* b = cells + 4 * c;
    m.busy |= unsigned((b[0] | b[1] | b[2] | b[3]) != 0) << c;
    m.tempo |= unsigned((b[2] & 0x0F) == 0xF) << c;
  }
  return m;
#endif
}

// What the walk gathers of a sample before it is handed out, kept apart
// from the returned usage: stores into that (its loudest volume is a
// byte) would make the compiler read the cells and the walk's state
// anew after each.
struct Tally {
  double powerLogRatio = 0;
  // The sum of the powers: squares of volumes up to 64, at most 4 x 64 x
  // 128 notes of them, added exactly as integers (the same as adding them
  // one by one in a double).
  uint32_t power = 0;
  uint32_t notes = 0;
  uint8_t loudest = 0;
};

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
  Tally tally[MaxSamples + 1];  // by sample number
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
      // Most rows of a song hold nothing: they only take their time. Of
      // the others, only the cells with something in them are visited.
      const RowMasks masks = Masks(cells);
      if (masks.busy == 0) {
        now += rowSeconds;
        continue;
      }
      // Speed and tempo first: they time the whole row, and the volume
      // slides of its cells run over its ticks. Few rows hold an F.
      if (masks.tempo != 0) [[unlikely]] {
        for (unsigned f = masks.tempo; f != 0; f &= f - 1)
          if (const uint8_t param = cells[4 * std::countr_zero(f) + 3]; param != 0)
            (param < FirstBpm ? speed : bpm) = param;
        rowSeconds = speed * 2.5 / bpm;
        third = float(rowSeconds / 3);
        twoThirds = 2 * rowSeconds / 3;
      }
      bool breaks = false;
      for (unsigned busy = masks.busy; busy != 0; busy &= busy - 1) {
        const int c = std::countr_zero(busy);
        const uint8_t* b = cells + 4 * c;
        // The cell as one word: sample's high nibble and period, then the
        // sample's low nibble, the command and its parameter.
        const uint32_t w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        const bool noteOrSample = w >= 0x1000;
        const unsigned s = (w >> 24 & 0xF0) | (w >> 12 & 0x0F);
        const unsigned period = w >> 16 & 0x0FFF;
        const unsigned command = w >> 8 & 0x0F;
        const unsigned param = w & 0xFF;
        const bool cut = (w & 0xFF0) == 0xEC0;
        // Without a note or a sample number only these effects tell of
        // anything here: a break, a volume, an arpeggio's or a cut's
        // notes. Slides and the like sound only in the notes they change.
        constexpr unsigned Telling = 1u << 0x0 | 1u << 0xB | 1u << 0xC | 1u << 0xD;
        if (!noteOrSample && !((Telling >> command) & 1) && !cut) continue;
        constexpr unsigned Breaks = 1u << 0xB | 1u << 0xD;
        if ((Breaks >> command) & 1) [[unlikely]] {
          breaks = true;
          skip = command == 0xD ? 10 * (param >> 4) + (param & 0x0F) : 0;
        }
        NoteClock& note = sounding[c];
        if (noteOrSample) {
          stop(note, now);
          if (s != 0) {
            lastSample[c] = uint8_t(s);
            if (int(s) <= count) volume[c] = defaultVolume[s];
          }
        }
        // Written as selections: which cells hold a C follows the song.
        volume[c] = command == 0xC ? uint8_t(param) : volume[c];
        const unsigned who = lastSample[c];
        if (who - 1 >= unsigned(count)) continue;
        Tally& t = tally[who];
        const uint8_t heard = std::min(volume[c], MaxVolume);
        if (period != 0) {
          ++t.notes;
          counts.Add(uint8_t(who), uint16_t(period));
          // The conversion strikes the note at the sample's own volume, a
          // C's, or where a volume slide on the cell ends its first row.
          // (Above 127 it gives the loudest velocity, as 127 does.)
          int struck = command == 0xC ? int(param) : defaultVolume[who];
          constexpr unsigned Slides = 1u << 0xA | 1u << 0x5 | 1u << 0x6;
          if ((Slides >> command) & 1) struck += (speed - 1) * (int(param >> 4) - int(param & 0x0F));
          struck = std::clamp(struck, 0, 127);
          if (heard > 0 && struck > 0) {
            const double power = double(heard) * heard;
            t.power += unsigned(heard) * heard;
            t.powerLogRatio += power * (0.5 * logs[heard] - logs[struck]);
          }
          note = {int(who), now};
        }
        if (note.sample != 0) {
          if (command == 0x0 && param != 0) {
            // An arpeggio strikes the note anew every third of the row.
            stop(note, now);
            lengths[who - 1].push_back(third);
            lengths[who - 1].push_back(third);
            note = {int(who), now + twoThirds};
          } else if (cut && int(param & 0x0F) < speed) {
            stop(note, now + rowSeconds * (param & 0x0F) / speed);
          }
        }
        const bool sounds = noteOrSample || command == 0xC;
        t.loudest = std::max(t.loudest, sounds ? heard : uint8_t{0});
      }
      now += rowSeconds;
      if (breaks) break;
    }
  }
  for (NoteClock& note : sounding) stop(note, now);
  for (int i = 0; i < count; ++i) {
    SampleUsage& u = usage.Sample[i];
    const Tally& t = tally[i + 1];
    u.Notes = t.notes;
    u.Power = t.power;
    u.PowerLogRatio = t.powerLogRatio;
    u.LoudestVolume = t.loudest;
    usage.LoudestVolume = std::max(usage.LoudestVolume, t.loudest);
  }
  counts.HandOut(usage);
  for (int i = 0; i < count; ++i) {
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
