// The two Options commands: the percussion channel and the tempo type.
#include <gtest/gtest.h>

#include <string>

#include "sampleui/sampleui.h"
#include "tests/support/scripted_console.h"

using namespace scripttest;

namespace {

// Checks the two option dialogues by running them on a local variable with scripted keys and then
// reading the variable and the screens. The channel dialogue takes a line of text and gives up
// after one refusal, while the tempo dialogue reads single keys and asks again until one is valid.
TEST(Options, SetDrumChannel) {
  struct Case {
    const char* typed;  // nullptr: Escape
    // Counted from 0, while the user types from 1: "10" is stored as 9.
    int expected;
    bool refused;
  } cases[] = {
      {"10", 9, false}, {"16", 15, false}, {"1", 0, false},   {" 3", 2, false},
      {"4x", 3, false}, {"", 5, false},    {"abc", 5, false}, {nullptr, 5, false},
      {"0", 5, true},   {"17", 5, true},   {"-3", 5, true},   {"99999999999", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? std::string("typed '") + c.typed + "'" : std::string("Escape"));
    // No accepted row yields 5, so a 5 afterwards means that nothing was stored.
    int16_t drumChannel = 5;
    Keys keys;
    if (c.typed)
      keys.Enter(c.typed);
    else
      keys.Esc();
    if (c.refused) keys.Key('x');
    ScriptRun run = RunWithKeys(keys, [&] { SetDrumChannel(drumChannel); });
    EXPECT_EQ(drumChannel, c.expected);
    EXPECT_EQ(run.BoxesWith("Drum Channel Error:"), c.refused ? 1 : 0);
    ASSERT_FALSE(run.screens.empty());
    EXPECT_TRUE(Shows(run.screens[0], "(In general, 10 is a good choice)")) << Dump(run.screens[0]);
    EXPECT_TRUE(Shows(run.screens[0],
                      "\xB3"
                      "6 "))
        << "the field starts with the channel counted from 1";
    if (c.refused) {
      const Screen box = run.InfoBoxes()[0];
      EXPECT_TRUE(Shows(box, "The drum channel must lie between 1 and 16.")) << Dump(box);
      EXPECT_TRUE(Shows(box, "It has not been changed."));
    }
  }
}

// Three keys are refused before '0' is taken, which makes four boxes. All four still name type 1,
// so a refused key leaves the variable alone.
TEST(Options, SetTempoTypeAsksUntilZeroOrOne) {
  int16_t tempoType = 1;
  ScriptRun run =
      RunWithKeys(Keys().Key('x').Esc().Ext(ScanUp).Key('0'), [&] { SetTempoType(tempoType); });
  EXPECT_EQ(tempoType, 0);
  ASSERT_EQ(run.InfoBoxes().size(), 4u);
  for (const Screen& s : run.InfoBoxes())
    EXPECT_TRUE(Shows(s, "is set to type 1, which is the older tempo")) << Dump(s);

  run = RunWithKeys(Keys().Key('2').Key('1'), [&] { SetTempoType(tempoType); });
  EXPECT_EQ(tempoType, 1);
  ASSERT_EQ(run.InfoBoxes().size(), 2u);
  EXPECT_TRUE(Shows(run.InfoBoxes()[0], "is set to type 0, which is the normal tempo"));
}

}  // namespace
