// How long a conversion takes: ConvertMOD, the straightforward engine it
// replaced (the reference the tests compare it with), and, when it is
// installed, libopenmpt loading the same module and working out its
// duration, which walks the song once. Each on data/demo.mod and on the
// worst case of worst_case.h, with the files in memory (memfd) and on disk
// (the current folder). A table at the end gives the time per conversion
// and per pass, the ratio to libopenmpt and the peak memory.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/worst_case.h"
#include "midiconv/midiconv.h"
#include "samplemap/samplemap.h"
#include "tests/midiconv/reference_engine.h"
#include "tests/support/mod_builder.h"

#ifdef CORVANE_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace {

using Engine = int (*)(BufFile&, BufFile&, const char*, SampleTable&);

struct Module {
  std::string name;
  std::vector<uint8_t> image;
  bool worstCase = false;
};

std::vector<Module> Modules() {
  std::string demoPath = fixture::SourceDir() + "/data/demo.mod";
  return {{"demo", fixture::ReadFile(demoPath), false},
          {"worst", fixture::BuildModule(bench::WorstCase()), true}};
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The two files of one benchmark: a memfd reached through /proc (memory) or
// a file in the current folder (disk).
struct Files {
  std::string module, midi;
  int fds[2] = {-1, -1};
  Files(const Module& m, bool memory) {
    if (memory) {
      fds[0] = memfd_create("corvane-bench-mod", 0);
      fds[1] = memfd_create("corvane-bench-mid", 0);
      module = "/proc/self/fd/" + std::to_string(fds[0]);
      midi = "/proc/self/fd/" + std::to_string(fds[1]);
    } else {
      module = "bench_" + m.name + ".mod";
      midi = "bench_" + m.name + ".mid";
    }
    fixture::WriteFile(module, m.image);
  }
  ~Files() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    if (fds[0] < 0) {
      std::remove(module.c_str());
      std::remove(midi.c_str());
    }
  }
};

// One conversion per iteration, from the module channel's place after the
// headers, as often as Convert is chosen: the settings are loaded once, as
// when the module is opened, with an empty map.
void Conversion(benchmark::State& state, const Module& m, bool memory, Engine engine) {
  Files files(m, memory);
  ModFile = BufFile{};
  char songName[21] = {};
  SampleTable samples;
  if (!OpenIn(ModFile, files.module) || !ReadModSpecs(ModFile, songName, samples)) {
    state.SkipWithError("cannot read the module");
    return;
  }
  ScanSamples(samples);
  if (m.worstCase) bench::WorstCaseSettings(samples);
  if (ChooseChannels(samples) > 16) {
    state.SkipWithError("too many channels");
    return;
  }
  FilePlace start = FPos(ModFile);
  BufFile mid;
  if (!OpenOut(mid, files.midi)) {
    state.SkipWithError("cannot create the MIDI file");
    return;
  }
  for (auto _ : state) {
    FGoto(ModFile, start);
    RestartOut(mid);
    benchmark::DoNotOptimize(engine(ModFile, mid, songName, samples));
  }
  const double passes = samples.NumSamples + 1;
  state.counters["passes"] = passes;
  state.counters["per_pass"] = benchmark::Counter(
      passes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["midi_bytes"] = Beatle(mid);
  state.counters["peak_MiB"] = PeakKiB() / 1024.0;
  CloseOut(mid);
  CloseIn(ModFile);
}

#ifdef CORVANE_HAVE_OPENMPT
// libopenmpt's messages would land between the benchmark's lines.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};
NullBuffer nullBuffer;
std::ostream nullLog(&nullBuffer);

void Openmpt(benchmark::State& state, const Module& m, bool memory) {
  Files files(m, memory);
  for (auto _ : state) {
    if (memory) {
      openmpt::module mod(m.image, nullLog);
      benchmark::DoNotOptimize(mod.get_duration_seconds());
    } else {
      std::ifstream in(files.module, std::ios::binary);
      openmpt::module mod(in, nullLog);
      benchmark::DoNotOptimize(mod.get_duration_seconds());
    }
  }
  state.counters["peak_MiB"] = PeakKiB() / 1024.0;
}
#endif

// Prints the usual lines and keeps the seconds per iteration of each
// benchmark for the table at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With --benchmark_repetitions the median stands for the benchmark.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
      const std::string name = run.run_name.str();
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto passes = run.counters.find("passes");
      if (passes != run.counters.end()) passes_[name] = passes->second.value;
    }
  }

  void Summary(const std::vector<Module>& modules, long peakOurs) const {
    std::printf("\n%-6s %-6s %12s %13s %14s %14s %9s %9s\n", "module", "files", "convert ms",
                "per pass us", "reference ms", "libopenmpt ms", "ratio", "speed-up");
    for (const Module& m : modules)
      for (const char* where : {"memory", "file"}) {
        std::string suffix = "/" + m.name + "/" + where;
        double ours = Get("convert" + suffix), ref = Get("reference" + suffix),
               mpt = Get("libopenmpt" + suffix), passes = Pass("convert" + suffix);
        std::printf("%-6s %-6s %12.3f %13.2f %14.3f ", m.name.c_str(), where, ours * 1e3,
                    passes > 0 ? ours * 1e6 / passes : 0.0, ref * 1e3);
        if (mpt > 0)
          std::printf("%14.3f %9.3f", mpt * 1e3, ours / mpt);
        else
          std::printf("%14s %9s", "-", "-");
        std::printf(" %8.1fx\n", ours > 0 ? ref / ours : 0.0);
      }
    std::printf(
        "ratio = convert / libopenmpt load + duration (below 1: the conversion is faster)\n");
    std::printf("peak memory (maxrss): %.1f MiB after the conversions, %.1f MiB in all\n",
                peakOurs / 1024.0, PeakKiB() / 1024.0);
#ifndef CORVANE_HAVE_OPENMPT
    std::printf("libopenmpt was not found when this was built: our figures only\n");
#endif
  }

 private:
  double Get(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  double Pass(const std::string& name) const {
    auto it = passes_.find(name);
    return it == passes_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> seconds_, passes_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Not the user's options: the tempo and drums a fresh program starts with.
  DrumChann = 9;
  TempoType = 1;
  static const std::vector<Module> modules = Modules();
  for (const Module& m : modules)
    for (bool memory : {true, false}) {
      std::string suffix = "/" + m.name + (memory ? "/memory" : "/file");
      benchmark::RegisterBenchmark(("convert" + suffix).c_str(), Conversion, m, memory, &ConvertMOD)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("reference" + suffix).c_str(), Conversion, m, memory,
                                   &reference_engine::ConvertMODReference)
          ->Unit(benchmark::kMillisecond);
    }
  long peakOurs = 0;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  peakOurs = PeakKiB();
#ifdef CORVANE_HAVE_OPENMPT
  benchmark::ClearRegisteredBenchmarks();
  for (const Module& m : modules)
    for (bool memory : {true, false}) {
      std::string suffix = "/" + m.name + (memory ? "/memory" : "/file");
      benchmark::RegisterBenchmark(("libopenmpt" + suffix).c_str(), Openmpt, m, memory)
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::RunSpecifiedBenchmarks(&reporter);
#endif
  reporter.Summary(modules, peakOurs);
  benchmark::Shutdown();
  return 0;
}
