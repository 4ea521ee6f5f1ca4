// The bars, menus and the rename box driven through the desk on the headless backend: the
// sync button's states, the logo and top menu, maximise and restore, the timed notice, the
// context menu's placement, rows, accelerators and guards, the rename box's limits and
// commit rule, a quick case drag decided at the press, and the tools bar's hover after a
// jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cases/case_widget.h"
#include "desk/frame_switch.h"
#include "desk/sync_hooks.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "tests/desk/desk_harness.h"

namespace wf::desk {
namespace {

using draw::inject_mouse;
using draw::MOUSE_DOWN;
using draw::MOUSE_LEFT;
using draw::MOUSE_MOVE;
using draw::MOUSE_RIGHT;
using draw::MOUSE_UP;

int g_sync_starts = 0;
bool g_busy = false;
int32_t g_newest = 0;
std::string g_opened;

class BarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::g_test_time.tm_hour = 12;
    testing::g_test_time.tm_min = 30;
    testing::g_test_time.tm_sec = 5;
    g_sync_starts = 0;
    g_busy = false;
    g_newest = 0;
    g_opened.clear();
    g_desk_services = DeskServices{};
    g_desk_services.start_sync = [] { ++g_sync_starts; };
    g_desk_services.sync_busy = [] { return g_busy; };
    g_desk_services.newest_version = [] { return g_newest; };
    g_desk_services.open_address = [](const char* url) {
      g_opened = url;
      return 0;
    };
    h.start();
    h.open_desk();
    g_desk_options.local_account = 0;
  }
  void TearDown() override {
    h.stop();
    g_desk_services = DeskServices{};
    g_desk_options.local_account = 1;
    g_desk_options.selector_unfolded = 0;
    g_desk_options.lite = 0;
    shell::g_shell.run_state = shell::RUN_ACTIVE;
    DESK_PRESS_X = DESK_PRESS_Y = -1;
  }

