/*
 * Feeds the console scripted keys, reads them back one code at a time, and checks that a drained
 * script throws ConInputClosed and that installing a script again resets everything.
 */
#include <gtest/gtest.h>

#include "console/console.h"

namespace {

TEST(Script, KeysComeInOrderThenInputCloses) {
  ConUseScript();
  ConScriptType("ab");
  ConScriptExt(ScanUp);
  ConScriptKey(13);
  ConScriptCodes({0, ScanF10, 27});
  // Two typed letters, two codes for the scan key, one plain key and three raw codes make 8.
  EXPECT_EQ(ConScriptPending(), 8u);
  const int expected[] = {'a', 'b', 0, ScanUp, 13, 0, ScanF10, 27};
  for (int code : expected) EXPECT_EQ(ConGetKey(), code);
  EXPECT_EQ(ConScriptPending(), 0u);
  EXPECT_THROW(ConGetKey(), ConInputClosed);
  EXPECT_THROW(ConGetKey(), ConInputClosed);  // and stays closed
}

TEST(Script, TypedHighBytesArePositive) {
  ConUseScript();
  ConScriptType("\x81");
  // Where char is signed, 0x81 would widen to -127 without a conversion.
  EXPECT_EQ(ConGetKey(), 0x81);
}

TEST(Script, InstallingResetsScreenQueueAndBells) {
  ConUseScript();
  ConTextColor(4);
  ConWindow(2, 2, 4, 4);
  ConPuts("abc");
  ConBell();
  ConScriptType("left over");
  ConUseScript();
  EXPECT_EQ(ConScriptPending(), 0u);
  EXPECT_EQ(ConBellCount(), 0);
  EXPECT_EQ(ConTextAttr(), 0x07);
  EXPECT_EQ(ConRowBytes(2), std::string(80, ' '));
  ConGotoXY(80, 25);
  EXPECT_EQ(ConWhereX(), 80);
}

}  // namespace
