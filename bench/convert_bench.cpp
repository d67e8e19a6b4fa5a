// How long a conversion takes beside the player libraries, in one run:
//
// - In the process, from memory: ConvertMOD in one thread, the work of
//   --suggest (every sample's sound measured and the settings suggested), the
//   straightforward engine it replaced (the reference the tests compare it
//   with), libxmp loading the same module (its load scans the song for the
//   duration) and libopenmpt loading it and working out its duration. Each
//   on data/demo.mod, the worst case of worst_case.h, the modules beside
//   the project (../shared/modules) and, summed, the set of real modules
//   that fetch_modules.sh gathers.
// - As whole processes over the demo and that set: corvane-convert against
//   xmp_load and openmpt_load (ours, libxmp's and libopenmpt's load of each
//   module), once with one process for all the modules and once with a
//   process per module; processor time,
//   wall time and peak memory (maxrss) of each side.
//
// Every benchmark runs once per round, all of them in turn, so that the
// machine's moods hit all alike; the table at the end gives the medians
// over the rounds and their ratios.
//
// The modules of other channel counts than four that fetch_modules.sh
// gathers beside the set are timed, summed, as a set of their own.
//
//   corvane_bench [--rounds N] [--set DIR] [--wide DIR] [Google Benchmark's options]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/worst_case.h"
#include "midiconv/midiconv.h"
#include "samplemap/samplemap.h"
#include "suggest/suggest.h"
#include "tests/midiconv/reference_engine.h"
#include "tests/support/mod_builder.h"

#ifdef CORVANE_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif
#ifdef CORVANE_HAVE_XMP
#include <xmp.h>
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Engine = int (*)(BufFile&, BufFile&, const char*, const SampleTable&, const SongHead&,
                       const ConvertOptions&, PassCallback, void*);

struct Module {
  std::string name;
  std::string path;  // the file it was read from; none for the worst case
  std::vector<uint8_t> image;
  bool worstCase = false;
};

Module FromFile(const fs::path& path, std::string name) {
  return {std::move(name), path.string(), fixture::ReadFile(path.string()), false};
}

std::vector<fs::path> ModFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".mod") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The modules timed one by one: the demo, the worst case and those beside
// the project (when they are there).
std::vector<Module> SingleModules() {
  std::vector<Module> modules;
  modules.push_back(FromFile(fs::path(fixture::SourceDir()) / "data" / "demo.mod", "demo"));
  modules.push_back({"worst", "", fixture::BuildModule(bench::WorstCase()), true});
  modules.push_back({"largest", "", fixture::BuildModule(bench::Largest()), true});
  // Long dense songs, from 8 to 128 positions: how the cost grows.
  for (int positions : {8, 16, 32, 64, 128})
    modules.push_back({"dense-" + std::to_string(positions), "",
                       fixture::BuildModule(bench::DenseSong(positions)), false});
  for (const fs::path& file : ModFiles(fs::path(fixture::SourceDir()) / ".." / "shared" / "modules"))
    modules.push_back(FromFile(file, file.stem().string()));
  return modules;
}

std::vector<Module> SetModules(const fs::path& dir) {
  std::vector<Module> modules;
  for (const fs::path& file : ModFiles(dir)) modules.push_back(FromFile(file, file.stem().string()));
  return modules;
}

// A module ready to convert from memory, as when it has just been opened:
// its channel on a stream over its image, after the headers, with the
// settings the program proposes for it (the worst case: its own).
struct Loaded {
  std::vector<uint8_t> image;
  BufFile chan;
  FilePlace start;
  char songName[SongNameChars + 1] = {};
  SampleTable samples;
  SongHead head;
};

