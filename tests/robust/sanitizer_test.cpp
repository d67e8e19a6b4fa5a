// The sanitizer build must fail on any report, not print it and go on: a
// run of the suite under the sanitizers counts only if it does.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

#ifdef CORVANE_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// Values the compiler cannot see through.
volatile int gIntMax = INT_MAX;
volatile int gOne = 1;
volatile size_t gPastTheEnd = 4;

TEST(SanitizerBuild, EveryReportEndsTheProgram) {
  if (!Sanitized) GTEST_SKIP() << "not a CORVANE_SANITIZE build";
  EXPECT_DEATH(
      {
        volatile int sum = gIntMax + gOne;
        (void)sum;
      },
      "signed integer overflow");
  EXPECT_DEATH(
      {
        std::vector<int> v(4);
        volatile int x = v.data()[gPastTheEnd];
        (void)x;
      },
      "heap-buffer-overflow");
}

}  // namespace