  // A left click at (x, y), and the frame whose update step sees its release.
  void click(int x, int y) {
    inject_mouse(MOUSE_MOVE, x, y);
    inject_mouse(MOUSE_DOWN, x, y, MOUSE_LEFT);
    inject_mouse(MOUSE_UP, x, y, MOUSE_LEFT);
    h.frames(2);
  }
  void right_click(int x, int y) {
    inject_mouse(MOUSE_MOVE, x, y);
    inject_mouse(MOUSE_DOWN, x, y, MOUSE_RIGHT);
    inject_mouse(MOUSE_UP, x, y, MOUSE_RIGHT);
    h.frames(2);
  }
  void hover(int x, int y) {
    inject_mouse(MOUSE_MOVE, x, y);
    h.frames(2);
  }
  void at_time(int hour, int minute, int second) {
    testing::g_test_time.tm_hour = hour;
    testing::g_test_time.tm_min = minute;
    testing::g_test_time.tm_sec = second;
  }
  void click_logo() {
    Rect r = h.desk->top_menu.logo_rect();
    click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  ContextMenu& menu() { return h.desk->context_menu; }
  RenameBox& box() { return h.desk->rename_box; }
  // The centre of the sync button.
  int sync_x() { return h.desk->tools_bar.button_x(kToolsSync) + 24; }
  int sync_y() { return h.desk->tools_bar.button_y() + 24; }

  testing::DeskHarness h;
};

// ---- Layout at every window size ----

// From the smallest window to a full screen, in both modes: the logo, the tools bar's
// buttons shown, the top bar's slots shown and the window controls each keep their own area
// inside the window (a button that does not fit is hidden, never stacked), and a click at
// the centre of the close button closes, whatever would have lain under it.
TEST_F(BarsTest, BarsNeverOverlapAtAnyWindowSize) {
  struct Part {
    std::string what;
    Rect r;
  };
  const std::pair<int, int> sizes[] = {
      {300, 300}, {400, 300}, {640, 480}, {1280, 800}, {1920, 1040}};
  for (int lite : {1, 0}) {
    for (const auto& [w, hh] : sizes) {
      SCOPED_TRACE(::testing::Message() << (lite ? "lite " : "normal ") << w << " x " << hh);
      g_desk_options.lite = lite;
      h.desk->resize(w, hh);
      std::vector<Part> parts{{"logo", TopMenu::logo_rect()}};
      using dialogs::kFoldX, dialogs::kHeaderWidth, dialogs::kHeaderHeight;
      const Rect header{kFoldX, 0, kFoldX + kHeaderWidth, kHeaderHeight};
      const ToolsBar& tools = h.desk->tools_bar;
      const int size = tools.button_size();
      for (int i = 0; i < kToolsButtons; ++i)
        if (tools.shown(i))
          parts.push_back({"tool " + std::to_string(i),
                           {tools.button_x(i), tools.button_y(), tools.button_x(i) + size,
                            tools.button_y() + size}});
      const TopBar& top = h.desk->top_bar;
      auto slot = [&](const std::string& what, int x, int width, bool always) {
        if (always || top.slot_shown(x))
          parts.push_back({what, {x, 0, x + width, TopBar::kButtonHeight}});
      };
      for (int i = 0; i < kThemeCount; ++i)
        slot("theme " + std::to_string(i), top.theme_x(i), TopBar::kSlotWidth, false);
      slot("lock", top.lock_x(), TopBar::kSlotWidth, false);
      slot("user", top.user_x(), TopBar::kSlotWidth, false);
      for (size_t a = 1; a < parts.size(); ++a)
        EXPECT_TRUE(parts[a].r.left >= header.right || parts[a].r.right <= header.left)
            << parts[a].what << " lies over the board selector's header";
      slot("minimise", top.min_x(), TopBar::kWideButton, true);
      slot("maximise", top.max_x(), TopBar::kWideButton, true);
      slot("close", top.close_x(), TopBar::kWideButton, true);
      // Buttons answer strictly inside their box (Rect::contains): two that share an edge
      // line (the theme slots do) have no point in common.
      auto share_a_point = [](const Rect& a, const Rect& b) {
        return std::max(a.left, b.left) + 2 <= std::min(a.right, b.right) &&
               std::max(a.top, b.top) + 2 <= std::min(a.bottom, b.bottom);
      };
      for (size_t a = 0; a < parts.size(); ++a) {
        const Rect& r = parts[a].r;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= hh) << parts[a].what;
        for (size_t b = a + 1; b < parts.size(); ++b) {
          const Rect& q = parts[b].r;
          EXPECT_FALSE(share_a_point(r, q)) << parts[a].what << " overlaps " << parts[b].what;
        }
      }
      if (w == 1920 && !lite) {
        EXPECT_EQ(parts.size(), 17u) << "everything shows on a full screen";
      }

      // Both menus, opened as near the bottom right corner as a pointer gets: every row lies
      // inside the window and answers at its centre.
      for (const auto& [px, py] : {std::pair{w - 1, hh - 1}, std::pair{w - 1, 0}}) {
        menu().open_at(HIT_EMPTY, px, py);
        for (int i = 0; i < ContextMenu::kRows; ++i) {
          const int top = menu().row_top(i), bottom = menu().row_top(i + 1);
          EXPECT_TRUE(menu().x + ContextMenu::kRowLeft >= 0 &&
                      menu().x + ContextMenu::kRowRight <= w && top >= 0 && bottom <= hh)
              << "context menu row " << i << " opened at " << px << "," << py;
          EXPECT_EQ(menu().row_at(menu().x + ContextMenu::kWidth / 2, (top + bottom) / 2), i);
        }
        menu().close();
      }
      const Rect top_menu = h.desk->top_menu.menu_rect();
      EXPECT_TRUE(top_menu.left >= 0 && top_menu.top >= 0 && top_menu.right <= w &&
                  top_menu.bottom <= hh)
          << "top menu";

      const int cases_before = current_board().case_count;
      h.desk->tools_bar.last_action = -1;
      const int cx = top.close_x() + TopBar::kWideButton / 2, cy = TopBar::kButtonHeight / 2;
      inject_mouse(MOUSE_MOVE, cx, cy);
      h.frame();
      inject_mouse(MOUSE_DOWN, cx, cy, MOUSE_LEFT);
      inject_mouse(MOUSE_UP, cx, cy, MOUSE_LEFT);
      EXPECT_EQ(h.frame(), -1) << "the close button closes";
      EXPECT_EQ(h.desk->tools_bar.last_action, -1);
      EXPECT_EQ(current_board().case_count, cases_before);
      EXPECT_EQ(DESK_DIALOG, -1);
      DESK_CLOSEARM = 0;
      inject_mouse(MOUSE_MOVE, w / 2, hh / 2);
      h.frame();
    }
  }
}

// ---- Tools bar ----

