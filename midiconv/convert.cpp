// The conversion passes: one walk over the whole song per track, the order
// table, the patterns, the song-structure effects and the tempo track.
#include <algorithm>
#include <cstring>
#include <string>

#include "midiconv/engine.h"
#include "samplemap/samplemap.h"

MsgTable CNVPOS = {"Please wait..", "Currently converting", "sample "};
ProgressHook ConvertProgress = nullptr;

namespace {

constexpr uint32_t PatternBytes = 1024;
constexpr uint32_t RowBytes = 16;
constexpr uint16_t PatternRows = 64;
constexpr int OrderEntries = 128;
constexpr size_t SampleNameMax = 22;
// The pass number goes into the box's third line behind "sample ".
constexpr size_t PassNumberColumn = 7;

// The progress hook: the only place that learns which pass runs. A caller
// without a screen (a batch converter) can be served here without touching
// what the passes write.
void PassStarted(uint16_t pass) {
  std::string& line = CNVPOS[2];
  line.resize(PassNumberColumn, ' ');
  line += std::to_string(pass);
  DrawBox(CNVPOS);
}

void ConversionDone() { ClearWin(); }

void Out(ConvState& st, uint8_t byte) { OutByte(*st.Mid, byte); }

void WriteTempo(ConvState& st, uint32_t microsPerQuarter) {
  WriteDelta(st);
  Out(st, 0xFF);
  Out(st, 0x51);
  Out(st, 0x03);
  Out(st, static_cast<uint8_t>(microsPerQuarter >> 16));
  Out(st, static_cast<uint8_t>(microsPerQuarter >> 8));
  Out(st, static_cast<uint8_t>(microsPerQuarter));
  st.TrackBytes += 6;
  st.TempoWritten = true;
}

// Fxx. Speeds below 32 are ticks per row; with the older tempo type they
// also stand for a row of that many 20 ms ticks. From 32 up it is the tempo.
void SetSpeedOrTempo(ConvState& st, uint8_t param) {
  uint16_t v = param == 0 ? 1 : param;
  bool tempoChanged = false;
  uint32_t micros = 0;
  if (v < 32) {
    st.Speed = v;
    if (TempoType == 1) {
      st.Bpm = static_cast<uint16_t>(750 / v);
      micros = 80000u * v;
      tempoChanged = true;
    }
  } else {
    st.Bpm = v;
    micros = 60000000u / v;
    tempoChanged = true;
  }
  // A speed change alone computes no tempo, so it writes none.
  if (tempoChanged && st.Pass == 0) WriteTempo(st, micros);
}

void WriteTrackName(ConvState& st, const char* name) {
  size_t length = strnlen(name, SampleNameMax);
  Out(st, 0x00);
  Out(st, 0xFF);
  Out(st, 0x03);
  Out(st, static_cast<uint8_t>(length));
  for (size_t i = 0; i < length; ++i) Out(st, static_cast<uint8_t>(name[i]));
}

struct ProgramChange {
  uint8_t Chan;
  uint8_t Program;
};

// Percussion samples select program 126 on their channel.
uint8_t ProgramOf(const SampleInfo& info) { return (info.MidiInstr & 0x80) ? 126 : info.MidiInstr; }

// The program change that opens the track of sample slot `slot`. A slot
// without data shares a channel with a real instrument (or has none, 255),
// and all tracks' program changes lie at time 0: its own program (0 after
// the channel allocation) would replace that instrument for the whole song.
// So an empty slot repeats the program of the channel's owner instead; one
// without a channel takes the first sample in use, whose channel empty
// slots join anyway.
ProgramChange TrackProgram(const SampleTable& samples, uint8_t numSamples, int slot) {
  const SampleInfo& info = samples.Info[slot];
  if (info.Length != 0) {
    // A channel outside 0..15 would turn the status byte into a data byte.
    return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
  }
  const SampleInfo* first = nullptr;
  for (int i = 0; i < numSamples; ++i) {
    const SampleInfo& other = samples.Info[i];
    if (other.Length == 0 || other.MidiChan > 15) continue;
    if (!first) first = &other;
    if (other.MidiChan == info.MidiChan) return {other.MidiChan, ProgramOf(other)};
  }
  if (first) return {first->MidiChan, ProgramOf(*first)};
  return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
}

void ResetPass(ConvState& st) {
  for (int c = 0; c < ModChannels; ++c) {
    st.LastSample[c] = 0;
    st.LastPeriod[c] = 0;
    st.LastVol[c] = 0;
    st.NoteLeft[c] = 0;
    for (TickEntry& e : st.TickPlan[c]) e.Period = 0;
  }
  st.Bpm = 125;
  st.Speed = 6;
  st.PortaStep = 0;
  st.PortaTarget = 0;
  st.BreakCount = 0;
}

void WalkSong(ConvState& st, const uint8_t* orders, int songLength, const FilePlace& patterns) {
  BufFile& mod = *st.Mod;
  for (int p = 0; p < songLength; ++p) {
    // Forward when the order table allows, else again from the first
    // pattern. 32-bit distances reach every pattern number up to 255.
    if (p == 0 || orders[p - 1] >= orders[p]) {
      FGoto(mod, patterns);
      Inskipp(mod, uint32_t(orders[p]) * PatternBytes);
    } else {
      Inskipp(mod, uint32_t(orders[p] - orders[p - 1] - 1) * PatternBytes);
    }
    uint16_t rowsLeft = PatternRows;
    while (rowsLeft != 0) {
      --rowsLeft;
      st.RowDelay = 0;
      if (st.BreakCount != 0) {
        // Rows skipped at the start of a pattern after a break take no
        // time, as in a tracker: D05 starts playing at row 5 at once.
        Inskipp(mod, RowBytes);
      } else {
        for (int c = 0; c < ModChannels; ++c) InterpretCell(st, c);
        RenderRow(st);
        st.PendingTicks += st.RowDelay;
      }
      if (st.BreakCount < 0) {
        ++st.BreakCount;
      } else if (st.BreakCount > 0) {
        st.BreakCount = static_cast<int8_t>(1 - st.BreakCount);
        while (rowsLeft != 0) {
          --rowsLeft;
          Inskipp(mod, RowBytes);
        }
      }
    }
  }
}

}  // namespace

