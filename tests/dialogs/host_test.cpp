// The dialog host's machinery: entry limits and two-byte characters, Backspace and Left over
// a two-byte character, Ctrl+A then typing, paste cutting (long, binary), Esc in the unlock
// dialog, the strict OK band, the chosen skin kept between openings, and the frozen blurred
// backdrop with the dialog-open flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cases/case_widget.h"
#include "desk/board.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/ui.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

constexpr int kZhong = 0x4E2D;  // a character with a two-byte GBK form

class HostTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    open_desk();
  }
  void paste(const std::string& text) {
    ASSERT_TRUE(ui::put_clipboard_text(text));
    desk().key(22);
  }
};

TEST_F(HostTest, EntryLimitsTakeOneByteCharactersLongerThanTwoByteOnes) {
  open(kDialogWindowSize);  // maximum 5
  type("12345");
  EXPECT_STREQ(host().entry().text(), "1234") << "the fifth key is ignored";
  open(kDialogNewBoard);      // maximum 20: 19 bytes
  type("abcdefghijklmnopq");  // 17 bytes: room for one more byte only... and one two-byte
  desk().key(kZhong);
  EXPECT_EQ(host().entry().length(), 19);
  desk().key(kZhong);
  EXPECT_EQ(host().entry().length(), 19) << "no room left";
  desk().key(8);
  desk().key(8);
  EXPECT_EQ(host().entry().length(), 16) << "Backspace removes both bytes";
  type("xy");  // 18 bytes: a two-byte character no longer fits, a byte does
  desk().key(kZhong);
  EXPECT_EQ(host().entry().length(), 18);
  desk().key('z');
  EXPECT_EQ(host().entry().length(), 19);
}

TEST_F(HostTest, LeftMovesOverATwoByteCharacterAndCtrlAThenTypingReplaces) {
  open(kDialogNewCase);
  desk().key('a');
  desk().key(kZhong);
  desk().key('b');
  EXPECT_EQ(host().entry().caret(), 4);
  desk().key(0x125);
  desk().key(0x125);
  EXPECT_EQ(host().entry().caret(), 1);
  desk().key(0x127);
  EXPECT_EQ(host().entry().caret(), 3);
  desk().key(1);  // Ctrl+A
  EXPECT_EQ(host().entry().select, ui::kSelectAll);
  desk().key('x');
  EXPECT_STREQ(host().entry().text(), "x");
  EXPECT_EQ(host().entry().select, ui::kSelectNone);
}

TEST_F(HostTest, PasteIsCutToTheMaximumWhateverItHolds) {
  open(kDialogNewCase);  // maximum 30
  paste(std::string(300, 'q'));
  EXPECT_EQ(host().entry().length(), 29);
  // Binary text: high bytes without their second byte and control bytes never overrun or
  // leave a split character.
  open(kDialogNewCase);
  std::string junk;
  for (int i = 1; i < 256; ++i) junk.push_back(char(i));
  junk += "\xD6";
  paste(junk);
  const ui::TextEntry& e = host().entry();
  EXPECT_LE(e.length(), 29);
  int i = 0;
  while (i < e.length()) i += (static_cast<unsigned char>(e.text()[i]) & 0x80) ? 2 : 1;
  EXPECT_EQ(i, e.length()) << "ends on a character boundary";
  EXPECT_EQ(e.text()[e.length()], 0);
  // Paste is not offered in the lock dialogs, and keeps only digits in the window size.
  open(kDialogSetPassword);
  paste("secret");
  EXPECT_EQ(host().entry().length(), 0);
  open(kDialogWindowSize);
  paste("1a2b3c4d5");
  EXPECT_STREQ(host().entry().text(), "1234");
}

TEST_F(HostTest, EscClosesEveryDialogButTheUnlockDialog) {
  open(kDialogNewCase);
  desk().key(27);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  ASSERT_EQ(store::set_local_lock_password("pw"), 0);
  desk().key(12);  // Ctrl+L: locked, unlock dialog
  ASSERT_EQ(desk::DESK_DIALOG, kDialogUnlock);
  desk().key(27);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogUnlock);
  EXPECT_TRUE(desk().locked);
}