TEST_F(BarsTest, SyncButtonIsUnavailableInTheMaintenanceWindowAndForTheLocalAccount) {
  struct Case {
    int hour, minute, second;
    bool local;
    int idle_state, hover_state;
    int starts;
  } table[] = {
      {0, 0, 0, false, 3, 3, 0},    {0, 4, 59, false, 3, 3, 0}, {0, 5, 0, false, 0, 1, 1},
      {23, 59, 59, false, 0, 1, 1}, {12, 30, 0, true, 0, 3, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(testing::g_test_time.tm_hour);
    at_time(c.hour, c.minute, c.second);
    g_desk_options.local_account = c.local ? 1 : 0;
    g_sync_starts = 0;
    hover(600, 600);
    EXPECT_EQ(h.desk->tools_bar.state[kToolsSync], c.idle_state) << c.hour << ":" << c.minute;
    hover(sync_x() - 2, sync_y());  // (a move to the last release point is not reported)
    EXPECT_EQ(h.desk->tools_bar.state[kToolsSync], c.hover_state) << c.hour << ":" << c.minute;
    click(sync_x(), sync_y());
    EXPECT_EQ(g_sync_starts, c.starts) << c.hour << ":" << c.minute;
    h.desk->key(21);  // Ctrl+U follows the same rule
    EXPECT_EQ(g_sync_starts, c.starts * 2) << c.hour << ":" << c.minute;
  }
  // A busy run shows state 2 and the button does not react.
  at_time(12, 0, 0);
  g_desk_options.local_account = 0;
  g_busy = true;
  g_sync_starts = 0;
  hover(sync_x() - 2, sync_y());
  EXPECT_EQ(h.desk->tools_bar.state[kToolsSync], 2);
  click(sync_x(), sync_y());
  EXPECT_EQ(g_sync_starts, 0);
}

TEST_F(BarsTest, ScreenshotAndLiteButtonsAct) {
  ToolsBar& bar = h.desk->tools_bar;
  ASSERT_EQ(bar.button_count(), 8) << "the settings choose the compact bar";
  int y = bar.button_y() + 15;
  click(bar.button_x(kToolsCapture) + 15, y);
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_CAPTURE);
  shell::g_shell.run_state = shell::RUN_ACTIVE;
  pan_board(40, 30);
  click(bar.button_x(kToolsOrigin) + 15, y);
  EXPECT_EQ(current_board().origin_x, 0);
  EXPECT_EQ(current_board().origin_y, 0);
  click(bar.button_x(kToolsWindowSize) + 15, y);
  EXPECT_EQ(DESK_DIALOG, kDialogWindowSize);
}

