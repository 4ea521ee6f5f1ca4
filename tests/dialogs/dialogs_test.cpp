// The dialogs' own rules: new whiteboard refusals, the lock password messages and masking,
// unlock on every account kind and the local account's own lock password, the options
// switches and panel, the window size rules, the statistics texts, feedback and the start
// notice.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "desk/board.h"
#include "platform/paths.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/ui.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

// Values the hooks record.
std::string g_changed_password, g_feedback_contact, g_feedback_text;
int g_password_calls = 0, g_feedback_calls = 0;
int g_state = kSignedInOnline;
int g_notice_id = -1;
int64_t g_up = 0, g_down = 0;

class DialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    g_changed_password.clear();
    g_feedback_contact.clear();
    g_feedback_text.clear();
    g_password_calls = g_feedback_calls = 0;
    g_state = kSignedInOnline;
    g_notice_id = -1;
    desk::g_desk_services.sign_in_state = [] { return g_state; };
    desk::g_desk_services.change_password = [](const char* p) {
      g_changed_password = p;
      ++g_password_calls;
      return 0;
    };
    desk::g_desk_services.send_feedback = [](const char* c, const char* m) {
      g_feedback_contact = c;
      g_feedback_text = m;
      ++g_feedback_calls;
      return 0;
    };
    desk::g_desk_services.traffic = [](int64_t* up, int64_t* down) {
      *up = g_up;
      *down = g_down;
    };
    desk::g_desk_services.notice = [](char* text, size_t cap) {
      std::snprintf(text, cap, "%s", "提醒：服务维护于今晚十点");
      return g_notice_id;
    };
  }
  void TearDown() override {
    {
      std::lock_guard<std::recursive_mutex> hold(store::account_lock());
      store::account_table().clear();
    }
    DialogsTest::TearDown();
  }
  void set_stored_password(const char* password) {
    std::lock_guard<std::recursive_mutex> hold(store::account_lock());
    store::AccountTable& t = store::account_table();
    t.clear();
    t.set_folder_id(0, 7);
    t.set_email(0, "ann@example.org");
    t.set_password(0, password);
    t.set_count(1);
    t.set_current(0);
  }
  // Every file under the program folder, for "nothing changed on disk".
  static void list_files(const std::string& dir, std::string* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      *out += dir + "/" + n + "\n";
      if (e->d_type == DT_DIR) list_files(dir + "/" + n, out);
    }
    closedir(d);
  }
};

// ---- New whiteboard ----

TEST_F(DialogTest, NewBoardRefusesEmptyAndExistingNamesWithAMessageAndWritesNothing) {
  open_desk();
  std::string before;
  list_files(h.folder, &before);
  open(kDialogNewBoard);
  desk().key(13);
  EXPECT_EQ(host().message, kMessageNameEmpty);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNewBoard);
  type(u"我的白板");  // the first whiteboard's name
  desk().key(13);
  EXPECT_EQ(host().message, kMessageNameExists);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNewBoard);
  EXPECT_EQ(store::frame_count(0), 1);
  std::string after;
  list_files(h.folder, &after);
  EXPECT_EQ(before, after);
  // A new name: created, listed, the shown whiteboard unchanged.
  desk().key(1);
  type("plans");
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  ASSERT_EQ(store::frame_count(0), 2);
  EXPECT_STREQ(store::frame_record(0, 1)->name, "plans");
  EXPECT_EQ(desk::current_frame(), 0);
  EXPECT_EQ(desk().selector.frame_count, 2);
  // Twenty whiteboards: the twenty-first is refused with its message.
  fill_boards(20);
  open(kDialogNewBoard);
  type("extra");
  desk().key(13);
  EXPECT_EQ(host().message, kMessageBoardsFull);
  EXPECT_EQ(store::frame_count(0), 20);
}

// ---- Lock passwords ----

