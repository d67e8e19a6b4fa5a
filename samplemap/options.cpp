// The two program-wide options of the Options menu. They start with these
// values at every run and are never stored.
#include "samplemap/samplemap.h"

int16_t DrumChann = StartDrumChannel;
int16_t TempoType = 1;