// The undo and redo buttons light from the shown whiteboard's front case as the program
// runs it: a post typed into, undone and redone through the buttons, turned into a title,
// left for an empty whiteboard and loaded again with a fresh history.
TEST_F(BarsTest, UndoAndRedoLightOnlyWhatTheShownFrontPostCanDo) {
  ToolsBar& bar = h.desk->tools_bar;
  const int y = bar.button_y() + bar.button_size() / 2;
  auto lit = [&] {
    hover(600, 600);
    return std::to_string(bar.state[kToolsUndo]) + std::to_string(bar.state[kToolsRedo]);
  };
  auto text = [] { return std::string(store::case_record(0, 0, 0)->text).substr(0, 2); };
  cases::CaseWidget* w = testing::add_post_at(300, 300, "a", 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(lit(), "00") << "a new post";
  click(w->x() + 20, w->y() + 45);
  draw::inject_char(u'x');
  h.frames(2);
  ASSERT_EQ(text(), "x\n");
  EXPECT_EQ(lit(), "20") << "typed into";
  click(bar.button_x(kToolsUndo) + 15, y);
  EXPECT_EQ(text(), "\n\n");
  EXPECT_EQ(lit(), "02") << "undone";
  click(bar.button_x(kToolsRedo) + 15, y);
  EXPECT_EQ(text(), "x\n");
  EXPECT_EQ(lit(), "20") << "redone";

  // A title keeps its history but its keys undo nothing: nothing lit, the click changes nothing.
  w->to_title();
  EXPECT_EQ(lit(), "00") << "a title";
  click(bar.button_x(kToolsUndo) + 15, y);
  EXPECT_EQ(text(), "x\n");
  w->to_post();
  EXPECT_EQ(lit(), "20") << "a post again";

  auto show_board = [&](int frame) {
    switch_frame(*h.desk, frame);
    for (int i = 0; i < 2 * kBoardSlots && shell::progress() < 100.0f; ++i) h.frame();
    ASSERT_GE(shell::progress(), 100.0f);
  };
  ASSERT_EQ(store::new_frame(0, "empty").frame, 1);
  show_board(1);
  EXPECT_EQ(lit(), "00") << "an empty whiteboard";
  show_board(0);
  ASSERT_EQ(current_board().case_count, 1);
  EXPECT_EQ(lit(), "00") << "loaded again";
  click(bar.button_x(kToolsUndo) + 15, y);
  EXPECT_EQ(text(), "x\n");
}

TEST_F(BarsTest, JumpingOntoAnotherToolShowsOnlyThatOneLit) {
  ToolsBar& bar = h.desk->tools_bar;
  for (int lite : {1, 0}) {
    g_desk_options.lite = lite;
    h.desk->resize(h.desk->width, h.desk->height);
    int y = bar.button_y() + bar.button_size() / 2;
    int half = bar.button_size() / 2;
    hover(bar.button_x(kToolsNew) + half, y);
    ASSERT_EQ(bar.state[kToolsNew], 1) << "lite " << lite;
    // One move straight onto the redo button: the frame drawn after it shows redo only.
    inject_mouse(MOUSE_MOVE, bar.button_x(kToolsRedo) + half, y);
    h.frame();
    EXPECT_EQ(bar.state[kToolsNew], 0) << "lite " << lite;
    EXPECT_EQ(bar.state[kToolsRedo], 1) << "lite " << lite;
    EXPECT_EQ(bar.hovered, kToolsRedo) << "lite " << lite;
    hover(600, 600);
  }
}

// ---- Top menu, top bar, notice ----

TEST_F(BarsTest, LogoReleaseWithTheMenuOpenOpensItAgain) {
  TopMenu& m = h.desk->top_menu;
  click_logo();
  ASSERT_TRUE(m.open);
  click_logo();
  EXPECT_TRUE(m.open);
  EXPECT_EQ(m.logo_state, 2);
}

TEST_F(BarsTest, MenuEntryActsOnlyOnAReleaseOverIt) {
  TopMenu& m = h.desk->top_menu;
  Rect r = m.menu_rect();
  click_logo();
  ASSERT_TRUE(m.open);
  // Pressed on "options", released outside the menu: closed, no dialog.
  inject_mouse(MOUSE_MOVE, r.left + 50, r.top + 20);
  inject_mouse(MOUSE_DOWN, r.left + 50, r.top + 20, MOUSE_LEFT);
  inject_mouse(MOUSE_MOVE, r.right + 200, r.top + 20);
  inject_mouse(MOUSE_UP, r.right + 200, r.top + 20, MOUSE_LEFT);
  h.frames(2);
  EXPECT_FALSE(m.open);
  EXPECT_EQ(DESK_DIALOG, -1);

  // A release on "wiki" opens the product address.
  click_logo();
  click(r.left + 50, r.top + 2 * TopMenu::kEntryHeight + 20);
  EXPECT_FALSE(m.open);
  EXPECT_EQ(g_opened, kWikiAddress);
  // A release on "options" opens the options dialog.
  click_logo();
  click(r.left + 50, r.top + 20);
  EXPECT_EQ(DESK_DIALOG, kDialogOptions);
}

// Feedback goes through the server: an account that cannot reach it is told so before it
// writes anything; a signed-in one gets the dialog.
TEST_F(BarsTest, FeedbackEntrySaysWhyWhereItCannotSend) {
  static int state = 0;
  g_desk_services.sign_in_state = [] { return state; };
  const struct {
    int state;
    const char* notice;  // nullptr: the dialog opens
  } rows[] = {{dialogs::kSignedInLocal, kMsgFeedbackLocal},
              {dialogs::kSignedInOffline, kMsgFeedbackOffline},
              {dialogs::kSignedInOnline, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    state = row.state;
    hide_notice();
    click_logo();
    const Rect r = h.desk->top_menu.menu_rect();
    click(r.left + 50, r.top + 3 * TopMenu::kEntryHeight + 20);
    if (row.notice) {
      EXPECT_EQ(DESK_DIALOG, -1);
      EXPECT_TRUE(notice_visible());
      EXPECT_EQ(notice_text(), row.notice);
    } else {
      EXPECT_EQ(DESK_DIALOG, kDialogFeedback);
    }
  }
}

TEST_F(BarsTest, UpdateEntryNoticeHidesAfterTwoSecondsOrTheUpdateRuns) {
  Rect r = h.desk->top_menu.menu_rect();
  int update_y = r.top + TopMenu::kEntryHeight + 20;
  g_newest = shell::kVersionCode;
  click_logo();
  click(r.left + 50, update_y);
  EXPECT_TRUE(notice_visible());
  platform::advance_clock_ms(1900);
  h.frame();
  EXPECT_TRUE(notice_visible());
  platform::advance_clock_ms(150);
  h.frame();
  EXPECT_FALSE(notice_visible());
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_ACTIVE);

  g_newest = shell::kVersionCode + 1;
  click_logo();
  click(r.left + 50, update_y);
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_UPDATE);
  EXPECT_FALSE(notice_visible());
}

// When the update program could not work (no oss.cfg, say), the entry shows why and the
// program keeps running instead of ending for an update that cannot happen.
TEST_F(BarsTest, UpdateEntryThatCannotRunSaysWhyAndKeepsTheProgram) {
  Rect r = h.desk->top_menu.menu_rect();
  g_newest = shell::kVersionCode + 1;
  g_desk_services.update_unavailable = [] { return "缺少更新配置 oss.cfg, 无法更新"; };
  click_logo();
  click(r.left + 50, r.top + TopMenu::kEntryHeight + 20);
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_ACTIVE);
  EXPECT_TRUE(notice_visible());
  platform::advance_clock_ms(kUpdateUnavailableNoticeMs + 100);
  h.frame();
  EXPECT_FALSE(notice_visible());
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_ACTIVE);
}

