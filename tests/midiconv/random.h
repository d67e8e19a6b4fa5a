// Deterministic pseudo-random numbers (a plain LCG) for the generated
// modules and settings of the equivalence test and the corpus program: the
// same seed gives the same module on every machine.
#pragma once

#include <cstdint>

namespace convfix {

struct Random {
  uint32_t state;
  uint32_t Next(uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  }
  bool Chance(uint32_t inEvery) { return Next(inEvery) == 0; }
};

}  // namespace convfix