TEST_F(DialogTest, SetPasswordMessagesAndTheChangeOnAMatch) {
  open_desk();
  struct Case {
    const char *fresh, *repeat;
    int message;
  } cases[] = {{"", "", kMessageNoNewPassword},
               {"ab", "abc", kMessageRepeatDiffers},
               {"", "ab", kMessageRepeatDiffers},
               {"Ab", "ab", kMessageRepeatDiffers}};
  for (const Case& c : cases) {
    open(kDialogSetPassword);
    type(c.fresh);
    desk().key(9);  // Tab to the repeat
    type(c.repeat);
    desk().key(13);
    EXPECT_EQ(host().message, c.message) << c.fresh << " / " << c.repeat;
    EXPECT_EQ(desk::DESK_DIALOG, kDialogSetPassword);
    EXPECT_STREQ(host().entries[0].text(), c.fresh) << "the entries keep their text";
  }
  EXPECT_EQ(g_password_calls, 0);
  open(kDialogSetPassword);
  type("ab");
  desk().key(9);
  type("ab");
  const Point ok = host().points[kPointOk];
  click(ok.x + 5, ok.y + 5);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(g_changed_password, "ab");
}

TEST_F(DialogTest, ResetPasswordChecksTheOldOneFirstAndMasksEveryByte) {
  set_stored_password("old1");
  open_desk();
  open(kDialogResetPassword);
  type("wrong");
  desk().key(9);
  type("new");
  desk().key(9);
  type("new");
  desk().key(13);
  EXPECT_EQ(host().message, kMessageWrongOld);
  EXPECT_EQ(g_password_calls, 0);
  // Tab cycles 0 -> 1 -> 2 -> 0; a click on an entry makes it active.
  desk().key(9);
  EXPECT_EQ(host().active, 0);
  desk().key(1);
  type("old1");
  const Point e2 = host().entry_pos[2];
  click(e2.x + 5, e2.y + 5);
  EXPECT_EQ(host().active, 2);
  desk().key(8);
  desk().key(0x4E2D);  // the repeat now differs by one Chinese character
  desk().key(13);
  EXPECT_EQ(host().message, kMessageRepeatDiffers);
  EXPECT_STREQ(host().masked[2], "****") << "a two-byte character shows two stars";
  desk().key(1);
  type("new");
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(g_changed_password, "new");
  // A password of one Chinese character shows as "**".
  open(kDialogSetPassword);
  desk().key(0x4E2D);
  EXPECT_STREQ(host().masked[0], "**");
  // No copy out of a password entry.
  ui::put_clipboard_text("before");
  desk().key(1);
  desk().key(3);
  std::string clip;
  ASSERT_TRUE(ui::clipboard_text(&clip));
  EXPECT_EQ(clip, "before");
}

