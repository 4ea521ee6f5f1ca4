// A whole journey through the selector and the dialogs: make a second whiteboard with the
// add button, name it, switch to it, create a case there, switch back, restart the program
// (a new desk over the same data folder) and find both whiteboards with their cases.
#include <gtest/gtest.h>

#include <cstring>

#include "desk/board.h"
#include "store/journal.h"
#include "store/settings.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

class JourneyTest : public DialogsTest {
 protected:
  void new_case_titled(const char* title) {
    desk().key(14);  // Ctrl+N with rapid creation off: the new-case dialog
    ASSERT_EQ(desk::DESK_DIALOG, kDialogNewCase);
    type(title);
    desk().key(13);
    ASSERT_EQ(desk::DESK_DIALOG, -1);
  }
  void click_row(int index) {
    click(100, 63 + 35 * (index - desk().selector.first_row) + 15);
    finish_switch();
  }
};

TEST_F(JourneyTest, SecondBoardWithACaseSurvivesARestart) {
  open_desk();
  new_case_titled("first post");

  // The add button opens the new-whiteboard dialog on the press.
  draw::inject_mouse(draw::MOUSE_MOVE, 150, 12);
  draw::inject_mouse(draw::MOUSE_DOWN, 150, 12, draw::MOUSE_LEFT);
  h.frames(2);
  draw::inject_mouse(draw::MOUSE_UP, 150, 12, draw::MOUSE_LEFT);
  h.frames(2);
  ASSERT_EQ(desk::DESK_DIALOG, kDialogNewBoard);
  type("second");
  const Point ok = host().points[kPointOk];
  click(ok.x + 20, ok.y + 10);
  ASSERT_EQ(desk::DESK_DIALOG, -1);
  ASSERT_EQ(store::frame_count(0), 2);

  // Unfold the list and switch to the new whiteboard.
  if (!desk().selector.unfolded()) click(60, 15);
  ASSERT_TRUE(desk().selector.unfolded());
  click_row(1);
  ASSERT_EQ(desk::current_frame(), 1);
  EXPECT_EQ(desk::current_board().case_count, 0);
  new_case_titled("on second");
  ASSERT_EQ(desk::current_board().case_count, 1);

  // And back: the first whiteboard's case is there.
  click_row(0);
  ASSERT_EQ(desk::current_frame(), 0);
  ASSERT_EQ(desk::current_board().case_count, 1);
  ASSERT_NE(desk::current_board().widgets[0], nullptr);

  // Restart over the same data folder.
  desk::g_frame_switch.join();
  h.desk.reset();
  desk::reset_boards();
  store::free_store();
  store::journal_clear_memory();
  ASSERT_EQ(store::load_settings(-1, ""), 0);
  ASSERT_GE(store::load_store(false), 0);
  open_desk();
  ASSERT_EQ(store::frame_count(0), 2);
  EXPECT_STREQ(store::frame_record(0, 0)->name, "我的白板");
  EXPECT_STREQ(store::frame_record(0, 1)->name, "second");
  EXPECT_EQ(desk::current_frame(), 0);
  ASSERT_EQ(desk::current_board().case_count, 1);
  EXPECT_STREQ(store::case_record(0, 0, 0)->title, "first post");
  click_row(1);
  ASSERT_EQ(desk::current_frame(), 1);
  ASSERT_EQ(desk::current_board().case_count, 1);
  EXPECT_STREQ(store::case_record(0, 1, 0)->title, "on second");
  ASSERT_NE(desk::current_board().widgets[0], nullptr);
}

}  // namespace
}  // namespace wf::dialogs