std::unique_ptr<Loaded> Load(const Module& m, std::string& error) {
  auto loaded = std::make_unique<Loaded>();
  loaded->image = m.image;
  BufFile& chan = loaded->chan;
  chan.Handle.reset(fmemopen(loaded->image.data(), loaded->image.size(), "rb"));
  chan.Count = ChanBlock;
  chan.Pos = ChanBlock;
  if (!chan.Handle || !ReadModSpecs(chan, loaded->songName, loaded->samples, loaded->head)) {
    error = m.name + ": cannot read the module";
    return nullptr;
  }
  ScanSamples(chan, loaded->head, loaded->samples);
  if (m.worstCase) bench::WorstCaseSettings(loaded->samples);
  if (ChooseChannels(loaded->samples, StartDrumChannel) > MidiChannels) {
    error = m.name + ": too many channels";
    return nullptr;
  }
  loaded->start = FPos(chan);
  return loaded;
}

// The MIDI file of every conversion: a stream over memory (no system call,
// as the libraries' loads from memory make none), written over each time.
struct MemoryMidi {
  std::vector<char> bytes = std::vector<char>(32 << 20);  // the largest module writes 13 MB
  BufFile chan;
  MemoryMidi() { chan.Handle.reset(fmemopen(bytes.data(), bytes.size(), "w")); }
};

// Every module of `modules` loaded; none, with the benchmark skipped, when
// one cannot be.
std::vector<std::unique_ptr<Loaded>> LoadAll(benchmark::State& state,
                                             const std::vector<Module>* modules) {
  std::vector<std::unique_ptr<Loaded>> loaded;
  for (const Module& m : *modules) {
    std::string error;
    loaded.push_back(Load(m, error));
    if (!loaded.back()) {
      state.SkipWithError(error.c_str());
      return {};
    }
  }
  return loaded;
}

// One iteration converts every module of `modules` once.
void Conversion(benchmark::State& state, const std::vector<Module>* modules, Engine engine) {
  const std::vector<std::unique_ptr<Loaded>> loaded = LoadAll(state, modules);
  if (loaded.empty()) return;
  MemoryMidi midi;
  if (!midi.chan.Handle) {
    state.SkipWithError("cannot open a memory stream");
    return;
  }
  const ConvertOptions options;  // the tempo type a fresh program starts with
  for (auto _ : state) {
    for (const std::unique_ptr<Loaded>& l : loaded) {
      FGoto(l->chan, l->start);
      // A memory stream cannot be truncated; the same bytes overwrite it.
      RestartOut(midi.chan);
      benchmark::DoNotOptimize(
          engine(l->chan, midi.chan, l->songName, l->samples, l->head, options, nullptr, nullptr));
    }
  }
}

// One iteration suggests settings for every module of `modules` once: what
// --suggest does before it prints (the song's notes and every sample's
// sound measured, then the suggestion), with the meter kept between
// modules as corvane-convert keeps it.
void Suggest(benchmark::State& state, const std::vector<Module>* modules) {
  const std::vector<std::unique_ptr<Loaded>> loaded = LoadAll(state, modules);
  if (loaded.empty()) return;
  SoundMeter meter;
  SongSounds sounds;
  for (auto _ : state) {
    for (const std::unique_ptr<Loaded>& l : loaded) {
      MeasureSong(l->chan, l->head, l->samples, meter, sounds);
      benchmark::DoNotOptimize(SuggestSettings(l->samples, sounds.Sounds, sounds.Usage));
    }
  }
}

#ifdef CORVANE_HAVE_XMP
void Xmp(benchmark::State& state, const std::vector<Module>* modules) {
  xmp_context context = xmp_create_context();
  for (auto _ : state) {
    for (const Module& m : *modules) {
      if (xmp_load_module_from_memory(context, m.image.data(), long(m.image.size())) != 0) {
        state.SkipWithError("libxmp cannot load the module");
        break;
      }
      xmp_module_info info;
      xmp_get_module_info(context, &info);
      benchmark::DoNotOptimize(info.seq_data[0].duration);
      xmp_release_module(context);
    }
  }
  xmp_free_context(context);
}
#endif

#ifdef CORVANE_HAVE_OPENMPT
// libopenmpt's messages would land between the benchmark's lines.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};
NullBuffer nullBuffer;
std::ostream nullLog(&nullBuffer);