// Every account kind needs its password to unlock: an e-mail account the one it signs in
// with (online or from stored credentials), the local account its own lock password.
TEST_F(DialogTest, UnlockNeedsThePasswordOnEveryAccountKind) {
  set_stored_password("s3cret");
  ASSERT_EQ(store::set_local_lock_password("l0cal"), 0);
  open_desk();
  auto retype = [&](const char* text) {
    desk().key(1);  // select all, then clear
    desk().key(8);
    type(text);
  };
  struct Case {
    int state;
    const char* right;
    const char* wrong;  // the other kind's password
  } cases[] = {{kSignedInOnline, "s3cret", "l0cal"},
               {kSignedInOffline, "s3cret", "l0cal"},
               {kSignedInLocal, "l0cal", "s3cret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    g_state = c.state;
    desk().key(12);
    ASSERT_TRUE(desk().locked);
    ASSERT_EQ(desk::DESK_DIALOG, kDialogUnlock);
    for (const char* wrong :
         {"", "nope", c.wrong, c.state == kSignedInLocal ? "L0cal" : "S3cret"}) {
      retype(wrong);
      desk().key(13);
      EXPECT_TRUE(desk().locked) << '"' << wrong << '"';
      EXPECT_EQ(host().message, kMessageWrongUnlock);
    }
    type("x");
    EXPECT_EQ(host().message, kMessageWrongUnlock) << "the message stays while typing";
    retype(c.right);
    desk().key(13);
    EXPECT_FALSE(desk().locked);
    EXPECT_EQ(desk::DESK_DIALOG, -1);
  }
}

// The local account: locking without a lock password asks for one first and then locks;
// the password stays on this computer, sealed, and the change dialog replaces it.
TEST_F(DialogTest, LocalAccountSetsItsOwnLockPasswordWhenLockingFirst) {
  g_state = kSignedInLocal;
  open_desk();
  desk().key(12);
  EXPECT_FALSE(desk().locked) << "nothing to unlock with yet";
  ASSERT_EQ(desk::DESK_DIALOG, kDialogSetPassword);
  type("secret7");
  desk().key(9);
  type("secret7");
  desk().key(13);
  EXPECT_TRUE(desk().locked);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogUnlock);
  EXPECT_EQ(g_password_calls, 0) << "no server keeps the local account's password";
  EXPECT_EQ(store::local_lock_password(), "secret7");
  std::string file;
  {
    FILE* f = std::fopen(platform::native_path(store::kLocalLockFile).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(file.find("secret7"), std::string::npos) << "never stored in clear";
  type("secret7");
  desk().key(13);
  ASSERT_FALSE(desk().locked);

  // Leaving the set dialog with Esc leaves the desk unlocked.
  store::set_local_lock_password("");
  desk().key(12);
  ASSERT_EQ(desk::DESK_DIALOG, kDialogSetPassword);
  desk().key(27);
  EXPECT_FALSE(desk().locked);
  EXPECT_EQ(desk::DESK_DIALOG, -1);

  // The change dialog checks the old one and stores the new one here.
  ASSERT_EQ(store::set_local_lock_password("secret7"), 0);
  open(kDialogResetPassword);
  type("wrong");
  desk().key(9);
  type("n3w");
  desk().key(9);
  type("n3w");
  desk().key(13);
  EXPECT_EQ(host().message, kMessageWrongOld);
  desk().key(9);
  desk().key(1);
  type("secret7");
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(store::local_lock_password(), "n3w");
  EXPECT_EQ(g_password_calls, 0);
}

// ---- Options and window size ----

TEST_F(DialogTest, OptionsPanelSlidesInFlipsAndSavesAndClosesRightOfItsEdge) {
  open_desk();
  open(kDialogOptions);
  EXPECT_EQ(desk::DESK_DIALOG_OPEN, 1);
  const int want[10] = {11, 32, 63, 104, 155, 216, 287, 368, 459, 459};
  for (int w : want) {
    h.frame();
    EXPECT_EQ(host().slide_position, w);
  }
  // Each switch flips its byte, saves the settings and reaches the desk.
  bool axes = store::settings_copy().axes();
  click(46 + 20, 243 + 10);
  EXPECT_EQ(store::settings_copy().axes(), !axes);
  EXPECT_EQ(desk::g_desk_options.axes != 0, !axes);
  bool high = store::settings_copy().high_rate();
  click(46 + 20, 520 + 10);
  EXPECT_EQ(store::settings_copy().high_rate(), !high);
  EXPECT_EQ(shell::g_shell.active_rate, high ? shell::kActiveRate : shell::kHighActiveRate);
  EXPECT_EQ(shell::g_shell.current_rate, shell::g_shell.active_rate) << "from the next frame on";
  click(46, 520 + 10);  // the switch's edge: nothing
  EXPECT_EQ(store::settings_copy().high_rate(), !high);
  ASSERT_EQ(store::load_settings(-1, ""), 0);
  EXPECT_EQ(store::settings_copy().high_rate(), !high) << "saved to the account's file";
  EXPECT_EQ(store::settings_copy().axes(), !axes);
  // A release on the panel's right edge keeps it; one pixel further closes it.
  click(440, 700);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogOptions);
  click(441, 700);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(desk::DESK_DIALOG_OPEN, 0);
}

TEST_F(DialogTest, WindowSizeRules) {
  open_desk();
  draw::headless_setworkarea(1600, 870);
  struct Case {
    const char *w, *h;
    int want_w, want_h, placement;
    bool maximised;
  } cases[] = {
      {"800", "", 800, 870, -1, false},      {"", "", 1600, 870, 0, true},
      {"9999", "600", 1600, 600, -1, false}, {"12", "0", 300, 870, -1, false},
      {"0", "0", 1600, 870, 0, true},
  };
  for (const Case& c : cases) {
    shell::g_shell.run_state = shell::RUN_ACTIVE;
    open(kDialogWindowSize);
    type(c.w);
    desk().key(9);
    type(c.h);
    desk().key(13);
    store::SettingsRecord s = store::settings_copy();
    EXPECT_EQ(s.window_width(), c.want_w) << c.w << " x " << c.h;
    EXPECT_EQ(s.window_height(), c.want_h) << c.w << " x " << c.h;
    EXPECT_EQ(shell::g_shell.placement_mode, c.placement);
    EXPECT_EQ(desk().top_bar.maximised, c.maximised);
    EXPECT_EQ(shell::g_shell.requested_width, c.want_w);
    EXPECT_EQ(shell::g_shell.run_state, shell::RUN_RESIZE);
    EXPECT_EQ(desk::DESK_DIALOG, -1);
    EXPECT_EQ(s.window_maximised(), c.maximised) << "kept for the next start";
    // A size beyond the work area is cut to it, and said.
    EXPECT_EQ(desk::notice_visible() && desk::notice_text().find("1600 x 600") != std::string::npos,
              std::string(c.w) == "9999");
    desk::hide_notice();
  }
  // Letters and signs are not typed at all; the side helper clamps whatever it is given.
  open(kDialogWindowSize);
  type("-x7");
  EXPECT_STREQ(host().entry().text(), "7");
  EXPECT_EQ(window_side("-50"), 300);
  EXPECT_EQ(window_side("abc"), 0);
  EXPECT_EQ(window_side("99999999999999"), 3840);
  EXPECT_EQ(window_side("1024px"), 1024);
  // The current-size line shows the stored size.
  EXPECT_STREQ(host().size_line, "当前: 1600 x 870 (不填则最大化)");
  draw::headless_setworkarea(1920, 1040);
}

// ---- Statistics, feedback, notice ----

TEST_F(DialogTest, StatisticsShowTrafficInMegabytesAndAPaddedMonth) {
  set_stored_password("x");
  desk::testing::g_test_time.tm_year = 2017 - 1900;
  desk::testing::g_test_time.tm_mon = 2;
  open_desk();
  g_up = 1572864;   // 1.5 MiB
  g_down = 524288;  // 0.5 MiB
  open(kDialogStatistics);
  h.frame();
  EXPECT_STREQ(host().stat_lines[0], "ann@example.org - 2017. 3");
  EXPECT_STREQ(host().stat_lines[1], "流量总计：2.00 MB");
  EXPECT_STREQ(host().stat_lines[2], "上行流量：1.50 MB");
  EXPECT_STREQ(host().stat_lines[3], "下行流量：0.50 MB");
  EXPECT_EQ(host().box.left, 1920 - 362);
  EXPECT_EQ(host().box.top, desk::top_bar_height() + 3);
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  desk::testing::g_test_time.tm_year = 2026 - 1900;
  desk::testing::g_test_time.tm_mon = 11;
}

TEST_F(DialogTest, FeedbackNeedsAMessageAndIsSentOnlyWhenOnline) {
  open_desk();
  open(kDialogFeedback);
  type("me@home");
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, kDialogFeedback) << "an empty message stays";
  desk().key(9);
  type("more themes please");
  const Point send = host().points[kPointOk];
  click(send.x + 90, send.y + 16);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(g_feedback_calls, 1);
  EXPECT_EQ(g_feedback_contact, "me@home");
  EXPECT_EQ(g_feedback_text, "more themes please");
  // Stored credentials only: closes without sending.
  g_state = kSignedInOffline;
  open(kDialogFeedback);
  desk().key(9);
  type("hello");
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  EXPECT_EQ(g_feedback_calls, 1);
}