TEST_F(BarsTest, UserButtonAsksForStatisticsOnlyForAnOnlineAccount) {
  static int requests;
  requests = 0;
  g_desk_services.request_statistics = [] { ++requests; };
  TopBar& bar = h.desk->top_bar;
  g_desk_options.local_account = 1;
  click(bar.user_x() + 13, 10);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(DESK_DIALOG, -1);
  g_desk_options.local_account = 0;
  click(bar.user_x() + 12, 11);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(DESK_DIALOG, kDialogStatistics);
}

TEST_F(BarsTest, NewVersionBadgePulsesBetweenTenAndFull) {
  g_desk_options.lite = 0;
  h.desk->resize(h.desk->width, h.desk->height);
  shell::g_shell.boost_seconds = 10;
  TopMenu& m = h.desk->top_menu;
  h.frames(5);
  EXPECT_EQ(m.badge_alpha, 10) << "no newer version";
  g_newest = shell::kVersionCode + 10000;
  h.frames(245);
  EXPECT_EQ(m.badge_alpha, 255);
  h.frames(245);
  EXPECT_EQ(m.badge_alpha, 10);
  h.frames(3);
  EXPECT_EQ(m.badge_alpha, 13);
}

TEST_F(BarsTest, MaximiseThenRestoreBringsBackTheStoredSizeAndPlace) {
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_window_size(800, 600);
  }
  TopBar& bar = h.desk->top_bar;
  bar.maximised = false;
  draw::window_move(draw::windowhandle(), 300, 200);
  click(bar.max_x() + 20, 10);
  EXPECT_TRUE(bar.maximised);
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_RESIZE);
  int wa = 0, ha = 0;
  draw::desktop_workarea(&wa, &ha);
  EXPECT_EQ(shell::g_shell.requested_width, wa);
  EXPECT_EQ(shell::g_shell.requested_height, ha);
  EXPECT_EQ(shell::g_shell.placement_mode, 0);
  EXPECT_TRUE(store::settings_copy().window_maximised()) << "kept for the next start";

  // The frame loop reopens the window at (0, 0); restore goes back.
  shell::g_shell.run_state = shell::RUN_ACTIVE;
  draw::window_move(draw::windowhandle(), 0, 0);
  click(bar.max_x() + 20, 10);
  EXPECT_FALSE(bar.maximised);
  EXPECT_EQ(shell::g_shell.run_state, shell::RUN_RESIZE);
  EXPECT_EQ(shell::g_shell.requested_width, 800);
  EXPECT_EQ(shell::g_shell.requested_height, 600);
  EXPECT_EQ(shell::g_shell.window_x, 300);
  EXPECT_EQ(shell::g_shell.window_y, 200);
  EXPECT_FALSE(store::settings_copy().window_maximised());

  // A place remembered far right comes back whole on the work area.
  shell::g_shell.run_state = shell::RUN_ACTIVE;
  draw::window_move(draw::windowhandle(), wa - 100, ha - 50);
  click(bar.max_x() + 20, 10);
  shell::g_shell.run_state = shell::RUN_ACTIVE;
  click(bar.max_x() + 20, 10);
  EXPECT_EQ(shell::g_shell.window_x, wa - 800);
  EXPECT_EQ(shell::g_shell.window_y, ha - 600);
}

// ---- Context menu ----

TEST_F(BarsTest, MenuNearTheBottomEndsAtTheBottomEdge) {
  right_click(500, h.desk->height - 100);
  ASSERT_TRUE(menu().is_open());
  EXPECT_EQ(menu().y + ContextMenu::kHeight, h.desk->height);
  EXPECT_EQ(menu().x, 500);
  // Up high, the menu's corner is at the pointer.
  inject_mouse(MOUSE_DOWN, 900, 200, MOUSE_RIGHT);
  inject_mouse(MOUSE_UP, 900, 200, MOUSE_RIGHT);
  h.frames(2);
  ASSERT_TRUE(menu().is_open()) << "reopened at the new place";
  EXPECT_EQ(menu().y, 200);
}

TEST_F(BarsTest, ARowClickRightAfterTheOpeningReleaseCounts) {
  g_desk_options.quick_new = 1;
  // Right click and a left click on row 0 reach the desk in one mouse step.
  inject_mouse(MOUSE_MOVE, 500, 500);
  inject_mouse(MOUSE_DOWN, 500, 500, MOUSE_RIGHT);
  inject_mouse(MOUSE_UP, 500, 500, MOUSE_RIGHT);
  inject_mouse(MOUSE_MOVE, 550, 500 + ContextMenu::kRowTop + 10);
  inject_mouse(MOUSE_DOWN, 550, 500 + ContextMenu::kRowTop + 10, MOUSE_LEFT);
  inject_mouse(MOUSE_UP, 550, 500 + ContextMenu::kRowTop + 10, MOUSE_LEFT);
  h.frames(2);
  EXPECT_FALSE(menu().is_open());
  EXPECT_EQ(current_board().case_count, 1);
}