void Openmpt(benchmark::State& state, const std::vector<Module>* modules) {
  for (auto _ : state) {
    for (const Module& m : *modules) {
      openmpt::module mod(m.image, nullLog);
      benchmark::DoNotOptimize(mod.get_duration_seconds());
    }
  }
}
#endif

// --- whole processes -------------------------------------------------------------

struct ProcessCost {
  double cpu = 0, wall = 0;  // seconds
  long peakKiB = 0;
  bool ok = true;
};

// Runs `argv` in `dir` through corvane_bench_measure, which reports its
// cost, and waits for it.
ProcessCost RunProcess(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(CORVANE_MEASURE_PROGRAM));
  args.push_back(const_cast<char*>(dir.c_str()));
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ProcessCost cost;
  int report[2];
  if (pipe(report) != 0) {
    cost.ok = false;
    return cost;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], 1);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(report[1]);
  char line[128] = {};
  size_t have = 0;
  ssize_t got = 0;
  while (started && have < sizeof(line) - 1 &&
         (got = read(report[0], line + have, sizeof(line) - 1 - have)) > 0)
    have += static_cast<size_t>(got);
  close(report[0]);
  int status = 0;
  long long cpu = 0, wall = 0;
  long peak = 0;
  int exitStatus = -1;
  if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 ||
      std::sscanf(line, "%lld %lld %ld %d", &cpu, &wall, &peak, &exitStatus) != 4 ||
      exitStatus != 0)
    cost.ok = false;
  cost.cpu = cpu * 1e-6;
  cost.wall = wall * 1e-6;
  cost.peakKiB = peak;
  return cost;
}

// The two sides of the whole-process comparison. corvane-convert runs in
// a folder with an empty corvane.map and writes its MIDI files into a
// folder of its own, emptied before each process: a file written over
// would be a different case (the file system starts writing a file that
// was cut to nothing as soon as it is closed).
struct ProcessSide {
  std::vector<std::string> command;  // the program and its options; the modules follow
  std::string dir;
  std::string output;  // emptied before each process; none for libxmp
};

// One iteration: the modules in one process (`perModule` false) or each in
// its own; the iteration's time is the wall time, and the counters hold the
// processor time and the peak memory of the largest process.
void Processes(benchmark::State& state, const ProcessSide* side, const std::vector<Module>* modules,
               bool perModule) {
  double cpu = 0;
  long peak = 0;
  for (auto _ : state) {
    ProcessCost total;
    const auto run = [&](std::vector<std::string> argv) {
      if (!side->output.empty()) {
        std::error_code ec;
        fs::remove_all(side->output, ec);
        fs::create_directories(side->output, ec);
      }
      ProcessCost one = RunProcess(argv, side->dir);
      total.cpu += one.cpu;
      total.wall += one.wall;
      total.peakKiB = std::max(total.peakKiB, one.peakKiB);
      total.ok = total.ok && one.ok;
    };
    if (perModule) {
      for (const Module& m : *modules) {
        std::vector<std::string> argv = side->command;
        argv.push_back(m.path);
        run(argv);
      }
    } else {
      std::vector<std::string> argv = side->command;
      for (const Module& m : *modules) argv.push_back(m.path);
      run(argv);
    }
    if (!total.ok) {
      state.SkipWithError("a process failed");
      return;
    }
    state.SetIterationTime(total.wall);
    cpu += total.cpu;
    peak = std::max(peak, total.peakKiB);
  }
  state.counters["cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_KiB"] = double(peak);
}

// --- rounds and the summary --------------------------------------------------------

