// How long a conversion takes: ConvertMOD, the straightforward engine it
// replaced (the reference the tests
// compare it with), and, when it is installed, libopenmpt loading the same
// module and working out its duration, which walks the song once. Each on
// data/demo.mod and on the worst case of worst_case.h, with the files in
// memory (streams on buffers) and on disk (the current folder). A table at
// the end gives the time per conversion and per pass, the processor time,
// the ratio to libopenmpt and the peak memory.
#include <benchmark/benchmark.h>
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

using Engine = int (*)(BufFile&, BufFile&, const char*, SampleTable&, const ConvertOptions&,
                       PassCallback, void*);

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

// The two files of one benchmark: streams on memory buffers (memory: no
// system call, as libopenmpt's load from a buffer) or files in the current
// folder (disk).
struct Files {
  bool memory;
  std::string module, midi;
  std::vector<uint8_t> image;
  std::vector<char> output;
  Files(const Module& m, bool inMemory) : memory(inMemory) {
    if (memory) {
      image = m.image;
      output.resize(8 << 20);  // room for the largest MIDI file here (1.6 MB)
    } else {
      module = "bench_" + m.name + ".mod";
      midi = "bench_" + m.name + ".mid";
      fixture::WriteFile(module, m.image);
    }
  }
  ~Files() {
    if (!memory) {
      std::remove(module.c_str());
      std::remove(midi.c_str());
    }
  }
  // The module channel as OpenIn leaves it; 1, or 0 when it cannot be opened.
  int OpenModule(BufFile& chan) {
    if (!memory) return OpenIn(chan, module);
    chan = BufFile{};
    chan.Handle.reset(fmemopen(image.data(), image.size(), "rb"));
    chan.Count = ChanBlock;
    chan.Pos = ChanBlock;
    return chan.Handle ? 1 : 0;
  }
  int OpenMidi(BufFile& chan) {
    if (!memory) return OpenOut(chan, midi);
    chan.Handle.reset(fmemopen(output.data(), output.size(), "w"));
    return chan.Handle ? 1 : 0;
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
  if (!files.OpenModule(ModFile) || !ReadModSpecs(ModFile, songName, samples)) {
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
  if (!files.OpenMidi(mid)) {
    state.SkipWithError("cannot create the MIDI file");
    return;
  }
  const ConvertOptions options;  // the tempo type a fresh program starts with
  for (auto _ : state) {
    FGoto(ModFile, start);
    // A memory stream cannot be truncated; the same bytes overwrite it.
    RestartOut(mid);
    benchmark::DoNotOptimize(engine(ModFile, mid, songName, samples, options, nullptr, nullptr));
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
      const std::string name = run.run_name.function_name;
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      cpu_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto passes = run.counters.find("passes");
      if (passes != run.counters.end()) passes_[name] = passes->second.value;
    }
  }

  void Summary(const std::vector<Module>& modules, long peakOurs) const {
    std::printf("\n%-6s %-6s %10s %10s %10s %11s %12s %11s %8s %8s %8s\n", "module", "files",
                "convert", "cpu", "1 thread", "per pass", "reference", "libopenmpt", "ratio",
                "ratio 1", "speed-up");
    std::printf("%-6s %-6s %10s %10s %10s %11s %12s %11s\n", "", "", "ms", "ms", "ms",
                "us (1 th.)", "ms", "ms");
    for (const Module& m : modules)
      for (const char* where : {"memory", "file"}) {
        std::string suffix = "/" + m.name + "/" + where;
        const double ours = Get(seconds_, "convert" + suffix),
                     cpu = Get(cpu_, "convert" + suffix),
                     single = ours,
                     ref = Get(seconds_, "reference" + suffix),
                     mpt = Get(seconds_, "libopenmpt" + suffix),
                     passes = Get(passes_, "convert" + suffix);
        std::printf("%-6s %-6s %10.3f %10.3f %10.3f %11.2f %12.3f ", m.name.c_str(), where,
                    ours * 1e3, cpu * 1e3, single * 1e3, passes > 0 ? single * 1e6 / passes : 0.0,
                    ref * 1e3);
        if (mpt > 0)
          std::printf("%11.3f %8.3f %8.3f", mpt * 1e3, ours / mpt, single / mpt);
        else
          std::printf("%11s %8s %8s", "-", "-", "-");
        std::printf(" %7.1fx\n", ours > 0 ? ref / ours : 0.0);
      }
    std::printf(
        "convert: wall time of a conversion (one thread), cpu: the process's\n"
        "processor time for it; ratio = convert / libopenmpt load + duration, ratio 1 = the same\n"
        "for one thread (below 1: the conversion is faster); speed-up = reference / convert\n");
    std::printf("peak memory (maxrss): %.1f MiB after the conversions, %.1f MiB in all\n",
                peakOurs / 1024.0, PeakKiB() / 1024.0);
#ifndef CORVANE_HAVE_OPENMPT
    std::printf("libopenmpt was not found when this was built: our figures only\n");
#endif
  }

 private:
  static double Get(const std::map<std::string, double>& from, const std::string& name) {
    auto it = from.find(name);
    return it == from.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> seconds_, cpu_, passes_;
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
      benchmark::RegisterBenchmark(("convert" + suffix).c_str(), Conversion, m, memory,
                                   &ConvertMOD)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime();
      benchmark::RegisterBenchmark(("reference" + suffix).c_str(), Conversion, m, memory,
                                   &reference_engine::ConvertMODReference)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime();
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
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime();
    }
  benchmark::RunSpecifiedBenchmarks(&reporter);
#endif
  reporter.Summary(modules, peakOurs);
  benchmark::Shutdown();
  return 0;
}
