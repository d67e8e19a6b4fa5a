// The period table: the nearest MIDI note of an Amiga period.
#include <gtest/gtest.h>

#include "modfile/modfile.h"

namespace {

TEST(NoteValue, NearestTableNote) {
  struct Case {
    uint16_t period;
    int note;
  } cases[] = {
      {0, 0},     {1712, 36}, {856, 48}, {428, 60},  {214, 72}, {113, 83},
      {28, 107},  {440, 60},  {441, 59}, {1664, 36},  // exactly between 1712 and 1616: the lower
                                                      // note
      {2000, 36}, {4095, 36}, {20, 107}, {1, 107},   {403, 61}, {431, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    EXPECT_EQ(NoteValue(c.period), c.note);
  }
}

}  // namespace
