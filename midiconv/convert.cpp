// The conversion passes: the header, the order table, one track per pass
// over the whole song (the tempo track, then one per sample slot) and the
// fix-up of the track lengths.
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__)
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midiconv/engine.h"
#include "samplemap/samplemap.h"

MsgTable CNVPOS = {"Please wait..", "Currently converting", "sample "};
ProgressHook ConvertProgress = nullptr;
int ConvertThreads = 0;

namespace {

constexpr size_t SampleNameMax = 22;
// The pass number goes into the box's third line behind "sample ".
constexpr size_t PassNumberColumn = 7;

// The progress box, drawn for every pass that walks the song (a caller
// without a screen follows the passes through ConvertProgress instead).
void PassStarted(uint16_t pass) {
  std::string& line = CNVPOS[2];
  line.resize(PassNumberColumn, ' ');
  line += std::to_string(pass);
  DrawBox(CNVPOS);
}

void ConversionDone() { ClearWin(); }

void Out(ConvState& st, uint8_t byte) { PutByte(*st.Mid, byte); }

// The set-tempo events of the song, each at its row's start; the default
// tempo when the song sets none.
void WriteTempoTrack(ConvState& st, const DecodedSong& song) {
  for (const TempoEvent& tempo : song.Tempos) {
    PutDelta(st, tempo.At);
    const uint32_t micros = tempo.MicrosPerQuarter;
    const uint8_t event[] = {0xFF,
                             0x51,
                             0x03,
                             static_cast<uint8_t>(micros >> 16),
                             static_cast<uint8_t>(micros >> 8),
                             static_cast<uint8_t>(micros)};
    for (uint8_t b : event) Out(st, b);
    st.TrackBytes += sizeof(event);
  }
  if (song.Tempos.empty()) {
    // 468,750 microseconds: 128 beats per minute, the tempo the tracks
    // were always played at when the song sets none.
    const uint8_t defaultTempo[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x27, 0x0E};
    for (uint8_t b : defaultTempo) Out(st, b);
    st.TrackBytes += sizeof(defaultTempo);
  }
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

// A sample's pass starts from silence, speed 6 and 125 beats per minute.
void ResetPass(ConvState& st) {
  for (int c = 0; c < ModChannels; ++c) {
    st.LastPeriod[c] = 0;
    st.LastVol[c] = 0;
    st.Planned[c] = 0;
    for (TickEntry& e : st.TickPlan[c]) e.Period = 0;
  }
  st.SoundingMask = 0;
  st.Bpm = 125;
  st.Speed = 6;
  st.PortaStep = 0;
  st.PortaTarget = 0;
  st.Percussion = st.Sample && (st.Sample->MidiInstr & 0x80) != 0;
}

// --- Sample passes side by side ----------------------------------------------------
//
// The sample passes only read the decoded song, so they can be replayed at
// the same time, each into a stage that holds its whole track. The
// converting thread still writes the tracks one by one, in pass order, and
// draws the progress box for each as before: it waits for a pass only when
// that pass comes to be written, replaying passes nobody has taken yet
// meanwhile. The file does not depend on which thread replayed what.

// Below this many rows times sample passes a conversion takes a fraction
// of a millisecond in one thread, less than waking others costs.
constexpr uint64_t SideBySideWork = 16384;
constexpr unsigned MostThreads = 8;
// A stage that grew beyond this is freed after its track is written;
// smaller ones are kept for the next conversion.
constexpr size_t KeptStage = 256 * 1024;

// About two milliseconds of waiting for the queue to open.
constexpr int OpenSpins = 1 << 16;

struct SidePass {
  ConvState St;
  std::atomic<bool> Done{false};
  std::exception_ptr Error;
};

// One conversion's passes to replay, in pass order. Helpers may come to it
// before the song is walked; they wait until it is opened.
class PassQueue {
 public:
  void Open(const DecodedSong& song, std::vector<SidePass*> order) {
    song_ = &song;
    order_ = std::move(order);
    open_.store(true, std::memory_order_release);
    open_.notify_all();
  }

  // Leaves the passes nobody has claimed yet undone (a conversion left
  // early by an exception); a queue never opened opens empty, so that no
  // helper waits for it any more.
  void Abandon() {
    if (!open_.load(std::memory_order_relaxed)) {
      order_.clear();
      open_.store(true, std::memory_order_release);
      open_.notify_all();
    }
    next_.store(order_.size());
  }

  // A helper's work: every pass nobody has claimed yet, once open. The
  // queue opens right after the helpers are asked for, before the walk: a
  // helper that arrives before that watches for it rather than sleeping.
  void Serve() {
    for (int spin = 0; spin < OpenSpins && !open_.load(std::memory_order_acquire); ++spin)
      Pause();
    open_.wait(false, std::memory_order_acquire);
    replaying_.fetch_add(1, std::memory_order_relaxed);
    bool replayed = false;
    while (ReplayNext()) replayed = true;
    // Evicting a line evicts it from every core: the last helper to finish
    // does it for all.
    if (replaying_.fetch_sub(1, std::memory_order_acq_rel) == 1 && replayed) EvictSong(*song_);
  }

  // Returns once `pass` is replayed, replaying unclaimed passes meanwhile.
  // Only after Open.
  void Await(SidePass& pass) {
    while (!pass.Done.load(std::memory_order_acquire)) {
      if (!ReplayNext()) pass.Done.wait(false, std::memory_order_acquire);
    }
    if (pass.Error) std::rethrow_exception(pass.Error);
  }

 private:
  // Replays the next unclaimed pass; false when none is left.
  bool ReplayNext() {
    const size_t i = next_.fetch_add(1);
    if (i >= order_.size()) return false;
    SidePass& pass = *order_[i];
    try {
      ReplaySong(pass.St, *song_);
    } catch (...) {
      pass.Error = std::current_exception();
    }
    pass.Done.store(true, std::memory_order_release);
    pass.Done.notify_all();
    return true;
  }

  const DecodedSong* song_ = nullptr;
  std::vector<SidePass*> order_;
  std::atomic<bool> open_{false};
  std::atomic<size_t> next_{0};
  std::atomic<int> replaying_{0};  // helpers serving the queue
};

// Signals are the converting thread's: its waits for keys wake up for them.
// Threads started while this lives start with all of them blocked, except
// those that a fault of their own raises (whatever the process was started
// with).
class SignalsBlocked {
 public:
  SignalsBlocked() {
#if defined(__unix__)
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous_);
#endif
  }
  ~SignalsBlocked() {
#if defined(__unix__)
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
#if defined(__unix__)
  sigset_t previous_;
#endif
};

// The helper threads, started by the first conversion that wants them and
// kept, sleeping, for the next ones: starting threads anew for every
// conversion would cost a good part of what they save. Conversions run one
// at a time.
class Helpers {
 public:
  ~Helpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Lets up to `count` helpers work on `queue` from now on. Waking a
  // sleeping thread takes the system tens of microseconds: the calling
  // thread wakes one helper, and each helper that wakes wakes two more.
  void Start(PassQueue& queue, unsigned count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (threads_.size() < count) {
        const SignalsBlocked blocked;
        while (threads_.size() < count) {
          try {
            threads_.emplace_back([this] { Serve(); });
          } catch (...) {
            break;  // fewer helpers; the converting thread replays what is left
          }
        }
      }
      queue_ = &queue;
      wanted_ = std::min<size_t>(count, threads_.size());
    }
    wake_.notify_one();
  }

  // Returns once no helper works on the queue any more; no helper takes it
  // up after that.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = 0;
    idle_.wait(lock, [this] { return working_ == 0; });
    queue_ = nullptr;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || wanted_ > 0; });
      if (stopping_) return;
      --wanted_;
      ++working_;
      PassQueue* queue = queue_;
      const size_t more = std::min<size_t>(wanted_, 2);
      lock.unlock();
      for (size_t i = 0; i < more; ++i) wake_.notify_one();
      queue->Serve();
      lock.lock();
      if (--working_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<std::thread> threads_;
  PassQueue* queue_ = nullptr;
  size_t wanted_ = 0;   // helpers still to join the queue
  size_t working_ = 0;  // helpers working on it
  bool stopping_ = false;
};