TEST_F(BarsTest, EmptyWhiteboardRowsFollowTheCaseClipboard) {
  right_click(500, 500);
  ASSERT_TRUE(menu().is_open());
  EXPECT_EQ(menu().command[3], CMD_PASTEN);
  EXPECT_EQ(menu().state[3], ContextMenu::kOff);
  EXPECT_EQ(menu().state[0], ContextMenu::kEnabled);
  EXPECT_EQ(menu().state[1], ContextMenu::kOff);
  EXPECT_EQ(menu().state[8], ContextMenu::kEnabled) << "no lock password: locking asks for one";
  EXPECT_EQ(menu().command[9], CMD_PWDSET);
  EXPECT_EQ(menu().state[9], ContextMenu::kEnabled) << "and the password row sets one";
  // A disabled row does nothing, by pointer or by key.
  int cases_before = current_board().case_count;
  click(menu().x + 50, menu().row_top(3) + 10);
  EXPECT_EQ(current_board().case_count, cases_before);
  menu().key(27);

  cases::CaseWidget* w = testing::add_post_at(300, 300, "cut me", 0);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(mark_for_cut(w->slot()), 0);
  right_click(900, 600);
  EXPECT_EQ(menu().state[3], ContextMenu::kEnabled);
  menu().key(27);

  // With a lock password: lock on, and the password row offers the change.
  g_desk_services.has_lock_password = [] { return true; };
  right_click(1000, 600);
  EXPECT_EQ(menu().state[8], ContextMenu::kEnabled);
  EXPECT_EQ(menu().command[9], CMD_PWDRESET);
  EXPECT_EQ(menu().state[9], ContextMenu::kEnabled);
  g_desk_options.local_account = 1;  // the local account changes its own too
  menu().open_at(HIT_EMPTY, 1000, 600);
  EXPECT_EQ(menu().state[9], ContextMenu::kEnabled);
}

TEST_F(BarsTest, CaseRowsByKind) {
  cases::CaseWidget* w = testing::add_post_at(300, 300, "post", 0);
  ASSERT_NE(w, nullptr);
  right_click(w->x() + 100, w->y() + 100);
  ASSERT_EQ(menu().target, HIT_CASE + w->slot());
  EXPECT_EQ(menu().command[8], CMD_TO_TITLE);
  EXPECT_EQ(menu().state[8], ContextMenu::kEnabled);
  EXPECT_EQ(menu().state[9], ContextMenu::kOff) << "not on a picture";
  EXPECT_EQ(menu().state[3], ContextMenu::kOff);
  // Row 8 turns the post into a title; the title's menu has it off and offers "to post".
  click(menu().x + 50, menu().row_top(8) + 10);
  EXPECT_FALSE(menu().is_open());
  ASSERT_EQ(w->kind(), store::kCaseTitle);
  right_click(w->x() + 100, w->y() + 10);
  ASSERT_EQ(menu().target, HIT_CASE + w->slot());
  EXPECT_EQ(menu().state[8], ContextMenu::kOff);
  EXPECT_EQ(menu().command[10], CMD_TOPOST);
  EXPECT_EQ(menu().state[10], ContextMenu::kEnabled);
}

TEST_F(BarsTest, AcceleratorLettersAndTheirGuards) {
  g_desk_options.quick_new = 1;
  right_click(500, 500);
  ASSERT_TRUE(menu().is_open());
  // Hovered row 0: the upper-case letter does nothing, the lower-case one acts.
  hover(menu().x + 50, menu().row_top(0) + 10);
  ASSERT_EQ(menu().state[0], ContextMenu::kHover);
  h.desk->key('N');
  EXPECT_TRUE(menu().is_open());
  EXPECT_EQ(current_board().case_count, 0);
  h.desk->key('x');  // swallowed
  h.desk->key('d');  // row 1 is off on the empty whiteboard
  EXPECT_TRUE(menu().is_open());
  h.desk->key('n');
  EXPECT_FALSE(menu().is_open());
  EXPECT_EQ(current_board().case_count, 1);

  // Not hovered: the upper-case letter acts too.
  right_click(1200, 300);
  hover(1100, 200);  // outside the menu
  h.desk->key('N');
  EXPECT_FALSE(menu().is_open());
  EXPECT_EQ(current_board().case_count, 2);
}

