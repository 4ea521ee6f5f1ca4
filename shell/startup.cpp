// The program entry's flow: process preparation, the local account, the window, the desk,
// the tickers, the outer loop over the RunState and the exit path.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "cases/case_widget.h"
#include "desk/desk.h"
#include "desk/frame_switch.h"
#include "desk/sync_hooks.h"
#include "draw/graphics.h"
#include "draw/keys.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "shell/clipboard.h"
#include "shell/frame_loop.h"
#include "shell/shell.h"
#include "signin/screen.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/repair.h"
#include "store/settings.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/run.h"
#include "ui/ui.h"
#include "web/web.h"

namespace wf::shell {

// What the dialogs read of the sign-in and the sync client (desk/sync_hooks.h).
void connect_dialog_services() {
  static_assert(dialogs::kSignedInLocal == sync::kSignedInLocal &&
                dialogs::kSignedInNone == sync::kSignedInNone &&
                dialogs::kSignedInOffline == sync::kSignedInOffline &&
                dialogs::kSignedInOnline == sync::kSignedInOnline);
  desk::DeskServices& s = desk::g_desk_services;
  s.sign_in_state = [] { return int(sync::signin_state()); };
  s.change_password = [](const char* new_password) {
    sync::start_password_change(new_password);
    return 0;
  };
  s.send_feedback = [](const char* contact, const char* message) {
    sync::start_feedback(contact, message);
    return 0;
  };
  s.traffic = [](int64_t* upload, int64_t* download) {
    *upload = sync::sync_statistics().uploaded;
    *download = sync::sync_statistics().downloaded;
  };
  s.notice = [](char* text, size_t capacity) {
    sync::SignInRecord r = sync::signin_record();
    if (r.notice_id < 0 || capacity == 0) return -1;
    std::snprintf(text, capacity, "%s", r.notice);
    return int(r.notice_id);
  };
  s.signed_in_email = [] { return std::string(sync::signin_record().email); };
}

// The desk fetches the pin pictures with the file download and copies pictures to the
// clipboard through the shell's clipboard functions.
void connect_desk_services() {
  // The signed-in account: the local one never syncs; an e-mail account's settings are its
  // entry of the account table.
  const bool local = sync::signin_state() == sync::kSignedInLocal;
  desk::g_desk_options.local_account = local ? 1 : 0;
  {
    std::lock_guard<std::recursive_mutex> hold(store::account_lock());
    desk::g_desk_options.account_index = local ? -1 : store::account_table().current();
  }
  desk::g_pin_download = &web::download_file;
  desk::g_desk_services.start_sync = &sync::start_sync_run;
  desk::g_desk_services.sync_busy = &sync::sync_busy;
  desk::g_desk_services.request_statistics = &sync::start_statistics;
  desk::g_desk_services.sync_status_line = [](char* text, int size) {
    if (!sync::sync_status_visible()) return false;
    std::snprintf(text, static_cast<size_t>(size), "%s", sync::sync_status().c_str());
    return true;
  };
  // The case editor copies and pastes through the shell's clipboard functions.
  cases::g_content_services.put_text = [](const char* text, size_t n) {
    return put_text(kClipFormatText, n, text);
  };
  cases::g_content_services.read_clipboard = [] {
    ClipboardRead r = read_clipboard();
    cases::ClipboardContent c;
    c.kind = r.kind;
    c.value = r.value;
    c.data = std::move(r.data);
    if (r.kind == kClipPicture) c.picture = last_pasted_picture();
    return c;
  };
  // The version the server named at sign-in (the top menu's update entry and badge).
  desk::g_desk_services.newest_version = [] { return sync::newest_version(); };
  // The update entry ends the program only when the update program can do its work.
  desk::g_desk_services.update_unavailable = &update_unavailable;
  connect_dialog_services();
}
void post_notice(const std::string& text) { desk::set_notice(text.c_str()); }
}  // namespace wf::shell

namespace wf::shell {
namespace {

constexpr int kWindowFlags = draw::GRAPH_NOBORDER | draw::GRAPH_MANUAL | draw::GRAPH_NOEXIT;
constexpr int kLocalAccount = -1;

// Applies the window size rule to the account settings; stores the replaced size.
WindowPlan size_window_from_settings() {
  int work_w = 0, work_h = 0;
  draw::desktop_workarea(&work_w, &work_h);
  WindowPlan plan;
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::SettingsRecord& s = store::settings();
    plan = plan_window(s.window_width(), s.window_height(), work_w, work_h, s.window_maximised());
    if (plan.save) {
      s.set_window_size(plan.width, plan.height);
      store::save_settings(kLocalAccount);
    }
  }
  if (plan.place_origin) g_shell.placement_mode = 0;
  g_shell.window_x = plan.x;
  g_shell.window_y = plan.y;
  return plan;
}

// Shows the window again at the size and the place the RunState asks for.
void reopen_window(int width, int height) {
  draw::initgraph(width, height);
  draw::graphtitle(names::kMainProgram);
  if (g_shell.placement_mode == 0) {
    g_shell.window_x = 0;
    g_shell.window_y = 0;
    g_shell.placement_mode = -1;
  }
  draw::window_move(draw::windowhandle(), g_shell.window_x, g_shell.window_y);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
}

}  // namespace

