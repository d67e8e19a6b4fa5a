// What the song plays of each sample, for the suggested settings: one walk
// over the positions, reading only the cells.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

#include "suggest/suggest.h"

namespace {

constexpr uint8_t MaxVolume = 64;
constexpr int DefaultSpeed = 6;
constexpr int DefaultBpm = 125;
constexpr int FirstBpm = 32;  // F parameters from here on set the BPM, below it the speed

// When a channel's note was struck, while none sounds in it: no time of
// the song comes after it, so stopping the note at any time gives no
// length.
constexpr double NoneSounding = std::numeric_limits<double>::infinity();

// Notes counted by sample and period: a period's row of counts, one per
// sample, found through a table of all 4096 periods (a song plays a few
// dozen of them; a hash of sample and period mispredicted its probes on
// every other note). A row is taken when a period is first struck.
// Counting a note calls nothing, so that the walk keeps its state in
// registers: a period that finds the rows all taken has its notes set
// aside, and rows are made for them after the walk.
class NoteCounts {
 public:
  // `aside` has room for as many notes as the song can strike.
  explicit NoteCounts(uint32_t* aside)
      : rowOf_(std::make_unique<uint16_t[]>(Periods)),
        rows_(std::make_unique<uint32_t[]>(FirstRows * RowLength)),
        aside_(aside),
        asideAt_(aside) {}
  NoteCounts(const NoteCounts&) = delete;
  NoteCounts& operator=(const NoteCounts&) = delete;

  // `sample` is 1-based: a row's count 0 is never used, and holds the
  // row's period instead.
  void Add(unsigned sample, unsigned period) {
    size_t row = rowOf_[period];
    if (row == 0) [[unlikely]] {
      if (used_ + 1 == held_) {
        *asideAt_++ = sample << 12 | period;
        return;
      }
      row = ++used_;
      rows_[row * RowLength] = period;
      rowOf_[period] = uint16_t(row);
    }
    ++rows_[row * RowLength + sample];
  }
  // Each sample's periods with their counts, in ascending order of period
  // (the samples that were struck at all are those with notes).
  void HandOut(SongUsage& usage) {
    if (asideAt_ != aside_) {
      Hold(used_ + 1 + size_t(asideAt_ - aside_));
      for (const uint32_t* n = aside_; n != asideAt_; ++n) Add(*n >> 12, *n & 0x0FFF);
    }
    for (int i = 0; i < MaxSamples; ++i) {
      SampleUsage& u = usage.Sample[i];
      if (u.Notes == 0) continue;
      size_t periods = 0;
      for (size_t r = 1; r <= used_; ++r) periods += rows_[r * RowLength + i + 1] != 0;
      u.Periods.reserve(periods);
      for (size_t r = 1; r <= used_; ++r)
        if (const uint32_t n = rows_[r * RowLength + i + 1]; n != 0)
          u.Periods.push_back({uint16_t(rows_[r * RowLength]), n});
      std::sort(u.Periods.begin(), u.Periods.end());
    }
  }