TEST_F(BarsTest, ARowWhoseCaseWentAwayDoesNothing) {
  cases::CaseWidget* a = testing::add_post_at(300, 300, "a", 0);
  ASSERT_NE(a, nullptr);
  int slot_a = a->slot();
  testing::add_post_at(900, 300, "b", 1);
  right_click(a->x() + 100, a->y() + 100);
  ASSERT_EQ(menu().target, HIT_CASE + slot_a);
  // The case is deleted before the row runs (same frame): "delete" must not hit another.
  ASSERT_GE(delete_case(slot_a), 0);
  ASSERT_EQ(current_board().case_count, 1);
  menu().run_row(1);
  EXPECT_EQ(current_board().case_count, 1);
  EXPECT_FALSE(menu().is_open());
}

TEST_F(BarsTest, WhiteboardWithCasesCannotBeDeletedAnEmptyOneCan) {
  testing::add_post_at(300, 300, "keep", 0);
  store::Position extra = store::new_frame(0, "extra");
  ASSERT_EQ(extra.frame, 1);
  g_desk_options.selector_unfolded = 1;
  // The selector points at the current whiteboard (it holds a case).
  h.desk->selector.hovered_row = 0;
  menu().open_at(HIT_PANEL, 100, 100);
  h.desk->selector.hovered_row = 0;
  EXPECT_EQ(menu().command[1], CMD_DEL_FRAME);
  EXPECT_EQ(menu().state[1], ContextMenu::kOff);
  menu().run_row(1);
  EXPECT_EQ(store::frame_count(0), 2);
  // The empty one goes; the shown whiteboard and its case stay.
  h.desk->selector.hovered_row = 1;
  menu().open_at(HIT_PANEL, 100, 100);
  EXPECT_EQ(menu().state[1], ContextMenu::kEnabled);
  menu().run_row(1);
  EXPECT_EQ(store::frame_count(0), 1);
  EXPECT_EQ(current_frame(), 0);
  EXPECT_EQ(current_board().case_count, 1);
}

// ---- Rename box ----

class RenameTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    w = testing::add_post_at(300, 300, "", 0);
    ASSERT_NE(w, nullptr);
    w->clear_modified();
  }
  void set_title(const char* t) {
    store::copy_text(w->record()->title, sizeof w->record()->title, t);
  }
  std::string title() { return w->record()->title; }
  cases::CaseWidget* w = nullptr;
};

TEST_F(RenameTest, TwoByteCharacterNeedsTwoFreeBytes) {
  set_title(std::string(28, 'a').c_str());
  box().open_for_case(w->slot());
  ASSERT_TRUE(box().is_open());
  EXPECT_EQ(box().entry.length(), 28);
  h.desk->key(0x4E2D);  // 中
  EXPECT_EQ(box().entry.length(), 28);
  h.desk->key('b');
  EXPECT_EQ(box().entry.length(), 29);
  h.desk->key('c');  // 29 of 30: full
  EXPECT_EQ(box().entry.length(), 29);
  h.desk->key(13);
  EXPECT_EQ(title(), std::string(28, 'a') + "b");
  EXPECT_TRUE(w->modified());
}

TEST_F(RenameTest, BackspaceRemovesBothBytesOfACharacter) {
  set_title("ab");
  box().open_for_case(w->slot());
  h.desk->key(0x4E2D);
  ASSERT_EQ(box().entry.length(), 4);
  h.desk->key(8);
  EXPECT_EQ(std::string(box().entry.text()), "ab");
  h.desk->key(8);
  EXPECT_EQ(std::string(box().entry.text()), "a");
}

TEST_F(RenameTest, EnterWithAnUnchangedOrEmptyNameWritesNothing) {
  set_title("same");
  box().open_for_case(w->slot());
  h.desk->key(13);
  EXPECT_FALSE(box().is_open());
  EXPECT_FALSE(w->modified());
  EXPECT_EQ(title(), "same");

  box().open_for_case(w->slot());
  h.desk->key(1);  // select all
  h.desk->key(8);  // and clear
  ASSERT_EQ(box().entry.length(), 0);
  h.desk->key(13);
  EXPECT_FALSE(box().is_open());
  EXPECT_FALSE(w->modified());
  EXPECT_EQ(title(), "same");

  box().open_for_case(w->slot());
  h.desk->key('!');
  h.desk->key(27);  // Esc: no change
  EXPECT_EQ(title(), "same");
}

TEST_F(RenameTest, PasteIsCutWithoutSplittingACharacter) {
  // 26 ASCII bytes then Chinese: the cut may not leave half a character.
  std::string clip = std::string(26, 'x') + "中文字";
  if (platform::clipboard_open() != 0) GTEST_SKIP() << "no clipboard";
  platform::clipboard_empty();
  platform::clipboard_put_text(clip);
  platform::clipboard_close();
  box().open_for_case(w->slot());
  h.desk->key(22);
  std::string text = box().entry.text();
  EXPECT_LE(text.size(), 29u);
  EXPECT_EQ(text.compare(0, 26, std::string(26, 'x')), 0);
  EXPECT_EQ((text.size() - 26) % 2, 0u) << "whole characters only";
  h.desk->key(13);
  EXPECT_EQ(title(), text);
}