void WriteDelta(ConvState& st) {
  st.TrackBytes += static_cast<uint32_t>(WriteVLQ(*st.Mid, st.PendingTicks));
  st.PendingTicks = 0;
}

bool SongEffect(ConvState& st, uint16_t effect) {
  uint8_t command = static_cast<uint8_t>(effect >> 8);
  uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  uint8_t x = param >> 4;
  uint8_t y = param & 0x0F;
  switch (command) {
    case 0xB:
      st.BreakCount = 1;
      return true;
    case 0xD: {
      // Digits above 9 could ask for a target past what the signed 8-bit
      // count holds; such a break skips 126 rows, the most it can.
      int target = 10 * x + y + 1;
      st.BreakCount = static_cast<int8_t>(std::min(target, 127));
      return true;
    }
    case 0xE:
      if (x != 0xE) return false;
      st.RowDelay = uint32_t(y) * RowTicks;
      return true;
    case 0xF:
      SetSpeedOrTempo(st, param);
      return true;
    default:
      return false;
  }
}

int ConvertMOD(BufFile& mod, BufFile& mid, const char* songName, SampleTable& samples) {
  ConvState st;
  // The stream's error indicator tells at the end whether this conversion
  // lost bytes; one from an earlier run must not count.
  if (mid.Handle) std::clearerr(mid.Handle.get());
  st.Mod = &mod;
  st.Mid = &mid;
  st.TempoWritten = false;
  FilePlace startPlace = FPos(mod);

  // A song length above 128 lies outside the format; the order table has
  // only 128 entries, so that is how many positions such a song plays.
  int songLength = std::min<int>(InByte(mod), OrderEntries);
  InByte(mod);  // restart position, unused
  uint8_t orders[OrderEntries];
  for (uint8_t& o : orders) o = InByte(mod);
  if (samples.NumSamples > 15) Inskipp(mod, 4);  // format tag
  uint8_t numSamples = std::min<uint8_t>(samples.NumSamples, 31);
  WriteHeader(mid, numSamples);
  FilePlace patternPlace = FPos(mod);

  for (uint16_t pass = 0; pass <= numSamples; ++pass) {
    if (ConvertProgress) ConvertProgress(pass, numSamples + 1);
    st.Pass = pass;
    st.Sample = pass == 0 ? nullptr : &samples.Info[pass - 1];
    Out(st, 'M');
    Out(st, 'T');
    Out(st, 'r');
    Out(st, 'k');
    uint32_t lenPlace = Beatle(mid);
    for (int i = 0; i < 4; ++i) Out(st, 0x00);

    if (pass == 0) {
      st.TrackBytes = static_cast<uint32_t>(Trk0Info(mid, songName));
    } else {
      const SampleInfo& info = *st.Sample;
      WriteTrackName(st, info.Name);
      ProgramChange change = TrackProgram(samples, numSamples, pass - 1);
      st.PassChan = change.Chan;
      Out(st, 0x00);
      Out(st, static_cast<uint8_t>(0xC0 + change.Chan));
      Out(st, change.Program);
      st.TrackBytes = 7 + static_cast<uint32_t>(strnlen(info.Name, SampleNameMax));
    }
    st.PendingTicks = 0;

    if (pass == 0 || st.Sample->Length != 0) {
      ResetPass(st);
      PassStarted(pass);
      WalkSong(st, orders, songLength, patternPlace);
      FinalNoteOffs(st);
    }
    if (pass == 0 && !st.TempoWritten) {
      // 468,750 microseconds: 128 beats per minute, the tempo the tracks
      // were always played at when the song sets none.
      const uint8_t defaultTempo[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x27, 0x0E};
      for (uint8_t b : defaultTempo) Out(st, b);
      st.TrackBytes += sizeof(defaultTempo);
    }
    WriteDelta(st);
    Out(st, 0xFF);
    Out(st, 0x2F);
    Out(st, 0x00);
    st.TrackBytes += 3;
    AddToLog(lenPlace, st.TrackBytes);
    FGoto(mod, patternPlace);
  }

  ConversionDone();
  FlushOut(mid);
  WriteLog(mid.Handle.get());
  // Push the stream's own buffer to the system now, so that a full disk is
  // reported by this conversion and not only when the file is closed.
  if (mid.Handle && (std::fflush(mid.Handle.get()) != 0 || std::ferror(mid.Handle.get()) != 0))
    mid.WriteFailed = true;
  FGoto(mod, startPlace);
  return mid.WriteFailed ? 0 : 1;
}