 private:
  static constexpr size_t Periods = 4096;
  static constexpr size_t FirstRows = 128;  // row 0 among them, standing for none
  static constexpr size_t RowLength = 32;   // by sample number
  static_assert(MaxSamples < RowLength);
  // Room for `rows` rows, those in use kept, the others all 0.
  void Hold(size_t rows) {
    if (rows <= held_) return;
    std::unique_ptr<uint32_t[]> more = std::make_unique<uint32_t[]>(rows * RowLength);
    std::copy_n(rows_.get() + RowLength, used_ * RowLength, more.get() + RowLength);
    rows_ = std::move(more);
    held_ = rows;
  }
  std::unique_ptr<uint16_t[]> rowOf_;  // the period's row; 0: not struck yet
  std::unique_ptr<uint32_t[]> rows_;   // one behind the other, all 0 until taken
  size_t held_ = FirstRows;
  uint32_t* const aside_;
  uint32_t* asideAt_;
  size_t used_ = 0;  // rows
};

// The median of the `n` lengths at `l`: the value at its middle once
// sorted (the later of the middle two). A sample's notes last a few
// different lengths, most of them one or two, so the middle is found by
// counting the lengths below and up to a candidate, starting from any
// length and moving to the next length below or above it, in one pass
// over the lengths per candidate that the compiler does several lengths
// at a time; one with many different lengths around the middle is
// selected from after all. The lengths are above 0 and finite, so their
// bits, read as integers, order as they do: the passes compare those, and
// take the largest below and the smallest above through masks (the
// compiler does only one conditional maximum of a loop several at a time).
float Median(float* l, size_t n) {
  const size_t middle = n / 2;
  constexpr int32_t None = std::numeric_limits<int32_t>::max();  // above every length
  int32_t candidate = std::bit_cast<int32_t>(l[middle]);
  for (int pass = 0; pass < 8; ++pass) {
    // The lengths below and up to the candidate, the largest below it (0
    // for none) and the smallest above it (None for none).
    uint32_t below = 0, upTo = 0;
    int32_t under = 0, over = None;
    for (size_t j = 0; j < n; ++j) {
      const int32_t x = std::bit_cast<int32_t>(l[j]);
      // All bits set where the length lies below (above) the candidate.
      const int32_t lower = -int32_t(x < candidate), higher = -int32_t(x > candidate);
      below += x < candidate;
      upTo += x <= candidate;
      under = std::max(under, x & lower);
      over = std::min(over, x | (None & ~higher));
    }
    if (below <= middle && middle < upTo) return std::bit_cast<float>(candidate);
    candidate = middle < below ? under : over;
  }
  std::nth_element(l, l + middle, l + n);
  return l[middle];
}

// What the loudness of a note needs of its volumes, worked out once: a
// song strikes thousands of notes at a few dozen volumes. By volume: ln
// of 0 to 127, and of those heard (0 to 64) the square and the ln of
// the velocity that keeps the volume's level (VelocityExponent).
struct VolumeTables {
  double log[128] = {};
  double square[MaxVolume + 1] = {};
  double levelLog[MaxVolume + 1] = {};
};
const VolumeTables& Volumes() {
  static const VolumeTables tables = [] {
    VolumeTables t;
    for (int v = 1; v < 128; ++v) t.log[v] = std::log(double(v));
    for (int v = 0; v <= MaxVolume; ++v) {
      t.square[v] = double(v) * v;
      t.levelLog[v] = VelocityExponent * t.log[v];
    }
    return t;
  }();
  return tables;
}

// What the walk writes down for the end, one behind the other in song
// order: the lengths of the notes with their samples, and the notes whose
// counting is put off. It has room for as much as a song of so many cells
// can give, so that the walk itself calls nothing, and is one block taken
// without clearing it, so that a song touches only the pages it writes.
class Jottings {
 public:
  // For a walk over `cells` cells at most. Each cell ends a note and gives
  // an arpeggio's two at most; the channels' last notes end after all
  // cells.
  explicit Jottings(size_t cells)
      : lengths_(3 * cells + ModChannels),
        cells_(cells),
        // Lengths, grouped lengths, notes, then the lengths' samples (from
        // the allocation, aligned for each).
        block_(std::make_unique_for_overwrite<std::byte[]>((2 * lengths_ + cells) * sizeof(uint32_t) +
                                                           lengths_)) {}
  Jottings(const Jottings&) = delete;
  Jottings& operator=(const Jottings&) = delete;

  float* Lengths() const { return reinterpret_cast<float*>(block_.get()); }
  // Room for as many lengths, to group them by sample in.
  float* Grouped() const { return Lengths() + lengths_; }
  uint32_t* Notes() const {  // one for each cell
    return reinterpret_cast<uint32_t*>(block_.get() + 2 * lengths_ * sizeof(float));
  }
  uint8_t* LengthSamples() const { return reinterpret_cast<uint8_t*>(Notes() + cells_); }

 private:
  size_t lengths_, cells_;
  std::unique_ptr<std::byte[]> block_;
};

}  // namespace

SongUsage ScanSongUsage(const uint8_t* patterns, size_t patternBytes, const uint8_t* orders,
                        int songLength, const SampleTable& samples) {
  SongHead head;
  head.SongLength = static_cast<uint8_t>(std::clamp(songLength, 0, OrderEntries));
  std::copy_n(orders, head.SongLength, head.Orders);
  Song song;
  DecodeSong(head, patterns, patternBytes, song);
  return ScanSongUsage(song, samples);
}