std::string start_notice() {
  std::string line = store::unreadable_notice();
  if (store::settings_were_reset()) {
    if (!line.empty()) line += "；";
    line += store::kSettingsResetNotice;
  }
  if (std::string journal = store::journal_notice(); !journal.empty()) {
    if (!line.empty()) line += "；";
    line += journal;
  }
  return line;
}

// A copy of the program beyond the limit says so in a small window of its own (and on the
// standard error), instead of ending without a word; it closes on its button, Enter, Esc, the
// window's close, or by itself after a while.
constexpr char kMsgTooManyCopies[] = "已有两个 Wrenfield 在运行，请使用已打开的窗口。";
void tell_too_many_copies() {
  std::fprintf(stderr, "Wrenfield: two copies are already running\n");
  constexpr int kWidth = 420, kHeight = 130, kShownMs = 15000;
  constexpr draw::color_t kBack = 0xF4F4F4, kText = 0x202020, kButton = 0x3C78D8,
                          kButtonLit = 0x5A8FE6;
  int work_w = 0, work_h = 0;
  draw::desktop_workarea(&work_w, &work_h);
  draw::graphmode(kWindowFlags, std::max(0, (work_w - kWidth) / 2),
                  std::max(0, (work_h - kHeight) / 2));
  draw::initgraph(kWidth, kHeight);
  if (!draw::windowopen()) return;
  draw::graphtitle(names::kMainProgram);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  const ui::Box ok = ui::Box::at(kWidth - 110, kHeight - 48, 90, 32);
  const uint32_t until = platform::tick_ms() + kShownMs;
  ui::Pointer p;
  while (draw::windowopen() && static_cast<int32_t>(until - platform::tick_ms()) > 0) {
    p.released = false;
    while (draw::mousepending()) {
      const draw::MOUSEREC m = draw::nextmouse();
      p.x = m.x;
      p.y = m.y;
      if (m.kind == draw::MOUSE_DOWN && (m.flags & draw::MOUSE_LEFT)) p.held = true;
      if (m.kind == draw::MOUSE_UP && (m.flags & draw::MOUSE_LEFT)) {
        p.held = false;
        p.released = true;
      }
    }
    bool done = false;
    while (draw::keypending()) {
      const int key = draw::nextkey();
      done = done || key == kKeyEnter || key == kKeyEscape;
    }
    const ui::ButtonResult r = ui::button(ok, p);
    if (done || r.clicked) break;
    draw::fillcolor(kBack);
    draw::fillrect(0, 0, kWidth, kHeight);
    draw::choosefont(-15, 0, "微软雅黑");
    draw::linecolor(kText);
    draw::drawtext(24, 32, kMsgTooManyCopies);
    draw::fillcolor(r.state == ui::kNormal ? kButton : kButtonLit);
    draw::fillrect(ok.left, ok.top, ok.right, ok.bottom);
    draw::linecolor(0xFFFFFF);
    draw::drawtext(ok.left + 30, ok.top + 7, "确定");
    draw::framepace(30);
  }
  draw::closegraph();
}

int run_program() {
  if (prepare_process() != 0) {
    tell_too_many_copies();
    return 0;
  }
  start_half_second_ticker();
  // The sign-in screen opens an e-mail account or the local one; closing it ends the program.
  if (!signin::run_signin_screen()) return 0;
  connect_desk_services();

  WindowPlan plan = size_window_from_settings();
  int width = plan.width, height = plan.height;
  draw::graphmode(kWindowFlags, plan.x, plan.y);
  draw::initgraph(width, height);
  draw::graphtitle(names::kMainProgram);  // window managers and task bars name the program
  draw::window_move(draw::windowhandle(), g_shell.window_x, g_shell.window_y);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::backcolor(kBackground);

  auto desk = std::make_unique<desk::Desk>(width, height);
  if (std::string notice = start_notice(); !notice.empty()) post_notice(notice);
  start_second_ticker(*desk);
  start_idle_thread();

  for (;;) {
    frame_loop(*desk);
    while (g_shell.run_state == RUN_CAPTURE) draw::sleepms(kCaptureWaitMs);
    const int32_t state = g_shell.run_state;
    if (state == RUN_RESIZE) {
      width = g_shell.requested_width;
      height = g_shell.requested_height;
      desk->resize(width, height);
    } else if (state < 0) {
      break;
    }
    reopen_window(width, height);
  }

  draw::hidegraph();
  stop_second_ticker();
  desk::g_frame_switch.join();
  join_capture_thread();
  store::stop_repair_pass();  // its timeline writes end before the process does
  desk.reset();
  if (g_shell.run_state == RUN_UPDATE) {
    draw::sleepms(kUpdateDelayMs);
    start_update_program();
  }
  return 0;
}

}  // namespace wf::shell
