// The Amiga period table and the nearest MIDI note of a period.
#include "modfile/modfile.h"

namespace {

// Amiga periods of MIDI notes 36 (index 0) to 107 (index 71), from the
// lowest note up.
constexpr uint16_t PeriodTable[72] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907, 856, 808, 762,
    720,  678,  640,  604,  570,  538,  508,  480,  453,  428,  404, 381, 360, 339, 320,
    302,  285,  269,  254,  240,  226,  214,  202,  190,  180,  170, 160, 151, 143, 135,
    127,  120,  113,  107,  101,  95,   90,   85,   80,   76,   71,  67,  64,  60,  57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,  28};

}  // namespace

uint8_t NoteValue(uint16_t period) {
  if (period == 0) return 0;
  int low = 0, high = 71, mid = 35;
  while (high - low > 1) {
    if (PeriodTable[mid] >= period)
      low = mid;
    else
      high = mid;
    mid = (low + high) / 2;
  }
  // Ties go to the lower note; periods beyond the table's ends come out as
  // its nearest end by the same comparison.
  if (period - PeriodTable[high] < PeriodTable[low] - period)
    return static_cast<uint8_t>(high + LowestPeriodNote);
  return static_cast<uint8_t>(low + LowestPeriodNote);
}
