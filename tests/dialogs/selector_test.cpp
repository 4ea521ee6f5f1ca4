// The board selector: list and thumb geometry, opening scrolled to the shown whiteboard,
// wheel and thumb scrolling, the fold button with its saved setting and the fade, the add
// button opening on the press, and the whiteboard switch from a row.
#include <gtest/gtest.h>

#include "desk/board_selector.h"
#include "store/settings.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

class SelectorTest : public DialogsTest {
 protected:
  void unfold(bool on) {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_board_selector_unfolded(on);
  }
  BoardSelector& sel() { return desk().selector; }
};

TEST_F(SelectorTest, TwentyBoardsAt600PixelsShowFourteenRowsWithA378PixelThumb) {
  fill_boards(20);
  open_desk(1280, 600);
  EXPECT_EQ(sel().visible_rows, 14);
  EXPECT_EQ(sel().track_height, 541);
  EXPECT_EQ(sel().thumb_height, 378);
  EXPECT_EQ(sel().pixels_per_row, 27);

  // One wheel notch down scrolls one row and 27 pixels; the thumb stops at the track's end.
  sel().wheel(-120);
  EXPECT_EQ(sel().first_row, 1);
  EXPECT_EQ(sel().thumb_offset, 27);
  for (int i = 0; i < 20; ++i) sel().wheel(-120);
  EXPECT_EQ(sel().thumb_offset, 541 - 378);
  EXPECT_EQ(sel().first_row, 7);
  for (int i = 0; i < 20; ++i) sel().wheel(120);
  EXPECT_EQ(sel().first_row, 0);
  EXPECT_EQ(sel().thumb_offset, 0);
}

TEST_F(SelectorTest, WhenAllBoardsFitNeitherWheelNorDragScrolls) {
  fill_boards(5);
  unfold(true);
  open_desk(1280, 600);
  EXPECT_EQ(sel().thumb_height, sel().track_height);
  sel().wheel(-120);
  EXPECT_EQ(sel().first_row, 0);
  draw::inject_mouse(draw::MOUSE_MOVE, 238, 100);
  draw::inject_mouse(draw::MOUSE_DOWN, 238, 100, draw::MOUSE_LEFT);
  draw::inject_mouse(draw::MOUSE_MOVE, 238, 300);
  draw::inject_mouse(draw::MOUSE_UP, 238, 300, draw::MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(sel().first_row, 0);
  EXPECT_EQ(sel().thumb_offset, 0);
}

TEST_F(SelectorTest, OpensScrolledSoThatTheShownBoardIsNearTheMiddle) {
  fill_boards(20);
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_frame_index(12);
  }
  // 6 visible rows: (302 - 92) / 35.
  open_desk(1280, 302);
  EXPECT_EQ(sel().visible_rows, 6);
  EXPECT_EQ(sel().first_row, 12 - 3);
  EXPECT_EQ(sel().thumb_offset, 9 * sel().pixels_per_row);

  // The shown board as the last one: as far as the thumb can go.
  desk::g_frame_switch.join();
  h.desk.reset();
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_frame_index(19);
  }
  open_desk(1280, 302);
  EXPECT_EQ(sel().thumb_offset, sel().track_height - sel().thumb_height);
}

TEST_F(SelectorTest, ThumbDragMovesByWholeRowsAndClamps) {
  fill_boards(20);
  unfold(true);
  open_desk(1280, 600);
  int ppr = sel().pixels_per_row;
  draw::inject_mouse(draw::MOUSE_MOVE, 238, 40);
  draw::inject_mouse(draw::MOUSE_DOWN, 238, 40, draw::MOUSE_LEFT);
  draw::inject_mouse(draw::MOUSE_MOVE, 238, 40 + 2 * ppr + 5);
  h.frame();
  EXPECT_TRUE(sel().item_drag);
  EXPECT_EQ(sel().first_row, 2);
  EXPECT_EQ(sel().thumb_offset, 2 * ppr);
  draw::inject_mouse(draw::MOUSE_MOVE, 600, 2000);  // far past the end, outside the panel
  h.frame();
  EXPECT_EQ(sel().thumb_offset, sel().track_height - sel().thumb_height);
  EXPECT_EQ(sel().first_row, 20 - 14);
  draw::inject_mouse(draw::MOUSE_UP, 600, 2000, draw::MOUSE_LEFT);
  h.frame();
  EXPECT_FALSE(sel().item_drag);
  EXPECT_EQ(desk::DESK_PANEL, -1);
}

TEST_F(SelectorTest, FoldButtonSavesTheStateAndUnfoldingFadesInOverEightFrames) {
  unfold(false);
  open_desk();
  EXPECT_FALSE(sel().unfolded());
  click(60, 15, 1);
  EXPECT_TRUE(sel().unfolded());
  EXPECT_TRUE(store::settings_copy().board_selector_unfolded());
  // The panel's alpha on the draws from the unfolding click on.
  EXPECT_EQ(sel().panel_alpha, 9u);
  const unsigned want[7] = {26, 51, 84, 125, 174, 231, 239};
  for (unsigned a : want) {
    h.frame();
    EXPECT_EQ(sel().panel_alpha, a);
  }
  // Saved: a new desk over the same account starts unfolded; folding is saved too.
  h.desk.reset();
  ASSERT_EQ(store::load_settings(-1, ""), 0);
  open_desk();
  EXPECT_TRUE(sel().unfolded());
  click(60, 15);
  EXPECT_FALSE(sel().unfolded());
  h.desk.reset();
  ASSERT_EQ(store::load_settings(-1, ""), 0);
  EXPECT_FALSE(store::settings_copy().board_selector_unfolded());
}

TEST_F(SelectorTest, HoldingTheAddButtonOpensTheNewBoardDialogWithoutARelease) {
  open_desk();
  draw::inject_mouse(draw::MOUSE_MOVE, 150, 10);
  draw::inject_mouse(draw::MOUSE_DOWN, 150, 10, draw::MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNewBoard);
  EXPECT_EQ(host().box.left, 137);
  EXPECT_EQ(host().box.top, 35);
  draw::inject_mouse(draw::MOUSE_UP, 150, 10, draw::MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNewBoard) << "the release does not close it";
}

TEST_F(SelectorTest, ARowClickSwitchesBoardsButNotWhileLoadingOrOnTheShownRow) {
  fill_boards(3);
  unfold(true);
  open_desk();
  // The shown row and a row past the last board do nothing.
  click(100, 63 + 10);
  click(100, 63 + 35 * 5 + 10);
  desk::g_frame_switch.join();
  EXPECT_EQ(desk::current_frame(), 0);
  // While a board is loading a click does nothing.
  shell::set_progress(60.0f);
  sel().active_update(false, 100, 63 + 35 * 2 + 10);
  EXPECT_EQ(sel().hovered_row, 2);
  sel().release(100, 63 + 35 * 2 + 10);
  EXPECT_FALSE(desk::g_frame_switch.running);
  EXPECT_EQ(shell::progress(), 60.0f);
  shell::set_progress(100.0f);
  // A click on row 2 switches.
  click(100, 63 + 35 * 2 + 10);
  finish_switch();
  EXPECT_EQ(desk::current_frame(), 2);
  // The shown row is marked: BOARD_SELECT_0 at (1, y) is not the panel's grey.
  EXPECT_NE(pixel(100, 63 + 35 * 2 + 2), pixel(100, 63 + 35 * 1 + 2));
}

}  // namespace
}  // namespace wf::dialogs
