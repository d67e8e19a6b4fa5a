// The straightforward engine (tests/midiconv/reference_engine.h) for the
// equivalence target, in a translation unit of its own that is built
// without coverage instrumentation: it is the target's yardstick, not what
// the fuzzer searches, and its tick-by-tick rendering of every channel in
// every pass, instrumented, took most of the target's time.
#include "fuzz/reference_conversion.h"

#include "tests/midiconv/reference_engine.h"

int ReferenceConversion(BufFile& mod, BufFile& mid, const char* songName,
                        const SampleTable& samples, const SongHead& head,
                        const ConvertOptions& options, PassCallback onPass, void* context) {
  return reference_engine::ConvertMODReference(mod, mid, songName, samples, head, options, onPass,
                                               context);
}
