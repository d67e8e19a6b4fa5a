// Fuzz target: the conversion engine against the straightforward engine it
// replaced (tests/midiconv/reference_engine.h), on the inputs of the
// conversion target: both must write the same file byte for byte, so that
// the engine's speed work never changes what a conversion writes, whether
// its passes run in one thread or in several.
#include <string>
#include <vector>

#include "fuzz/module_input.h"
#include "midiconv/midiconv.h"
#include "tests/midiconv/reference_engine.h"

namespace {

using fuzzsup::Require;

std::vector<uint8_t> Convert(int (*convert)(BufFile&, BufFile&, const char*, SampleTable&),
                             const char* name, const char* songName, SampleTable samples) {
  BufFile mid;
  Require(OpenOut(mid, name) == 1, "OpenOut of the MIDI file");
  Require(convert(ModFile, mid, songName, samples) == 1, "the conversion reports success");
  Require(CloseOut(mid) == 1, "CloseOut of the MIDI file");
  return fuzzsup::ReadBytes(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  char songName[21];
  SampleTable samples;
  if (!fuzzsup::LoadForConversion(data, size, songName, samples)) return 0;
  // In the calling thread, or with the sample passes replayed beside it.
  ConvertThreads = 1 + static_cast<int>(size % 3);
  const std::vector<uint8_t> engine = Convert(&ConvertMOD, "out.mid", songName, samples);
  const std::vector<uint8_t> reference =
      Convert(&reference_engine::ConvertMODReference, "ref.mid", songName, samples);
  CloseIn(ModFile);
  if (engine != reference) {
    size_t at = 0;
    while (at < engine.size() && at < reference.size() && engine[at] == reference[at]) ++at;
    fuzzsup::Fail("the engine and its reference differ from byte " + std::to_string(at) +
                  " (sizes " + std::to_string(engine.size()) + " and " +
                  std::to_string(reference.size()) + ")");
  }
  return 0;
}
