// The Transposing and Volume shift commands.
#include <gtest/gtest.h>

#include "sampleui/sampleui.h"
#include "tests/support/sample_table.h"
#include "tests/support/scripted_console.h"

using namespace scripttest;
using fixture::MakeSample;
using fixture::MakeTable;

namespace {

// Runs the transposition and volume shift edits from scripted keys, then compares the three stored
// values and the message boxes with a table of cases. A case fills in the old values, queues the
// keys for the sample list, the input box and each message box it expects, and lets the command
// change a fresh table. The queue has to match the dialogue step by step. Two further tests read
// the screens to check the prompts and the list column.
struct TransCase {
  const char* typed;  // nullptr: Escape in the input box
  // Values from 128 up stand for percussion, so 164 is key 36. Those rows expect the warning when
  // the first or second value is not zero; "0,0,5" brings none.
  uint8_t instr;
  std::vector<int16_t> before, after;
  bool warning, error;
  bool many = false;  // more than three values: a box says three are kept
};

TEST(Transpositions, InputCases) {
  // Values from -128 to 127 pass; one outside, among the first three, sets all three to 0, even
  // the old ones. A blank after a comma is skipped, but one before a comma ends the list, so "0, 4
  // ,7" gives 0, 4, 0. Text without a leading number keeps the first old value and clears the
  // other two.
  TransCase cases[] = {
      {"-12", 33, {5, 6, 7}, {-12, 0, 0}, false, false},
      {"0,4,7", 0, {0, 0, 0}, {0, 4, 7}, false, false},
      {"0, 4 ,7", 0, {0, 0, 0}, {0, 4, 0}, false, false},
      {"12,0,7", 0, {0, 0, 0}, {12, 0, 7}, false, false},
      {"", 0, {5, 6, 7}, {5, 0, 0}, false, false},
      {"x1", 0, {5, 6, 7}, {5, 0, 0}, false, false},
      {"200", 0, {5, 6, 7}, {0, 0, 0}, false, true},
      {"1,2,-129", 0, {0, 0, 0}, {0, 0, 0}, false, true},
      {"127,-128", 0, {0, 0, 0}, {127, -128, 0}, false, false},
      {"65537", 0, {0, 0, 0}, {0, 0, 0}, false, true},  // must not pass as 1 in 16 bits
      {"200", 164, {0, 0, 0}, {0, 0, 0}, true, true},
      {"0,0,5", 164, {0, 0, 0}, {0, 0, 5}, false, false},
      {"0,3", 164, {0, 0, 0}, {0, 3, 0}, true, false},
      {nullptr, 0, {1, 2, 3}, {1, 2, 3}, false, false},
      {nullptr, 0, {12, 0, 7}, {12, 0, 0}, false, false},  // the hidden third value is lost
      {"0,4,7,11", 0, {0, 0, 0}, {0, 4, 7}, false, false, true},
      {"1,2,3,4,5", 0, {0, 0, 0}, {1, 2, 3}, false, false, true},
      {"0,4,7,200", 0, {0, 0, 0}, {0, 4, 7}, false, false, true},  // the fourth is not checked
      {"0,4,7,", 0, {0, 0, 0}, {0, 4, 7}, false, false, false},     // no fourth number
      {"0,4,7 ,9", 0, {0, 0, 0}, {0, 4, 7}, false, false, false},   // the list ends before it
      {"0,3,5,7", 164, {0, 0, 0}, {0, 3, 5}, true, false, true},
      {"0,4,200,9", 0, {0, 0, 0}, {0, 0, 0}, false, true, true},
  };
  for (const TransCase& c : cases) {
    SCOPED_TRACE(c.typed ? std::string("typed '") + c.typed + "'" : std::string("Escape"));
    // The edited sample is the second one, so a command that ignored the chosen row would change
    // "other" and fail.
    SampleTable table =
        MakeTable({MakeSample("other"),
                   MakeSample("edit", 9, c.instr, {c.before[0], c.before[1], c.before[2]})});
    Keys keys;
    keys.Pick(1);
    if (c.typed)
      keys.Enter(c.typed);
    else
      keys.Esc();
    // A box holds the dialogue until a key comes. One key too many or too few would shift the rest
    // of the script, which the check of unread keys helps to show.
    if (c.many) keys.Key('x');
    if (c.warning) keys.Key('x');
    if (c.error) keys.Key('x');
    keys.Esc();
    ScriptRun run = RunWithKeys(keys, [&] { Transpositions(table); });
    const int16_t* t = table.Info[1].Transpose;
    EXPECT_EQ(std::vector<int16_t>(t, t + 3), c.after);
    EXPECT_EQ(run.BoxesWith("for a percussion"), c.warning ? 1 : 0);
    EXPECT_EQ(run.BoxesWith("Transposition Error:"), c.error ? 1 : 0);
    EXPECT_EQ(run.BoxesWith("Only the first three values you"), c.many ? 1 : 0);
    EXPECT_EQ(run.unread, 0u);
    if (c.many) {
      ASSERT_FALSE(run.InfoBoxes().empty());
      EXPECT_TRUE(Shows(run.InfoBoxes()[0], "three transposition")) << "the first box says so";
    }
    if (c.warning && c.error) {
      ASSERT_EQ(run.InfoBoxes().size(), 2u);
      EXPECT_TRUE(Shows(run.InfoBoxes()[0], "Transposition Warning:")) << "the warning comes first";
    }
  }
}

TEST(Transpositions, StartingTextAndColumnFollowTheChordRule) {
  SampleTable table = MakeTable({MakeSample("edit", 9, 0, {12, 0, 7})});
  // Escape in the box, then open the box again and look at it.
  ScriptRun run = RunWithKeys(Keys().Pick(0).Esc().Pick(0).Enter("0,4,7").Esc(),
                              [&] { Transpositions(table); });
  const Screen& list = run.screens[0];
  EXPECT_NE(list[3].find("*edit" + std::string(18, ' ') + " " + std::string(10, ' ') + "  12"),
            std::string::npos)
      << Dump(list);
  const Screen& box = run.screens[1];
  EXPECT_TRUE(Shows(box, "Please enter a transposition value")) << Dump(box);
  // The literal is split because a hex escape takes in all hex digits after it, here the 1 and the
  // 2. The blank after 12 shows that no second value follows.
  EXPECT_TRUE(Shows(box,
                    "\xB3"
                    "12 "))
      << "the field starts with the first value alone";
  const Screen& again = run.screens.back();
  EXPECT_NE(again[3].find("   0,   4,   7"), std::string::npos) << Dump(again);
}

TEST(VolumeShifts, InputCases) {
  // The values are add, multiply and divide, and all three are needed. The rows accept an add of
  // -128 and a multiply of 0, and refuse a multiply of -1 and a divide of 0 or 128. A refusal
  // stores the neutral 0, 1, 1 instead of keeping the old values. 65536 would become 0 in 16 bits,
  // so the range must be checked before the value is narrowed.
  struct Case {
    const char* typed;
    std::vector<int16_t> before, after;
    bool error;
  } cases[] = {
      {"12,34,56", {0, 1, 1}, {12, 34, 56}, false},
      {"12,34", {5, 6, 7}, {0, 1, 1}, true},
      {"0,0,1", {5, 6, 7}, {0, 0, 1}, false},
      {"0,1,0", {5, 6, 7}, {0, 1, 1}, true},
      {"-128,127,127", {0, 1, 1}, {-128, 127, 127}, false},
      {"-129,1,1", {5, 6, 7}, {0, 1, 1}, true},
      {"0,-1,1", {5, 6, 7}, {0, 1, 1}, true},
      {"0,1,128", {5, 6, 7}, {0, 1, 1}, true},
      {"65536,1,1", {5, 6, 7}, {0, 1, 1}, true},
      {"", {5, 6, 7}, {0, 1, 1}, true},
      {nullptr, {-12, 34, 56}, {-12, 34, 56}, false},
      {nullptr, {0, 1, 0}, {0, 1, 1}, true},  // a bad value from a hand-edited map
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? std::string("typed '") + c.typed + "'" : std::string("Escape"));
    SampleTable table =
        MakeTable({MakeSample("edit", 9, 0, {0, 0, 0}, {c.before[0], c.before[1], c.before[2]})});
    Keys keys;
    keys.Pick(0);
    if (c.typed)
      keys.Enter(c.typed);
    else
      keys.Esc();
    if (c.error) keys.Key('x');
    keys.Esc();
    ScriptRun run = RunWithKeys(keys, [&] { VolumeShifts(table); });
    const int16_t* v = table.Info[0].VolShift;
    EXPECT_EQ(std::vector<int16_t>(v, v + 3), c.after);
    EXPECT_EQ(run.BoxesWith("Volume-shift Error:"), c.error ? 1 : 0);
  }
}

TEST(VolumeShifts, ColumnShowsTheNewFormula) {
  SampleTable table = MakeTable({MakeSample("edit")});
  ScriptRun run =
      RunWithKeys(Keys().Pick(0).Enter("-12,34,56").Esc(), [&] { VolumeShifts(table); });
  EXPECT_NE(run.screens[0][3].find("(? +  0)*  1/  1"), std::string::npos) << Dump(run.screens[0]);
  EXPECT_TRUE(Shows(run.screens[1], "Please enter the volume shift formula"));
  // The sign of the add value is drawn as the operator, so -12 appears as "- 12".
  EXPECT_NE(run.screens.back()[3].find("(? - 12)* 34/ 56"), std::string::npos)
      << Dump(run.screens.back());
}

}  // namespace
