// The module header reader: the format tag at offset 1080, the song name,
// the 15 or 31 sample headers and the song head behind them.
#include <algorithm>
#include <cstring>

#include "modfile/modfile.h"

namespace {

struct TagKind {
  char Tag[5];   // '#' stands for one decimal digit
  int Channels;  // 0: the tag's digits give the count
  bool Paired;   // FLT8's patterns of two 4-channel halves
};

// Compared in this order, byte for byte and case-sensitive. Every tag has
// 31 sample headers; the count of channels sets the length of a row.
constexpr TagKind TagTable[] = {
    {"M.K.", ModChannels, false}, {"M!K!", ModChannels, false}, {"FLT4", ModChannels, false},
    {"FLT8", 8, true},            {"#CHN", 0, false},           {"CD81", 8, false},
    {"OKTA", 8, false},           {"OCTA", 8, false},           {"##CH", 0, false},
    {"##CN", 0, false},           {"TDZ#", 0, false},
};

// A name passes when it is empty or starts with a printable ASCII character;
// bytes from 128 count as negative characters and fail. Files that are not
// modules usually fail here already.
bool NameStartOk(char first) {
  signed char c = static_cast<signed char>(first);
  return c == 0 || (c >= 32 && c <= 126);
}

// Reads header bytes and remembers whether any of them lay past the end of
// the data, which the channel reports only as a 0 byte.
struct HeaderReader {
  BufFile& Chan;
  bool RanShort = false;

  uint8_t Byte() {
    uint16_t before = Chan.Pos;
    uint8_t b = InByte(Chan);
    // A delivered byte moves Pos one on, or to 1 after a fresh block read.
    uint16_t delivered = before == ChanBlock ? 1 : static_cast<uint16_t>(before + 1);
    if (Chan.Pos != delivered) RanShort = true;
    return b;
  }
  uint16_t U16BE() {
    uint16_t hi = Byte();
    return static_cast<uint16_t>(hi * 256 + Byte());
  }
  void Text(char* out, int chars) {
    for (int i = 0; i < chars; ++i) out[i] = static_cast<char>(Byte());
    out[chars] = 0;
  }
};

// The entry of the tag table that the four bytes match, or none.
const TagKind* MatchTag(const char tag[4]) {
  for (const TagKind& kind : TagTable) {
    bool match = true;
    for (int i = 0; i < 4 && match; ++i)
      match = kind.Tag[i] == '#' ? tag[i] >= '0' && tag[i] <= '9' : tag[i] == kind.Tag[i];
    if (match) return &kind;
  }
  return nullptr;
}

// The channel count an entry stands for, with the tag's digits read where
// the entry has '#'.
int ChannelsOf(const TagKind& kind, const char tag[4]) {
  if (kind.Channels != 0) return kind.Channels;
  int count = 0;
  for (int i = 0; i < 4; ++i)
    if (kind.Tag[i] == '#') count = count * 10 + (tag[i] - '0');
  return count;
}

// Reads the four bytes at the tag's offset beside the channel and clears
// the stream's end-of-file indicator, as a seek there and back would.
// Returns the matching entry, or none (also when the bytes cannot be read).
const TagKind* ReadTag(BufFile& chan, char tag[4]) {
  std::FILE* f = chan.Handle.get();
  if (!f) return nullptr;
  uint8_t bytes[TagBytes];
  const bool read = ReadAt(chan, TagOffset, bytes, TagBytes) == TagBytes;
  // A short first block set the indicator; the seek, only then, costs
  // nothing that the next block read would not pay anyway.
  if (std::feof(f)) {
    long at = std::ftell(f);
    if (at >= 0) std::fseek(f, at, SEEK_SET);
  }
  if (!read) return nullptr;
  std::memcpy(tag, bytes, TagBytes);
  return MatchTag(tag);
}

// The pattern an order entry plays: FLT8's entries count 4-channel halves.
uint32_t PatternOf(const SongHead& head, uint8_t order) {
  return head.PairedPatterns ? order / 2u : order;
}

// The song length, the order table and where the patterns and the sample
// data start, for a module of `count` sample headers (the song length lies
// right behind them, also for none) and head.Channels channels.
void ReadSongHead(BufFile& chan, int count, SongHead& head) {
  const uint32_t at = HeadersOffset + SampleHeaderBytes * uint32_t(count);
  uint8_t bytes[SongHeadBytes];
  ReadAt(chan, at, bytes, sizeof bytes);
  head.SongLength = std::min<uint8_t>(bytes[0], OrderEntries);
  std::memcpy(head.Orders, bytes + 2, OrderEntries);
  head.PatternsOffset = at + SongHeadBytes + (count > UntaggedSamples ? TagBytes : 0);
  // Order entries from 128 up are not pattern numbers; taken as they are,
  // they only place the data further on.
  uint32_t patterns = 1;
  if (head.SongLength > 0)
    patterns = 1u + PatternOf(head, *std::max_element(head.Orders, head.Orders + head.SongLength));
  head.SampleDataOffset = head.PatternsOffset + PatternRows * head.Channels * CellBytes * patterns;
  uint32_t data = head.SampleDataOffset;
  for (int i = 0; i < count; ++i) {
    head.Stored[i].DataOffset = data;
    data += 2u * head.Stored[i].LengthWords;
  }
}

}  // namespace

