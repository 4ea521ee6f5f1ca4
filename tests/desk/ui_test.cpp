// The shared button and entry behaviour: edge-of-rectangle hits, the byte limits of typing
// and paste, two-byte characters never split by moves or deletion, select-all.
#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"
#include "ui/ui.h"

namespace wf::ui {
namespace {

const std::string kZhong = "\xD6\xD0";  // one two-byte GBK character

TEST(UiButton, EdgeIsOutsideAndReleaseActsOnlyWhenEnabled) {
  Box b = Box::at(10, 10, 20, 20);
  EXPECT_EQ(button(b, {10, 15, false, false}).state, kNormal);  // left edge
  EXPECT_EQ(button(b, {15, 15, false, false}).state, kHovered);
  EXPECT_EQ(button(b, {15, 15, true, false}).state, kPressed);
  EXPECT_TRUE(button(b, {15, 15, false, true}).clicked);
  EXPECT_FALSE(button(b, {30, 15, false, true}).clicked);  // right edge
  ButtonResult off = button(b, {15, 15, false, true}, false);
  EXPECT_EQ(off.state, kDisabled);
  EXPECT_FALSE(off.clicked);
}

TEST(UiEntry, TypingLimitsFollowTheMaximum) {
  TextEntry e;
  e.reset(5);  // the window-size fields: four digits
  for (int c : {'1', '2', '3', '4', '5'}) e.key(c);
  EXPECT_STREQ(e.text(), "1234");

  e.reset(30);
  e.set_text(std::string(28, 'a'));
  EXPECT_EQ(e.key(0x4E2D), EntryKey::Ignored);  // a Chinese character needs two free bytes
  EXPECT_EQ(e.length(), 28);
  EXPECT_EQ(e.key('b'), EntryKey::Edited);  // an ASCII letter still fits
  EXPECT_EQ(e.length(), 29);
  EXPECT_EQ(e.key('c'), EntryKey::Ignored);
}

TEST(UiEntry, TwoByteCharactersMoveAndDeleteAsOne) {
  TextEntry e;
  e.reset(30);
  e.key('a');
  e.key(0x4E2D);         // GBK D6 D0
  e.key(kKeyMiddleDot);  // A1 A4
  EXPECT_EQ(std::string(e.text()), "a" + kZhong + "\xA1\xA4");
  e.key(kKeyLeft);
  EXPECT_EQ(e.caret(), 3);
  e.key(kKeyLeft);
  EXPECT_EQ(e.caret(), 1);
  e.key(kKeyRight);
  EXPECT_EQ(e.caret(), 3);
  e.key(kKeyBackspace);  // removes both bytes of the character before the caret
  EXPECT_EQ(std::string(e.text()), "a\xA1\xA4");
  e.key(kKeyHome);
  e.key(kKeyDelete);
  e.key(kKeyDelete);
  EXPECT_STREQ(e.text(), "");
  EXPECT_EQ(e.key(200), EntryKey::Ignored);  // codes 128-591 other than 183 are dropped
}

TEST(UiEntry, SelectAllThenTypeReplaces) {
  TextEntry e;
  e.reset(30);
  e.set_text("hello");
  e.key(kKeyCtrlA);
  EXPECT_EQ(e.select, kSelectAll);
  e.key('x');
  EXPECT_STREQ(e.text(), "x");
  EXPECT_EQ(e.select, kSelectNone);
  e.key(kKeyCtrlA);
  e.key(kKeyBackspace);
  EXPECT_TRUE(e.empty());
}

TEST(UiEntry, PasteIsCutWithoutSplittingACharacter) {
  struct Case {
    int maximum;
    std::string before, clip, after;
  };
  const Case cases[] = {
      {30, "", std::string(300, 'p'), std::string(29, 'p')},
      {30, std::string(27, 'a'), kZhong, std::string(27, 'a')},  // would end on byte 29
      {30, std::string(26, 'a'), kZhong + "z", std::string(26, 'a') + kZhong + "z"},
      {5, "", "12\xD6", "12"},  // a dangling lead byte
  };
  for (const Case& c : cases) {
    TextEntry e;
    e.reset(c.maximum);
    e.set_text(c.before);
    e.paste(c.clip);
    EXPECT_EQ(std::string(e.text()), c.after) << c.maximum << " " << c.before.size();
    EXPECT_LE(e.length(), c.maximum - 1);
  }
}

TEST(UiEntry, CtrlVReadsTheClipboardAndCtrlCCopiesASelection) {
  platform::clipboard_use_desktop(false);
  TextEntry e;
  e.reset(30);
  e.set_text("abc");
  e.key(kKeyCtrlA);
  EXPECT_EQ(e.key(kKeyCtrlC, {.copy = false}), EntryKey::Ignored);
  EXPECT_EQ(e.key(kKeyCtrlC), EntryKey::Copied);
  e.key(kKeyEnd);
  e.key(kKeyCtrlV);
  EXPECT_STREQ(e.text(), "abcabc");
  EXPECT_EQ(e.caret(), 6);
}

TEST(UiEntry, CaretByPointerLandsOnCharacterStarts) {
  TextEntry e;
  e.reset(30);
  e.set_text("a" + kZhong + "bc");  // starts 0 1 3 4, length 5
  e.place_caret(0);
  EXPECT_EQ(e.caret(), 0);
  e.place_caret(7 * 2 + 3);  // column 2 lies inside the two-byte character
  EXPECT_EQ(e.caret(), 3);
  e.place_caret(7 * 40);
  EXPECT_EQ(e.caret(), 5);
}

}  // namespace
}  // namespace wf::ui
