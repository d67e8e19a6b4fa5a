// The straightforward engine's conversion for the equivalence target:
// reference_engine::ConvertMODReference, built apart (reference_conversion.cpp).
#pragma once

#include "midiconv/midiconv.h"

int ReferenceConversion(BufFile& mod, BufFile& mid, const char* songName,
                        const SampleTable& samples, const SongHead& head,
                        const ConvertOptions& options, PassCallback onPass, void* context);