// Collects each benchmark's figures, round after round, and prints one
// line per round.
class RoundCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    if (round_ == 0) PrintBasicContext(&GetErrorStream(), context);
    return true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.error_occurred) {
        errors_[name] = run.error_message;
        continue;
      }
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[name].push_back(run.GetAdjustedRealTime() /
                               benchmark::GetTimeUnitMultiplier(run.time_unit));
      for (const auto& [counter, value] : run.counters) counters_[name][counter].push_back(value);
    }
  }
  void EndRound(int rounds) {
    ++round_;
    std::fprintf(stderr, "round %d of %d done\n", round_, rounds);
  }

  // The median over the rounds; 0 when the benchmark did not run.
  double Seconds(const std::string& name) const { return Median(Find(seconds_, name)); }
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    return it == counters_.end() ? 0.0 : Median(Find(it->second, counter));
  }
  // The smallest and largest ratio of a to b within one round.
  std::pair<double, double> RatioRange(const std::string& a, const std::string& b) const {
    const std::vector<double>& x = Find(seconds_, a);
    const std::vector<double>& y = Find(seconds_, b);
    double lo = 0, hi = 0;
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      const double r = y[i] > 0 ? x[i] / y[i] : 0;
      lo = i == 0 ? r : std::min(lo, r);
      hi = std::max(hi, r);
    }
    return {lo, hi};
  }
  void PrintErrors() const {
    for (const auto& [name, message] : errors_)
      std::printf("%s: %s\n", name.c_str(), message.c_str());
  }

 private:
  static const std::vector<double>& Find(const std::map<std::string, std::vector<double>>& from,
                                         const std::string& name) {
    static const std::vector<double> none;
    auto it = from.find(name);
    return it == from.end() ? none : it->second;
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  int round_ = 0;
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
  std::map<std::string, std::string> errors_;
};

void PrintRatio(double a, double b, int width = 8) {
  if (a > 0 && b > 0)
    std::printf(" %*.2f", width, a / b);
  else
    std::printf(" %*s", width, "-");
}

void PrintMs(double seconds, int width = 10) {
  if (seconds > 0)
    std::printf(" %*.3f", width, seconds * 1e3);
  else
    std::printf(" %*s", width, "-");
}