Helpers& TheHelpers() {
  static Helpers helpers;
  return helpers;
}

// A conversion's passes replayed side by side. The helpers are woken at
// construction, before the song is walked, so that they are awake by the
// time Open gives them the passes; the destructor returns once no helper
// works on them any more.
class SideBySide {
 public:
  explicit SideBySide(unsigned helpers) { TheHelpers().Start(queue_, helpers); }
  ~SideBySide() {
    queue_.Abandon();
    TheHelpers().Finish();
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  void Open(const DecodedSong& song, std::vector<SidePass*> order) {
    queue_.Open(song, std::move(order));
  }
  void Await(SidePass& pass) { queue_.Await(pass); }

 private:
  PassQueue queue_;
};

// How many threads replay the `passes` sample passes of a song of `rows`
// rows at most.
unsigned PassThreads(uint64_t rows, size_t passes) {
  if (passes < 2) return 1;
  unsigned threads = static_cast<unsigned>(ConvertThreads);
  if (ConvertThreads <= 0) {
    if (rows * passes < SideBySideWork) return 1;
    threads = LongSongThreads();
  }
  return static_cast<unsigned>(std::min<size_t>(threads, passes));
}

// What conversions keep from one to the next: the decoded song's memory and
// the side passes' stages. Touching fresh memory for them costs a long
// song's conversion more than walking it.
struct Workspace {
  DecodedSong Song;
  std::array<SidePass, MaxSamples> Side;  // [n - 1]: sample n's pass
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

// A side pass of sample n, ready to replay: the state a sample pass starts
// from, with the stage kept from an earlier conversion.
void PrepareSidePass(SidePass& side, const SampleTable& samples, uint8_t numSamples, uint16_t n) {
  std::vector<uint8_t> stage = std::move(side.St.Stage);
  side.St = ConvState{};
  side.St.Stage = std::move(stage);
  side.St.Pass = n;
  side.St.Sample = &samples.Info[n - 1];
  side.St.PassChan = TrackProgram(samples, numSamples, n - 1).Chan;
  ResetPass(side.St);
  side.Done.store(false, std::memory_order_relaxed);
  side.Error = nullptr;
}

}  // namespace

unsigned LongSongThreads() {
  // The cores this process may run on (taskset, a container's share),
  // not all the machine has.
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  return std::min(std::max(cores, 1u), MostThreads);
}

int ConvertMOD(BufFile& mod, BufFile& mid, const char* songName, SampleTable& samples) {
  ConvState st;
  // The stream's error indicator tells at the end whether this conversion
  // lost bytes; one from an earlier run must not count.
  if (mid.Handle) std::clearerr(mid.Handle.get());
  st.Mid = &mid;
  FilePlace startPlace = FPos(mod);

  // A song length above 128 lies outside the format; the order table has
  // only 128 entries, so that is how many positions such a song plays.
  int songLength = std::min<int>(InByte(mod), OrderEntries);
  InByte(mod);  // restart position, unused
  uint8_t orders[OrderEntries];
  for (uint8_t& o : orders) o = InByte(mod);
  if (samples.NumSamples > 15) Inskipp(mod, 4);  // format tag
  uint8_t numSamples = std::min<uint8_t>(samples.NumSamples, MaxSamples);
  WriteHeader(mid, numSamples);
  FilePlace patternPlace = FPos(mod);

  Workspace& work = TheWorkspace();
  std::vector<SidePass*> sidePasses;
  for (uint16_t n = 1; n <= numSamples; ++n)
    if (samples.Info[n - 1].Length != 0) sidePasses.push_back(&work.Side[n - 1]);
  std::optional<SideBySide> sideBySide;
  const unsigned threads = PassThreads(uint64_t(songLength) * PatternRows, sidePasses.size());
  if (threads > 1) sideBySide.emplace(threads - 1);

  // Every pass walks the same rows with the same timing: walk them once.
  // Passes replayed beside the walk follow it position by position.
  DecodedSong& song = work.Song;
  StartSong(song, songLength, sideBySide.has_value());
  if (sideBySide) {
    for (SidePass* side : sidePasses) {
      const uint16_t n = static_cast<uint16_t>(side - work.Side.data() + 1);
      PrepareSidePass(*side, samples, numSamples, n);
    }
    sideBySide->Open(song, std::move(sidePasses));
  }
  DecodeSong(mod, orders, songLength, patternPlace, song);
  const uint32_t songEnd = song.Rows.back().Start;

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
    st.LastEventAt = 0;

    // The track of an empty slot walks no song: it ends at its start.
    uint32_t trackEnd = 0;
    if (pass == 0) {
      PassStarted(pass);
      WriteTempoTrack(st, song);
      trackEnd = songEnd;
    } else if (st.Sample->Length != 0) {
      ResetPass(st);
      PassStarted(pass);
      if (sideBySide) {
        ConvState& done = work.Side[pass - 1].St;
        sideBySide->Await(work.Side[pass - 1]);
        const size_t staged = static_cast<size_t>(done.Out - done.Stage.data());
        OutBytes(mid, done.Stage.data(), staged);
        st.TrackBytes += static_cast<uint32_t>(staged);
        st.LastEventAt = done.LastEventAt;
        if (done.Stage.capacity() > KeptStage) std::vector<uint8_t>().swap(done.Stage);
      } else {
        ReplaySong(st, song);
      }
      trackEnd = songEnd;
    }
    PutDelta(st, trackEnd);
    Out(st, 0xFF);
    Out(st, 0x2F);
    Out(st, 0x00);
    st.TrackBytes += 3;
    AddToLog(lenPlace, st.TrackBytes);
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