int MKTest(BufFile& chan) {
  char tag[4];
  const TagKind* kind = ReadTag(chan, tag);
  if (!kind) return UntaggedSamples;
  const int channels = ChannelsOf(*kind, tag);
  return channels >= 1 && channels <= MostChannels ? TaggedSamples : 0;
}

int TagChannels(BufFile& chan) {
  char tag[4];
  const TagKind* kind = ReadTag(chan, tag);
  return kind ? ChannelsOf(*kind, tag) : ModChannels;
}

int ReadModSpecs(BufFile& chan, char songName[SongNameChars + 1], SampleTable& samples,
                 SongHead& head) {
  HeaderReader in{chan};
  in.Text(songName, SongNameChars);
  bool ok = NameStartOk(songName[0]);

  int count = MKTest(chan);
  samples.NumSamples = static_cast<uint8_t>(count);
  if (count == 0) ok = false;

  head = SongHead{};
  if (count == TaggedSamples) {
    char tag[4];
    const TagKind* kind = ReadTag(chan, tag);
    head.Channels = static_cast<uint8_t>(ChannelsOf(*kind, tag));
    head.PairedPatterns = kind->Paired;
  }
  for (int i = 0; i < count; ++i) {
    SampleInfo& s = samples.Info[i];
    StoredSample& stored = head.Stored[i];
    in.Text(s.Name, SampleNameChars);
    if (ok) ok = NameStartOk(s.Name[0]);
    stored.LengthWords = in.U16BE();
    // Fewer than four words is too short to be a sound.
    s.Length = stored.LengthWords < 4 ? 0 : stored.LengthWords;
    const uint8_t finetune = in.Byte() & 0x0F;
    s.Finetune = static_cast<int8_t>(finetune < 8 ? finetune : finetune - 16);
    s.Volume = in.Byte();
    stored.RepeatStartWords = in.U16BE();
    stored.RepeatLengthWords = in.U16BE();
    // A repeat length of one word (or none) means the sample plays once;
    // from 0x8000 up the value is negative and marks no loop either.
    if (static_cast<int16_t>(stored.RepeatLengthWords) > 1 && s.Length != 0) s.Length = 0xFFFF;
    s.MidiInstr = 0;
  }

  // MKTest's seek clears the end-of-file indicator that a short first block
  // set, so a file ending inside the headers is caught by the bytes that
  // were missing as well.
  if (ChanEof(chan) || in.RanShort) ok = false;
  ReadSongHead(chan, count, head);
  return ok ? 1 : 0;
}