void Summary(const RoundCollector& c, const std::vector<std::string>& rows, int rounds) {
  std::printf("\nmedians of %d rounds, in the process, from memory (ms; set: the sum)\n", rounds);
  std::printf("%-34s %10s %10s %10s %10s %8s %8s %14s\n", "module", "convert", "reference",
              "libxmp", "libopenmpt", "/libxmp", "/openmpt", "/libxmp range");
  for (const std::string& m : rows) {
    const double ours = c.Seconds("convert/" + m), xmp = c.Seconds("libxmp/" + m),
                 mpt = c.Seconds("libopenmpt/" + m);
    if (ours == 0 && xmp == 0) continue;
    std::printf("%-34s", m.c_str());
    PrintMs(ours);
    PrintMs(c.Seconds("reference/" + m));
    PrintMs(xmp);
    PrintMs(mpt);
    PrintRatio(ours, xmp);
    PrintRatio(ours, mpt);
    const auto [lo, hi] = c.RatioRange("convert/" + m, "libxmp/" + m);
    if (xmp > 0) std::printf("   %5.2f..%-5.2f", lo, hi);
    std::printf("\n");
  }
  std::printf("\n--suggest against the conversion (ms): in the process, from memory; and\n"
              "corvane-convert --suggest against corvane-convert, a process each (wall time)\n");
  std::printf("%-34s %10s %10s %8s %10s %10s %8s\n", "module", "suggest", "convert", "ratio",
              "--suggest", "convert", "ratio");
  for (const std::string& m : rows) {
    const double suggest = c.Seconds("suggest/" + m), ours = c.Seconds("convert/" + m);
    if (suggest == 0) continue;
    const double process = c.Seconds("process/suggest/" + m),
                 converting = c.Seconds("process/convert/" + m);
    std::printf("%-34s", m.c_str());
    PrintMs(suggest);
    PrintMs(ours);
    PrintRatio(suggest, ours);
    PrintMs(process);
    PrintMs(converting);
    PrintRatio(process, converting);
    std::printf("\n");
  }
  bool header = false;
  for (const char* how : {"one", "each"}) {
    const std::string ours = std::string("process/") + how + "/corvane-convert";
    const std::string xmp = std::string("process/") + how + "/libxmp";
    if (c.Seconds(ours) == 0) continue;
    if (!header) {
      std::printf("\nwhole processes over the demo and the set (medians: ms, MiB)\n");
      std::printf("%-44s %10s %10s %10s\n", "", "cpu", "wall", "peak");
      header = true;
    }
    const std::string label =
        std::string(how) == "one" ? "one process for all" : "one process per module";
    const std::string openmpt = std::string("process/") + how + "/libopenmpt";
    const std::string suggesting = ours + " --suggest";
    for (const std::string& side : {ours, suggesting, xmp, openmpt}) {
      if (c.Seconds(side) == 0) continue;
      std::printf("%-44s", (label + ", " + side.substr(side.rfind('/') + 1)).c_str());
      PrintMs(c.Counter(side, "cpu"));
      PrintMs(c.Seconds(side));
      std::printf(" %10.1f\n", c.Counter(side, "peak_KiB") / 1024.0);
    }
    for (const std::string& peer : {xmp, openmpt}) {
      if (c.Seconds(peer) == 0) continue;
      std::printf("%-44s", (label + ", ratio to " + peer.substr(peer.rfind('/') + 1)).c_str());
      PrintRatio(c.Counter(ours, "cpu"), c.Counter(peer, "cpu"), 10);
      PrintRatio(c.Seconds(ours), c.Seconds(peer), 10);
      PrintRatio(c.Counter(ours, "peak_KiB"), c.Counter(peer, "peak_KiB"), 10);
      std::printf("\n");
    }
    if (c.Seconds(suggesting) == 0) continue;
    for (const std::string& base : {ours, xmp}) {
      if (c.Seconds(base) == 0) continue;
      std::printf("%-44s", (label + ", --suggest / " + (base == ours ? "convert" : "libxmp")).c_str());
      PrintRatio(c.Counter(suggesting, "cpu"), c.Counter(base, "cpu"), 10);
      PrintRatio(c.Seconds(suggesting), c.Seconds(base), 10);
      PrintRatio(c.Counter(suggesting, "peak_KiB"), c.Counter(base, "peak_KiB"), 10);
      std::printf("\n");
    }
  }
  c.PrintErrors();
#ifndef CORVANE_HAVE_XMP
  std::printf("libxmp was not found when this was built: no libxmp figures\n");
#endif
#ifndef CORVANE_HAVE_OPENMPT
  std::printf("libopenmpt was not found when this was built: no libopenmpt figures\n");
#endif
}

// Takes --rounds N, --set DIR and --wide DIR out of argv.
void OwnOptions(int& argc, char** argv, int& rounds, std::string& set, std::string& wide) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--set" || arg == "--wide") && i + 1 < argc) {
      if (arg == "--rounds")
        rounds = std::max(1, std::atoi(argv[++i]));
      else if (arg == "--set")
        set = argv[++i];
      else
        wide = argv[++i];
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string setDir = "modules/set";
  std::string wideDir = "modules/wide";
  OwnOptions(argc, argv, rounds, setDir, wideDir);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const std::vector<Module> singles = SingleModules();
  static std::vector<std::vector<Module>> each;  // one module each
  for (const Module& m : singles) each.push_back({m});
  static const std::vector<Module> set = SetModules(setDir);
  static const std::vector<Module> wide = SetModules(wideDir);
  if (set.empty())
    std::fprintf(stderr, "no modules in %s (bench/fetch_modules.sh gathers them): no set figures\n",
                 setDir.c_str());

  std::vector<std::string> rows;
  const auto inProcess = [&rows](const std::string& name, const std::vector<Module>* modules,
                                 bool reference) {
    rows.push_back(name);
    const auto add = [](const std::string& full, auto function, auto... args) {
      benchmark::RegisterBenchmark(full.c_str(), function, args...)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.2);
    };
    add("convert/" + name, Conversion, modules, &ConvertMOD);
    add("suggest/" + name, Suggest, modules);
    if (reference) add("reference/" + name, Conversion, modules, &reference_engine::ConvertMODReference);