SongUsage ScanSongUsage(const Song& song, const SampleTable& samples) {
  SongUsage usage;
  const VolumeTables& volumes = Volumes();
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  const int channels = song.Channels;
  const size_t cellsAtMost = size_t(song.Length) * PatternRows * size_t(channels);
  Jottings jottings(cellsAtMost);
  // The notes struck, counted by sample and period in a small table
  // (a song plays a few dozen periods of each sample) and handed out to
  // the samples at the end.
  NoteCounts counts(jottings.Notes());
  float* const lengths = jottings.Lengths();
  uint8_t* const lengthSamples = jottings.LengthSamples();
  size_t lengthCount = 0;
  // What the walk gathers of each sample, by sample number, kept apart
  // from the returned usage until the end (and apart from each other, so
  // that each is found from the number alone).
  double powerLogRatio[MaxSamples + 1] = {};
  // The sums of the powers: squares of volumes up to 64, at most 32 x 64 x
  // 128 notes of them, added exactly as integers (the same as adding them
  // one by one in a double).
  uint32_t power[MaxSamples + 1] = {};
  uint32_t notes[MaxSamples + 1] = {};
  uint32_t lengthsOf[MaxSamples + 1] = {};
  uint8_t loudest[MaxSamples + 1] = {};
  // By sample number, 0 beyond the song's samples: a damaged cell's number
  // runs to 255, and every number has its entry.
  uint8_t defaultVolume[256] = {};
  for (int i = 0; i < count; ++i) defaultVolume[i + 1] = samples.Info[i].Volume;
  // The channels, by channel: when the note sounding in it was struck
  // (none: NoneSounding), its last sample number and its volume. A
  // sounding note is of the channel's last sample, one of the song's:
  // only a cell with a note or a sample number changes that, and such a
  // cell ends the note first.
  double since[MostChannels];
  std::fill_n(since, MostChannels, NoneSounding);
  uint8_t sampleOf[MostChannels] = {};
  uint8_t volume[MostChannels] = {};
  int speed = DefaultSpeed, bpm = DefaultBpm;
  double rowSeconds = speed * 2.5 / bpm;
  // An arpeggio's thirds of the row, worked out when the row's time changes.
  float third = float(rowSeconds / 3);
  double twoThirds = 2 * rowSeconds / 3;
  double now = 0;  // seconds of player timing
  // A note's length, as the conversion writes it: from its strike to the
  // channel's next strike or cut.
  const auto length = [&](unsigned sample, float seconds) {
    lengths[lengthCount] = seconds;
    lengthSamples[lengthCount] = uint8_t(sample);
    ++lengthCount;
    ++lengthsOf[sample];
  };
  const auto stop = [&](int c, double at) {
    if (at > since[c]) length(sampleOf[c], float(at - since[c]));
    since[c] = NoneSounding;
  };

  // The rows as the conversion plays them (SongWalk), timed as players
  // time them: speed x 2.5 / BPM seconds, F00 doing nothing, a pattern
  // delay lengthening its row.
  SongWalk walk(song);
  while (walk.Next()) {
    const SongCell* cells = walk.Cells();
    // Speed and tempo first: they time the whole row, and the volume
    // slides of its cells run over its ticks.
    bool timed = false;
    for (int c = 0; c < channels; ++c)
      if (cells[c].Effect == 0xF && cells[c].Param != 0) {
        (cells[c].Param < FirstBpm ? speed : bpm) = cells[c].Param;
        timed = true;
      }
    if (timed) {
      rowSeconds = speed * 2.5 / bpm;
      third = float(rowSeconds / 3);
      twoThirds = 2 * rowSeconds / 3;
    }
    for (int c = 0; c < channels; ++c) {
      const SongCell& cell = cells[c];
      const unsigned command = cell.Effect;
      const unsigned param = cell.Param;
      if (cell.Period != 0 || cell.Sample != 0) {
        // A note or a sample number: it ends the note sounding and
        // may change the channel's sample and its volume.
        stop(c, now);
        // (A channel's volume counts only while its sample is one of
        // the song's, and taking one such sets it: the volume set for a
        // sample number beyond them is never heard.)
        if (const unsigned s = cell.Sample; s != 0) {
          sampleOf[c] = uint8_t(s);
          volume[c] = defaultVolume[s];
        }
        if (command == 0xC) volume[c] = uint8_t(param);
        const unsigned who = sampleOf[c];
        if (who - 1 >= unsigned(count)) continue;
        const uint8_t heard = std::min(volume[c], MaxVolume);
        loudest[who] = std::max(loudest[who], heard);
        const unsigned period = cell.Period;
        if (period == 0) continue;  // a sample number alone strikes nothing
        ++notes[who];
        counts.Add(who, period);
        // The conversion strikes the note at the sample's own volume, a
        // C's, or where a volume slide on the cell ends its first row.
        // (Above 127 it gives the loudest velocity, as 127 does.)
        int struck = command == 0xC ? int(param) : defaultVolume[who];
        constexpr unsigned Slides = 1u << 0xA | 1u << 0x5 | 1u << 0x6;
        if ((Slides >> command) & 1) struck += (speed - 1) * (int(param >> 4) - int(param & 0x0F));
        struck = std::min(struck, 127);
        if (heard > 0 && struck > 0) {
          power[who] += unsigned(heard) * heard;
          powerLogRatio[who] +=
              volumes.square[heard] * (volumes.levelLog[heard] - volumes.log[struck]);
        }
        since[c] = now;
      } else if (command == 0xC) {
        // Without a note or a sample number only these effects tell of
        // anything here: a volume, an arpeggio's or a cut's notes (and
        // the breaks of the walk). Slides and the like sound only in the
        // notes they change.
        volume[c] = uint8_t(param);
        if (const unsigned who = sampleOf[c]; who - 1 < unsigned(count))
          loudest[who] = std::max(loudest[who], std::min(uint8_t(param), MaxVolume));
        continue;
      }
      // The note sounding, struck here or before, and what the cell does
      // to it (a note struck here has no length yet to stop).
      if (since[c] == NoneSounding) continue;
      if (command == 0x0 && param != 0) {
        // An arpeggio strikes the note anew every third of the row.
        stop(c, now);
        length(sampleOf[c], third);
        length(sampleOf[c], third);
        since[c] = now + twoThirds;
      } else if (command == 0xE && (param >> 4) == 0xC && int(param & 0x0F) < speed) {
        // Cut within the row.
        stop(c, now + rowSeconds * (param & 0x0F) / speed);
      }
    }
    now += rowSeconds * (1 + walk.DelayRows());
  }
  for (int c = 0; c < channels; ++c) stop(c, now);

  int noted = 0, only = 0;  // samples with notes; the last of them
  for (int i = 0; i < count; ++i) {
    SampleUsage& u = usage.Sample[i];
    u.Notes = notes[i + 1];
    u.Power = power[i + 1];
    u.PowerLogRatio = powerLogRatio[i + 1];
    u.LoudestVolume = loudest[i + 1];
    usage.LoudestVolume = std::max(usage.LoudestVolume, loudest[i + 1]);
    if (notes[i + 1] != 0) {
      ++noted;
      only = i + 1;
    }
  }
  counts.HandOut(usage);
  // The notes' median lengths. Only the notes struck have lengths, so
  // those of a song that strikes one sample are all that sample's;
  // others' are grouped by sample first (their median does not depend on
  // their order).
  if (lengthCount == 0) return usage;
  if (noted == 1) {
    usage.Sample[only - 1].NoteSeconds = Median(lengths, lengthCount);
    return usage;
  }
  uint32_t starts[MaxSamples + 2] = {};  // by sample number, then where the next begin
  for (int i = 1; i <= MaxSamples + 1; ++i) starts[i] = starts[i - 1] + lengthsOf[i - 1];
  float* const grouped = jottings.Grouped();
  uint32_t at[MaxSamples + 1];
  std::copy_n(starts, MaxSamples + 1, at);
  for (size_t j = 0; j < lengthCount; ++j) grouped[at[lengthSamples[j]]++] = lengths[j];
  for (int i = 1; i <= count; ++i)
    if (starts[i + 1] > starts[i])
      usage.Sample[i - 1].NoteSeconds = Median(grouped + starts[i], starts[i + 1] - starts[i]);
  return usage;
}