void ReadSong(BufFile& mod, const SongHead& head, Song& song) {
  // One read of every pattern the song plays (2 MB at most, 32 channels of
  // 256 patterns); everything past the end of the file reads as 0.
  const size_t bytes = head.SampleDataOffset > head.PatternsOffset
                            ? head.SampleDataOffset - head.PatternsOffset
                            : 0;
  std::vector<uint8_t> area(head.SongLength > 0 ? bytes : 0);
  if (!area.empty()) ReadAt(mod, head.PatternsOffset, area.data(), area.size());
  DecodeSong(head, area.data(), area.size(), song);
}

void DecodeSong(const SongHead& head, const uint8_t* bytes, size_t count, Song& song) {
  const int channels = std::clamp<int>(head.Channels, 1, MostChannels);
  song.Channels = channels;
  song.Length = head.SongLength;
  uint32_t highest = 0;
  for (int p = 0; p < song.Length; ++p) {
    song.Orders[p] = static_cast<uint8_t>(PatternOf(head, head.Orders[p]));
    highest = std::max<uint32_t>(highest, song.Orders[p]);
  }
  song.Patterns = song.Length > 0 ? int(highest) + 1 : 0;
  song.Cells.assign(size_t(song.Patterns) * PatternRows * size_t(channels), SongCell{});
  // A FLT8 pattern's row r: row r of its first half, then of its second.
  const int halves = head.PairedPatterns ? 2 : 1;
  const int perHalf = channels / halves;
  const size_t rowBytes = size_t(channels) * CellBytes;
  const size_t halfBytes = PatternRows * size_t(perHalf) * CellBytes;
  for (int pattern = 0; pattern < song.Patterns; ++pattern)
    for (int row = 0; row < PatternRows; ++row) {
      SongCell* cells = song.Cells.data() + (size_t(pattern) * PatternRows + row) * channels;
      const size_t rowAt = size_t(pattern) * PatternRows * rowBytes + size_t(row) * perHalf * CellBytes;
      // Channel c is cell c % perHalf of half c / perHalf: each half's cells
      // of the row lie together.
      for (int first = 0, half = 0; first < channels; first += perHalf, ++half) {
        const int n = std::min(perHalf, channels - first);
        const size_t at = rowAt + size_t(half) * halfBytes;
        // The cells past the end of the file stay empty.
        const size_t whole = at >= count ? 0 : (count - at) / CellBytes;
        const int decoded = int(std::min<size_t>(size_t(n), whole));
        const uint8_t* b = bytes + at;
        SongCell* to = cells + first;
        for (int i = 0; i < decoded; ++i, b += CellBytes) {
          to[i].Sample = static_cast<uint8_t>((b[0] & 0xF0) + (b[2] >> 4));
          to[i].Period = static_cast<uint16_t>(((b[0] & 0x0F) << 8) + b[1]);
          to[i].Effect = b[2] & 0x0F;
          to[i].Param = b[3];
        }
      }
    }
}

bool SongWalk::Next() {
  if (played_) {
    played_ = false;
    if (breakCount_ > 0) {
      breakCount_ = 1 - breakCount_;
      row_ = PatternRows;  // the rest of the pattern is left out
    } else {
      ++row_;
    }
  }
  for (; position_ < song_.Length; ++position_, row_ = 0)
    for (; row_ < PatternRows; ++row_) {
      if (breakCount_ != 0) {
        ++breakCount_;  // a row left out after a break
        continue;
      }
      cells_ = song_.Row(song_.Orders[position_], row_);
      delay_ = 0;
      for (int c = 0; c < song_.Channels; ++c) {
        const SongCell& cell = cells_[c];
        if (cell.Effect == 0xB) {
          breakCount_ = 1;
        } else if (cell.Effect == 0xD) {
          // Digits above 9 could ask for more rows than a break leaves
          // out: such a break leaves out 126, the most it can.
          breakCount_ = std::min(10 * (cell.Param >> 4) + (cell.Param & 0x0F) + 1, 127);
        } else if (cell.Effect == 0xE && (cell.Param >> 4) == 0xE) {
          delay_ = cell.Param & 0x0F;
        }
      }
      played_ = true;
      return true;
    }
  return false;
}