#ifdef CORVANE_HAVE_XMP
    add("libxmp/" + name, Xmp, modules);
#endif
#ifdef CORVANE_HAVE_OPENMPT
    add("libopenmpt/" + name, Openmpt, modules);
#endif
  };
  // The reference replays every row 32 times a song: of the long songs,
  // its figures only for the worst case.
  for (size_t i = 0; i < singles.size(); ++i)
    inProcess(singles[i].name, &each[i],
              singles[i].name.rfind("dense-", 0) != 0 && singles[i].name != "largest");
  if (!set.empty()) inProcess("set (" + std::to_string(set.size()) + " modules)", &set, false);
  if (!wide.empty())
    inProcess("wide set (" + std::to_string(wide.size()) + " modules)", &wide, false);

  // The whole processes, over the demo and the set.
  static std::vector<Module> processModules;
  static fs::path work = fs::absolute("process-bench");
  static ProcessSide ours, xmp, openmpt, oursSuggesting;
  if (!set.empty()) {
    processModules.push_back(singles.front());
    processModules.insert(processModules.end(), set.begin(), set.end());
    for (Module& m : processModules) m.path = fs::absolute(m.path).string();
    fs::create_directories(work);
    fixture::WriteFile((work / "corvane.map").string(), {});
    ours = {{CORVANE_CONVERT_PROGRAM, "--quiet", "-d", "midi"}, work.string(),
            (work / "midi").string()};
    xmp = {{CORVANE_XMP_LOAD_PROGRAM}, work.string(), ""};
    openmpt = {{CORVANE_OPENMPT_LOAD_PROGRAM}, work.string(), ""};
    oursSuggesting = {{CORVANE_CONVERT_PROGRAM, "--suggest"}, work.string(), ""};
    for (bool perModule : {false, true}) {
      const std::string how = perModule ? "each" : "one";
      for (const auto& [side, label] : {std::pair{&ours, "corvane-convert"}, {&xmp, "libxmp"},
                                        {&openmpt, "libopenmpt"}}) {
        if (side->command.front().empty()) continue;
        benchmark::RegisterBenchmark(("process/" + how + "/" + label).c_str(), Processes, side,
                                     &processModules, perModule)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.3);
      }
    }
    // The suggestions of all of them in one process, as a batch run of
    // --suggest has them.
    benchmark::RegisterBenchmark("process/one/corvane-convert --suggest", Processes,
                                 &oursSuggesting, &processModules, false)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(0.3);
  }

  // corvane-convert --suggest against the conversion of the same module,
  // a process each, for the modules that are files.
  static fs::path suggestWork = fs::absolute("suggest-bench");
  static ProcessSide converting{{CORVANE_CONVERT_PROGRAM, "--quiet", "-d", "midi"},
                                suggestWork.string(), (suggestWork / "midi").string()};
  static ProcessSide suggesting{{CORVANE_CONVERT_PROGRAM, "--suggest"}, suggestWork.string(), ""};
  static std::vector<std::vector<Module>> files;
  fs::create_directories(suggestWork);
  fixture::WriteFile((suggestWork / "corvane.map").string(), {});
  for (const Module& m : singles)
    if (!m.path.empty()) {
      files.push_back({m});
      files.back().front().path = fs::absolute(m.path).string();
    }
  for (const std::vector<Module>& one : files)
    for (const auto& [side, what] : {std::pair{&converting, "convert"}, {&suggesting, "suggest"}})
      benchmark::RegisterBenchmark(("process/" + std::string(what) + "/" + one.front().name).c_str(),
                                   Processes, side, &one, true)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(0.3);

  RoundCollector collector;
  for (int round = 0; round < rounds; ++round) {
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.EndRound(rounds);
  }
  Summary(collector, rows, rounds);
  benchmark::Shutdown();
  return 0;
}