TEST_F(DialogTest, TheStartNoticeOpensOncePerNoticeId) {
  g_notice_id = 5;
  open_desk();
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNotice);
  int n = int(std::strlen(host().notice_text));
  EXPECT_EQ(host().notice_pos.x, 1920 / 2 - n * 7 / 2);
  EXPECT_EQ(host().notice_pos.y, 1040 / 2 - 42);
  const Point ok = host().points[kPointOk];
  EXPECT_EQ(ok.x, 1920 / 2 - 90);
  click(ok.x + 90, ok.y + 16);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
  h.desk.reset();
  ASSERT_EQ(store::load_settings(-1, ""), 0);
  EXPECT_EQ(store::settings_copy().notice_id(), 5);
  open_desk();
  EXPECT_EQ(desk::DESK_DIALOG, -1) << "the same notice is not shown twice";
  h.desk.reset();
  g_notice_id = 6;
  open_desk();
  EXPECT_EQ(desk::DESK_DIALOG, kDialogNotice);
  desk().key(13);
  EXPECT_EQ(desk::DESK_DIALOG, -1);
}

TEST_F(DialogTest, ANoticeOfTwentyBytesStartsSeventyPixelsLeftOfTheCentre) {
  desk::g_desk_services.notice = [](char* text, size_t cap) {
    std::snprintf(text, cap, "%s", "01234567890123456789");
    return 9;
  };
  open_desk();
  EXPECT_EQ(host().notice_pos.x, 1920 / 2 - 70);
}

}  // namespace
}  // namespace wf::dialogs