TEST_F(HostTest, AClickOnTheEdgeOfTheOkBandDoesNotCommit) {
  open(kDialogNewCase);
  type("edge");
  const Point ok = host().points[kPointOk];
  click(ok.x, ok.y + 10);       // the band's left edge
  click(ok.x + 10, ok.y);       // its top edge
  click(ok.x + 10, ok.y + 20);  // its bottom edge
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNewCase);
  EXPECT_EQ(desk::current_board().case_count, 0);
  point_at(ok.x + 10, ok.y + 10);
  EXPECT_EQ(host().ok_hover, 1);
  click(ok.x + 10, ok.y + 10);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  ASSERT_EQ(desk::current_board().case_count, 1);
}

TEST_F(HostTest, TheChosenSkinStaysBetweenOpeningsAndBetweenDialogs) {
  open(kDialogNewCase);
  EXPECT_EQ(host().skin(), 0);
  const Point cell = host().points[kPointFirstCell + 7];
  click(cell.x + 20, cell.y + 20);
  EXPECT_EQ(host().skin(), 7);
  desk().key(27);
  open(kDialogNewCase);
  EXPECT_EQ(host().skin(), 7);
  desk().key(13);
  ASSERT_EQ(desk::current_board().case_count, 1);
  EXPECT_EQ(desk::current_board().widgets[0]->skin(), 7);
  // The skin dialog of a case of another colour opens with the last choice, not its own.
  desk::recolour_case(0, 4);
  open(kDialogSkin, 0);
  EXPECT_EQ(host().skin(), 7);
  EXPECT_EQ(host().box.left, desk::current_board().widgets[0]->x() + 6);
  const Point c2 = host().points[kPointFirstCell + 2];
  click(c2.x + 1, c2.y + 1);
  desk().key(13);
  EXPECT_EQ(desk::current_board().widgets[0]->skin(), 2);
}

TEST_F(HostTest, TheBackdropIsTheBlurredDeskAndHidesTheLiveCases) {
  desk::testing::add_post_at(600, 400, "post", 0);
  h.frame();
  uint32_t board = pixel(300, 700);
  uint32_t case_edge = pixel(600 - 1, 500);  // just left of the case: the board
  open(kDialogNewCase);
  EXPECT_EQ(desk::DESK_DIALOG_OPEN, 1);
  ASSERT_NE(host().backdrop_image(), nullptr);
  {
    // The canvas still holds the desk drawn for the backdrop: blurred whole, four times, it
    // equals the backdrop blurred in two bands.
    draw::PIMAGE whole = draw::newimage(1920, 1040);
    std::memcpy(draw::imagebuffer(whole), draw::imagebuffer(h.desk->canvas), 1920u * 1040u * 4u);
    for (int i = 0; i < 4; ++i) draw::imagefilter_blurring(whole, 240, 231);
    EXPECT_EQ(std::memcmp(draw::imagebuffer(whole), draw::imagebuffer(host().backdrop_image()),
                          1920u * 1040u * 4u),
              0);
    draw::dropimage(whole);
  }
  h.frame();
  // The blur darkens evenly far from any edge and mixes colours at the case's edge.
  EXPECT_EQ(pixel(300, 700), pixel(340, 720));
  EXPECT_LT(pixel(300, 700) & 0xFF, board & 0xFF);
  EXPECT_NE(pixel(600 - 1, 500), case_edge);
  // The backdrop is frozen: the live case moving does not show.
  const uint32_t frozen = pixel(800, 550), beside = pixel(1300, 550);
  EXPECT_NE(frozen, beside);
  desk::pan_board(500, 0);
  h.frame();
  EXPECT_EQ(pixel(800, 550), frozen);
  EXPECT_EQ(pixel(1300, 550), beside);
  desk().key(27);
  EXPECT_EQ(desk::DESK_DIALOG_OPEN, 0);
  // The unlock and statistics dialogs have no backdrop and leave the flag clear.
  open(kDialogStatistics);
  EXPECT_EQ(desk::DESK_DIALOG_OPEN, 0);
  EXPECT_EQ(host().backdrop_image(), nullptr);
}

}  // namespace
}  // namespace wf::dialogs