void MeasureSong(BufFile& mod, const SongHead& head, const SampleTable& samples, SoundMeter& meter,
                 SongSounds& out) {
  const int count = std::min<int>(samples.NumSamples, MaxSamples);
  // The usage is replaced whole below and every sample with data is
  // measured anew: only the others are cleared, rather than all of `out`.
  for (int i = 0; i < MaxSamples; ++i)
    if (i >= count || samples.Info[i].Length == 0) out.Sounds[i] = SampleSound{};
  // The patterns and the sample data lie one behind the other: they are
  // read in one piece, into a buffer the meter keeps (ReadAt writes every
  // byte asked for), and each sample is measured where it lies.
  const size_t patternBytes = head.SongLength > 0 && head.SampleDataOffset > head.PatternsOffset
                                  ? head.SampleDataOffset - head.PatternsOffset
                                  : 0;
  size_t spanBytes = patternBytes;
  for (int i = 0; i < count; ++i)
    if (samples.Info[i].Length != 0)
      spanBytes = std::max(spanBytes, size_t(head.Stored[i].DataOffset - head.PatternsOffset) +
                                          2 * size_t(head.Stored[i].LengthWords));
  std::vector<uint8_t>& bytes = meter.Scratch();
  if (bytes.size() < spanBytes) bytes.resize(spanBytes);
  const size_t got = ReadAt(mod, head.PatternsOffset, bytes.data(), spanBytes);
  Song song;
  DecodeSong(head, bytes.data(), std::min(got, patternBytes), song);
  out.Usage = ScanSongUsage(song, samples);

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
    ProposeVolShift(in.Pcm, in.Bytes, out.Sounds[i].ProposedVolShift);
  }
}