TEST_F(RenameTest, PasteOverAFullSelectedNameReplacesIt) {
  if (platform::clipboard_open() != 0) GTEST_SKIP() << "no clipboard";
  platform::clipboard_empty();
  platform::clipboard_put_text("short");
  platform::clipboard_close();
  set_title(std::string(29, 'q').c_str());
  box().open_for_case(w->slot());
  h.desk->key(1);
  h.desk->key(22);
  EXPECT_EQ(std::string(box().entry.text()), "short");
}

TEST_F(RenameTest, WhiteboardRenameFromTheSelectorMenu) {
  g_desk_options.selector_unfolded = 1;
  h.desk->selector.hovered_row = 0;
  menu().open_at(HIT_PANEL, 60, 70);
  ASSERT_EQ(menu().state[4], ContextMenu::kEnabled);
  menu().run_row(4);
  ASSERT_TRUE(box().is_open());
  EXPECT_EQ(box().entry.maximum(), RenameBox::kBoardMaximum);
  h.desk->key(1);
  for (const char* p = "Board two and more text"; *p; ++p) h.desk->key(*p);
  EXPECT_EQ(box().entry.length(), RenameBox::kBoardMaximum - 1);
  h.desk->key(13);
  EXPECT_EQ(std::string(store::frame_record(0, 0)->name), "Board two and more ");
}

TEST_F(RenameTest, OkButtonAndCaretByPointer) {
  set_title("abcdef");
  box().open_for_case(w->slot());
  EXPECT_EQ(box().left, w->x() + 6);
  EXPECT_EQ(box().top, w->y() + 32);
  h.frame();
  // A click at the text's left edge puts the caret first; typing goes there.
  click(box().left + 8, box().top + 15);
  EXPECT_EQ(box().entry.caret(), 0);
  h.desk->key('Z');
  click(box().left + 218 + 10, box().top + 10);  // OK
  EXPECT_FALSE(box().is_open());
  EXPECT_EQ(title(), "Zabcdef");
}

TEST_F(RenameTest, RenameThroughTheMenuByMouseAndKeys) {
  set_title("old");
  right_click(w->x() + 100, w->y() + 100);
  ASSERT_TRUE(menu().is_open());
  click(menu().x + 50, menu().row_top(4) + 10);
  ASSERT_TRUE(box().is_open());
  h.desk->key(1);
  for (const char* p = "new"; *p; ++p) h.desk->key(*p);
  h.desk->key(13);
  EXPECT_EQ(title(), "new");
  // The one-second save pass writes the record.
  EXPECT_EQ(autosave_cases(), 1);
}

// ---- Case drag decided at the press ----

TEST_F(BarsTest, QuickDragFromTheTitleBarMovesTheCase) {
  cases::CaseWidget* w = testing::add_post_at(400, 300, "t", 0);
  ASSERT_NE(w, nullptr);
  int x0 = w->x(), y0 = w->y();
  inject_mouse(MOUSE_MOVE, x0 + 50, y0 + 10);
  inject_mouse(MOUSE_DOWN, x0 + 50, y0 + 10, MOUSE_LEFT);
  h.frame();
  // The first move already lies 70 px below the title bar.
  inject_mouse(MOUSE_MOVE, x0 + 150, y0 + 80, MOUSE_LEFT);
  inject_mouse(MOUSE_MOVE, x0 + 160, y0 + 90, MOUSE_LEFT);
  inject_mouse(MOUSE_UP, x0 + 160, y0 + 90, MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(w->x(), x0 + 110);
  EXPECT_EQ(w->y(), y0 + 80);
}

TEST_F(BarsTest, QuickDragFromTheCornerResizesTheCase) {
  cases::CaseWidget* w = testing::add_post_at(400, 300, "r", 0);
  ASSERT_NE(w, nullptr);
  int right = w->x() + w->width(), bottom = w->y() + w->height();
  int w0 = w->width(), h0 = w->height();
  inject_mouse(MOUSE_MOVE, right - 3, bottom - 3);
  inject_mouse(MOUSE_DOWN, right - 3, bottom - 3, MOUSE_LEFT);
  h.frame();
  // The first move is already 100 px away from the 10-px corner.
  inject_mouse(MOUSE_MOVE, right + 100, bottom + 60, MOUSE_LEFT);
  inject_mouse(MOUSE_UP, right + 100, bottom + 60, MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(w->width(), w0 + 100);
  EXPECT_EQ(w->height(), h0 + 60);
}

}  // namespace
}  // namespace wf::desk
