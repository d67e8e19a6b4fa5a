// Reading "%d,%d,%d" texts, as the input boxes and the instrument list give
// them.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "samplemap/samplemap.h"

namespace {

TEST(ReadIntList, FormattedInputRules) {
  struct Case {
    const char* text;
    int max;
    std::vector<int> expected;  // the numbers read
  } cases[] = {
      {"-12", 3, {-12}},
      {"0,4,7", 3, {0, 4, 7}},
      {" 0, 4 ,7", 3, {0, 4}},  // a blank before a comma ends the reading
      {"+5,-0", 3, {5, 0}},
      {"", 3, {}},
      {"   ", 3, {}},
      {"abc", 3, {}},
      {"-", 3, {}},
      {"7x,1", 3, {7}},
      {"1,,2", 3, {1}},
      {"1,2,3,4", 3, {1, 2, 3}},
      {"10", 1, {10}},
      {"\t42", 1, {42}},
      {"2147483647,-2147483648", 3, {INT_MAX, INT_MIN}},
      {"99999999999999999999,-99999999999999999999,3", 3, {INT_MAX, INT_MIN, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int out[3] = {111, 222, 333};
    int n = ReadIntList(c.text, out, c.max);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], i < n ? c.expected[i] : 111 * (i + 1)) << i;
  }
}

}  // namespace
