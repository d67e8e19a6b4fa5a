// Fuzz target: the conversion engine against the straightforward engine it
// replaced (tests/midiconv/reference_engine.h), on the inputs of the
// conversion target: both must write the same file byte for byte and report
// the same passes, so that the engine's speed work never changes what a
// conversion writes.
#include <string>
#include <vector>

#include "fuzz/module_input.h"
#include "midiconv/midiconv.h"
#include "fuzz/reference_conversion.h"

namespace {

using fuzzsup::Require;

using Engine = int (*)(BufFile&, BufFile&, const char*, const SampleTable&, const SongHead&,
                       const ConvertOptions&, PassCallback, void*);

// The passes a conversion reported, each as its number and the count.
void RecordPass(void* context, int pass, int passes) {
  std::vector<int>& seen = *static_cast<std::vector<int>*>(context);
  seen.push_back(pass);
  seen.push_back(passes);
}

std::vector<uint8_t> Convert(Engine convert, const char* name, const char* songName,
                             const SampleTable& samples, const SongHead& head,
                             const ConvertOptions& options, std::vector<int>& passes) {
  BufFile mid;
  Require(OpenOut(mid, name) == 1, "OpenOut of the MIDI file");
  Require(convert(fuzzsup::ModChan, mid, songName, samples, head, options, &RecordPass, &passes) == 1,
          "the conversion reports success");
  Require(CloseOut(mid) == 1, "CloseOut of the MIDI file");
  return fuzzsup::ReadBytes(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  char songName[SongNameChars + 1];
  SampleTable samples;
  SongHead head;
  ConvertOptions options;
  if (!fuzzsup::LoadForConversion(data, size, songName, samples, head, options)) return 0;
  std::vector<int> enginePasses, referencePasses;
  const std::vector<uint8_t> engine =
      Convert(&ConvertMOD, "out.mid", songName, samples, head, options, enginePasses);
  const std::vector<uint8_t> reference = Convert(&ReferenceConversion,
                                                 "ref.mid", songName, samples, head, options,
                                                 referencePasses);
  CloseIn(fuzzsup::ModChan);
  Require(enginePasses == referencePasses, "the engine and its reference report the same passes");
  if (engine != reference) {
    size_t at = 0;
    while (at < engine.size() && at < reference.size() && engine[at] == reference[at]) ++at;
    fuzzsup::Fail("the engine and its reference differ from byte " + std::to_string(at) +
                  " (sizes " + std::to_string(engine.size()) + " and " +
                  std::to_string(reference.size()) + ")");
  }
  return 0;
}
