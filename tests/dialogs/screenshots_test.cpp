// Screenshots of every dialog over a sample whiteboard, and of the unfolded selector with
// more whiteboards than fit. Written as PNG files into the folder named by the environment
// variable WF_SCREENSHOT_DIR; without it the test only checks that each dialog draws its box
// picture over the blurred backdrop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desk/board.h"
#include "state/globals.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

class ScreenshotTest : public DialogsTest {
 protected:
  void shoot(const char* name) {
    shell::g_shell.blink_phase = 1;
    h.frames(12);
    const char* dir = std::getenv("WF_SCREENSHOT_DIR");
    if (!dir) return;
    std::string path = std::string(dir) + "/" + name + ".png";
    draw::drawtarget(nullptr);
    EXPECT_EQ(draw::writeimage(nullptr, path.c_str()), 0) << path;
  }
  void sample_board() {
    const char* titles[5] = {"周一计划", "Groceries", "读书笔记", "Ideas", "会议"};
    for (int i = 0; i < 5; ++i)
      desk::testing::add_post_at(300 + 290 * i, 150 + 120 * (i % 3), titles[i], i * 2);
  }
};

TEST_F(ScreenshotTest, EveryDialogOverAWhiteboard) {
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_board_selector_unfolded(false);
  }
  open_desk();
  sample_board();
  h.frames(2);
  const uint32_t board = pixel(1900, 1000);

  struct Shot {
    int number;
    const char* name;
    const char* typed;
  } shots[] = {
      {kDialogNewBoard, "dialog01_new_board", "项目计划"},
      {kDialogNewCase, "dialog02_new_case", "Shopping list"},
      {kDialogSetPassword, "dialog03_set_password", "abc"},
      {kDialogResetPassword, "dialog04_reset_password", "old"},
      {kDialogSkin, "dialog06_skin", ""},
      {kDialogOptions, "dialog08_options", ""},
      {kDialogAbout, "dialog09_about", ""},
      {kDialogFeedback, "dialog10_feedback", "me@home"},
      {kDialogWindowSize, "dialog12_window_size", "1280"},
      {kDialogStatistics, "dialog13_statistics", ""},
      {kDialogExport, "dialog14_export", ""},
  };
  for (const Shot& s : shots) {
    open(s.number, 0);
    for (const char* p = s.typed; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x80) desk().key(c);
    }
    if (s.number == kDialogNewBoard) desk().key(0x9879), desk().key(0x76EE);  // 项目
    if (s.number == kDialogSetPassword) desk().key(13);  // a message: no repeat typed
    shoot(s.name);
    if (s.number != kDialogStatistics && s.number != kDialogOptions && s.number != kDialogAbout) {
      EXPECT_NE(pixel(host().box.left + 100, host().box.top + 10), board) << s.name;
    }
    desk().key(27);
  }
  // The start notice (its backdrop is the screen as last shown) and the unlock dialog over
  // the lock screen.
  h.frames(2);
  std::snprintf(host().notice_text, sizeof host().notice_text, "%s",
                "提醒：今晚 22:00 服务维护 30 分钟");
  open(kDialogNotice);
  shoot("dialog11_notice");
  desk().key(13);
  desk().key(12);
  desk().key('p');
  shoot("dialog05_unlock");
}

TEST_F(ScreenshotTest, UnfoldedSelectorWithMoreBoardsThanFit) {
  fill_boards(20);
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_board_selector_unfolded(true);
    store::settings().set_frame_index(11);
  }
  open_desk(1280, 600);
  sample_board();
  point_at(100, 63 + 35 * 4 + 15);
  draw::inject_mouse(draw::MOUSE_MOVE, 238, 200);
  h.frame();
  ASSERT_LT(desk().selector.thumb_height, desk().selector.track_height);
  shoot("selector_unfolded_20_boards");
}

}  // namespace
}  // namespace wf::dialogs
