// The desk object: construction and teardown, layout and images, the update step, the
// mouse step with its gesture state, the key handler, the draw step in its fixed order, the
// lock screen and the status line (see desk.h).
#include "desk/desk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cases/case_widget.h"
#include "desk/sync_hooks.h"
#include "draw/keys.h"
#include "platform/clock.h"
#include "platform/open.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/records.h"
#include "store/settings.h"
#include "store/stamp.h"
#include "ui/skin_table.h"

namespace wf::desk {

namespace {

// The dark fill shared by the top strip, the status strip, the notice strip and the lock screen,
// so all four read as one colour.
constexpr draw::color_t kBarColor = 0x161418;
constexpr draw::color_t kTextColor = 0xFCFCFC;
constexpr draw::color_t kFrameColor = 0x5C5A58;
constexpr unsigned kNoticeAlpha = 175;
constexpr unsigned kStatusAlpha = 239;
constexpr int kNoticeTextX = 765;
// How much each smooth-wheel step grows over the step before it (see smooth_wheel).
constexpr int kWheelStepGrowth = 10;
// Night-sky hours, from the local clock: shown from this hour on, and (next constant) before that
// hour.
constexpr int kWallpaperFrom = 20;  // hours
constexpr int kWallpaperUntil = 6;
// The left edge, in pixels, of the first top-bar gap that over_free_top_bar treats as a window
// handle.
constexpr int kFreeTopBarLeft = 175;

// Guards the notice text, the timed flag and the deadline, which set_notice runs from other
// threads can change while the draw step reads them; the visible flag is atomic so notice_visible
// can read it without the lock.
std::mutex g_notice_lock;
char g_notice_text[kNoticeTextSize] = {};
std::atomic<int32_t> g_notice_visible{0};
bool g_notice_timed = false;  // a timed notice hides itself at g_notice_until
uint32_t g_notice_until = 0;  // tick count (platform/clock.h)

Desk* g_live_desk = nullptr;

// Copies a fixed-size record field into a NUL-terminated buffer, cut to cap - 1 bytes; cap must be
// at least 1. A field of length 40 into a 33-byte buffer keeps 32 bytes and the terminator.
void text_field(char* out, size_t cap, const char* field, size_t field_cap) {
  size_t n = std::min(store::field_length(field, field_cap), cap - 1);
  std::memcpy(out, field, n);
  out[n] = 0;
}

// The front-most case's widget, or nullptr when front_slot reports no case (-1).
cases::CaseWidget* front_widget() {
  int slot = front_slot();
  return slot >= 0 ? current_board().widgets[slot] : nullptr;
}

bool has_cases() { return current_board().order_count > 0; }

// Turns a case's level request into the board call that moves it to the bottom, locks it there or
// releases it; any other command does nothing.
void level_command(int slot, int command) {
  switch (command) {
    case cases::kLevelSendToBottom: send_to_bottom(slot); break;
    case cases::kLevelSendToBottomLock: send_to_bottom_locked(slot); break;
    case cases::kLevelRelease: release_from_bottom(slot); break;
    default: break;
  }
}

// Gives the case widgets their view of the desk through cases::g_case_desk. The lambdas read
// current_board() and the options when called, so they follow board switches; the destructor
// resets the struct to empty so nothing calls back into a dead desk.
void install_case_desk() {
  cases::CaseDesk& d = cases::g_case_desk;
  d.front_slot = &front_slot;
  d.focus = [] { return int(current_board().focus); };
  d.in_clipboard = &in_clipboard;
  d.color_theme = [] { return int(g_desk_options.theme); };
  d.bring_to_front = [](int slot) { desk::bring_to_front(slot); };
  d.level_command = &level_command;
  d.clear_clipboard = &empty_clipboard;
  d.notice = [](const char* text) { set_notice_for(text, kLimitNoticeMs); };
  d.pin_mark = [] { return skin_table().pin_mark; };
  d.end_mark = [] { return skin_table().end_mark; };
  d.widget_at = [](int slot) -> cases::CaseWidget* {
    return (slot >= 0 && slot < kBoardSlots) ? current_board().widgets[slot] : nullptr;
  };
}

// Takes the options from a copy of the settings record; the theme is clamped so an out-of-range
// stored value can still index kThemeBackground.
void read_options() {
  store::SettingsRecord s = store::settings_copy();
  g_desk_options.lite = s.lite_mode() ? 1 : 0;
  g_desk_options.wallpaper = s.night_wallpaper() ? 1 : 0;
  g_desk_options.axes = s.axes() ? 1 : 0;
  g_desk_options.quick_new = s.quick_new() ? 1 : 0;
  g_desk_options.theme = std::clamp(s.theme(), 0, kThemeCount - 1);
  g_desk_options.selector_unfolded = s.board_selector_unfolded() ? 1 : 0;
}

// Picks the Dir and Frame stored in the settings when they exist, else (0, 0).
void select_current_board() {
  // The stored position is kept only if its Dir index, Frame index and Frame record all check out;
  // a stored Frame past the Dir's count, for one, falls back.
  store::SettingsRecord s = store::settings_copy();
  int dir = s.dir_index(), frame = s.frame_index();
  if (dir < 0 || dir >= store::dir_count() || frame < 0 || frame >= store::frame_count(dir) ||
      !store::frame_record(dir, frame)) {
    // The first whiteboard that loaded (a damaged one is skipped), else (0, 0).
    store::Position first = store::first_loaded_frame();
    dir = first.dir >= 0 ? first.dir : 0;
    frame = first.frame >= 0 ? first.frame : 0;
  }
  // The chosen position becomes the store's current one, which current_dir() and current_frame()
  // report from here on.
  store::g_store.cur_dir = dir;
  store::g_store.cur_frame = frame;
}

}  // namespace

// Indexed by weekday() - 1, as the lock screen does.
const char* const kWeekdayNames[7] = {"星期一", "星期二", "星期三", "星期四",
                                      "星期五", "星期六", "星期日"};

// A Zeller-style congruence: January and February count as months 13 and 14 of the year before, so
// the leap day falls at the end of the counted year. The sum mod 7 gives 0..6 and the result is
// 1..7.
int weekday(int year, int month, int day) {
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  int w = (year + year / 4 + (3 * month + 3) / 5 + year / 400 + 2 * month + day - year / 100) % 7;
  return w + 1;
}

// Shows text until replaced or hidden; a null text shows an empty notice. Clearing the timed flag
// stops an earlier timed notice from hiding this one.
void set_notice(const char* text) {
  std::lock_guard<std::mutex> hold(g_notice_lock);
  store::copy_text(g_notice_text, sizeof g_notice_text, text ? text : "");
  g_notice_visible = 1;
  g_notice_timed = false;
  shell::request_redraw();
}

// Shows text for ms milliseconds; a negative ms counts as 0 and so expires on the next update.
void set_notice_for(const char* text, int ms) {
  std::lock_guard<std::mutex> hold(g_notice_lock);
  store::copy_text(g_notice_text, sizeof g_notice_text, text ? text : "");
  g_notice_visible = 1;
  g_notice_timed = true;
  g_notice_until = platform::tick_ms() + uint32_t(std::max(0, ms));
  shell::request_redraw();
}

// The deadline is compared through a signed difference so it still holds across a tick-counter
// wrap: until 0xFFFFFFF0 and now 0x10 give a difference of 32, which counts as expired.
void expire_notice() {
  std::lock_guard<std::mutex> hold(g_notice_lock);
  if (g_notice_timed && int32_t(platform::tick_ms() - g_notice_until) >= 0) {
    g_notice_visible = 0;
    g_notice_timed = false;
    shell::request_redraw();
  }
}

// Unlike expire_notice it asks for no redraw; the next drawn frame simply leaves the notice out.
void hide_notice() {
  std::lock_guard<std::mutex> hold(g_notice_lock);
  g_notice_visible = 0;
  g_notice_timed = false;
}
bool notice_visible() { return g_notice_visible != 0; }

// Returns a copy taken under the lock, so the caller never reads the buffer while another thread
// writes it.
std::string notice_text() {
  std::lock_guard<std::mutex> hold(g_notice_lock);
  return g_notice_text;
}

// ---- Hooks of the parts ----

void run_tool(int button) {
  // Each tools-bar button maps to one desk action; an unknown button does nothing.
  switch (button) {
    case kToolsNew:
      // A quick new case is tried first; only when that returns 0 with DESK_DIALOG left at the
      // new-case dialog is that dialog opened.
      if (quick_new_case(g_desk_options.quick_new != 0) == 0 && DESK_DIALOG == kDialogNewCase &&
          g_live_desk)
        g_live_desk->dialogs.open(kDialogNewCase);
      break;
    case kToolsCapture: shell::g_shell.run_state = shell::RUN_CAPTURE; break;
    case kToolsUndo:
    case kToolsRedo:
      // Undo and redo are the front case's Ctrl+Z and Ctrl+Y, and only while the board has a case.
      if (has_cases())
        if (cases::CaseWidget* w = front_widget())
          w->key(button == kToolsUndo ? kKeyCtrlZ : kKeyCtrlY);
      break;
    case kToolsSync: start_sync_run(); break;
    case kToolsWindowSize: open_dialog(kDialogWindowSize); break;
    case kToolsOrigin: reset_origin(); break;
    case kToolsSearch:
      if (g_live_desk) g_live_desk->search_box.open();
      break;
    default: break;
  }
}

void run_menu_entry(int entry) {
  // Entries of the top menu, by index: options, update check, wiki, feedback, about and export;
  // any other index does nothing.
  switch (entry) {
    case 0: open_dialog(kDialogOptions); break;
    case 1:
      if (!newer_version_known()) {
        set_notice_for("已是最新版本", kLatestNoticeMs);
      } else if (const char* why = g_desk_services.update_unavailable
                                       ? g_desk_services.update_unavailable()
                                       : nullptr) {
        set_notice_for(why, kUpdateUnavailableNoticeMs);  // the program keeps running
      } else {
        shell::g_shell.run_state = shell::RUN_UPDATE;  // ends and starts the update program
      }
      break;
    case 2:
      // The open_address service, when installed, takes the link; otherwise the desktop's default
      // opener does.
      if (g_desk_services.open_address)
        g_desk_services.open_address(kWikiAddress);
      else
        platform::open_with_desktop(kWikiAddress);
      break;
    case 3:
      // Feedback is sent through the server: an account that cannot reach it says so before
      // the user writes anything, instead of dropping the text at the send.
      if (const int state = dialogs::sign_in_state(); state == dialogs::kSignedInOnline)
        open_dialog(kDialogFeedback);
      else
        set_notice_for(state == dialogs::kSignedInLocal ? kMsgFeedbackLocal : kMsgFeedbackOffline,
                       kFeedbackNoticeMs);
      break;
    case 4: open_dialog(kDialogAbout); break;
    case 5: open_dialog(kDialogExport, dialogs::last_export_kind()); break;
    default: break;
  }
}

// Records the dialog number in DESK_DIALOG before opening it, so code that reads DESK_DIALOG
// during the open sees the new dialog. Without a live desk nothing happens.
void open_dialog(int number, int argument) {
  if (!g_live_desk) return;
  DESK_DIALOG = number;
  g_live_desk->dialogs.open(number, argument);
}

// A case target renames that case; a selector target renames the whiteboard the menu recorded;
// anything else closes the box.
void open_rename(int target) {
  if (!g_live_desk) return;
  Desk& d = *g_live_desk;
  if (target >= HIT_CASE) {
    d.rename_box.open_for_case(target - HIT_CASE);
  } else if (target == HIT_PANEL && d.context_menu.board_frame >= 0) {
    // Over the whiteboard's row of the selector's list.
    int frame = d.context_menu.board_frame;
    // The box sits on that whiteboard's row of the list: frame 5 with first_row 2 gives 63 + 35 *
    // 3 = 168.
    int top = dialogs::kFirstRowY + dialogs::kRowHeight * (frame - d.selector.first_row);
    d.rename_box.open_for_board(current_dir(), frame, d.context_menu.x, top);
  } else {
    d.rename_box.close();
  }
}

// The hovered row is returned as a Frame index only while the list is unfolded and the row is
// below the current Dir's Frame count; otherwise -1.
int selector_pointed_frame() {
  if (!g_live_desk || !g_desk_options.selector_unfolded) return -1;
  int row = g_live_desk->selector.hovered_row;
  return (row >= 0 && row < store::frame_count(current_dir())) ? row : -1;
}

void start_sync_run() {
  // No sync for the local account, while one runs, or inside the maintenance window.
  if (g_desk_options.local_account || sync_busy() || maintenance_window()) return;
  autosave_cases();  // what the screen shows is what the sync commits
  if (g_desk_services.start_sync) g_desk_services.start_sync();
}

// Clamps the theme, sets it in the options and on the canvas background, then stores it; the
// settings are written under their recursive lock so no other writer interleaves.
void choose_theme(int theme) {
  theme = std::clamp(theme, 0, kThemeCount - 1);
  g_desk_options.theme = theme;
  if (g_live_desk && g_live_desk->canvas)
    draw::backcolor(kThemeBackground[theme], g_live_desk->canvas);
  std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
  store::settings().set_theme(theme);
  store::save_settings(g_desk_options.account_index);
}

Desk* live_desk() { return g_live_desk; }

void lock_desk() {
  if (g_live_desk) g_live_desk->lock();
}

void unlock_desk() {
  if (g_live_desk) g_live_desk->unlock();
}

// ---- Construction, layout, teardown ----

Desk::Desk(int w, int h) {
  // Set first, so the hooks and dialogs reached during construction find this desk.
  g_live_desk = this;
  DESK_WIDTH = w;
  DESK_HEIGHT = h;
  width = w;
  height = h;
  build_skin_table(&skin_table(), g_pin_download);
  read_options();
  install_case_desk();
  top_bar.resize(w, h);
  top_bar.restore_width = store::settings_copy().window_width();
  top_bar.restore_height = store::settings_copy().window_height();
  // The window counts as maximised when the settings say so, when no restore size was stored (0 by
  // 0), or when the stored size equals the desktop work area.
  int wa = 0, ha = 0;
  draw::desktop_workarea(&wa, &ha);
  top_bar.maximised = store::settings_copy().window_maximised() ||
                      (top_bar.restore_width == 0 && top_bar.restore_height == 0) ||
                      (top_bar.restore_width == wa && top_bar.restore_height == ha);
  top_bar.restore_x = shell::g_shell.window_x;
  top_bar.restore_y = shell::g_shell.window_y;
  hide_notice();
  empty_clipboard();
  // The star picture is loaded once and kept; the stretched strip made from it is rebuilt per
  // size.
  wallpaper_source_ = draw::newimage();
  draw::getimage(wallpaper_source_, "IMGS", "WALLPAPER_STAR");  // stays 1 x 1 without the art
  // The canvas must exist before apply_theme sets its background, and the current board must be
  // chosen before load_board reads it.
  layout(w, h);
  select_current_board();
  apply_theme();
  selector.resize(w, h);
  dialogs.resize(w, h);
  // Loads the chosen board's cases; the pan by (0, 0) then lays them out at the stored origin.
  load_board(current_dir(), current_frame(), true);
  dialogs.open_notice_if_new();
  pan_board(0, 0);
}

Desk::~Desk() {
  {
    // The position shown at exit is stored so select_current_board reopens it next start.
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_dir_index(current_dir());
    store::settings().set_frame_index(current_frame());
    store::save_settings(g_desk_options.account_index);
  }
  // Stores the current board's layout before the images and hooks go away.
  store_layout();
  drop_images();
  draw::dropimage(wallpaper_source_);
  wallpaper_source_ = nullptr;
  cases::g_case_desk = cases::CaseDesk{};
  destroy_skin_table(&skin_table());
  // Cleared only when it still points here, so a newer desk that already took over stays live.
  if (g_live_desk == this) g_live_desk = nullptr;
}

void Desk::drop_images() {
  // Each pointer is nulled after dropping, so a second call drops nothing twice and
  // wallpaper_strip rebuilds its strip on next use.
  for (draw::PIMAGE* img : {&canvas, &top_strip_, &wallpaper_, &status_strip_, &notice_strip_}) {
    draw::dropimage(*img);
    *img = nullptr;
  }
}

namespace {
// One colour over a rectangle of the target, the target's fill colour left as it was.
void fill_area(int left, int top, int right, int bottom, draw::color_t colour) {
  const draw::color_t kept = draw::getfillcolor();
  draw::fillcolor(colour);
  draw::fillrect(left, top, right, bottom);
  draw::fillcolor(kept);
}
}  // namespace

// The images the desk keeps for its whole life: the canvas and the small strips. Plain
// colour areas (the lock screen, the black under the fading sky) are filled, not copied from
// window-sized images, and the stretched night sky exists only while it shows.
void Desk::layout(int w, int h) {
  // Also drops the old night-sky strip, so it is remade at the new size when it next shows.
  drop_images();
  int t = top_bar_height();
  canvas = draw::newimage(w, h);
  // Text on the canvas draws without a background box.
  draw::textbackmode(draw::TEXT_TRANSPARENT, canvas);
  top_strip_ = draw::newfilledimage(w, t, kBarColor);
  status_strip_ = draw::newfilledimage(w, kStatusBarHeight, kBarColor);
  notice_strip_ = draw::newfilledimage(w, kNoticeHeight, kBarColor);
}

// The night sky stretched over the window below the top bar, made when it first shows.
draw::PIMAGE Desk::wallpaper_strip() {
  if (wallpaper_) return wallpaper_;
  // At least one pixel high, so a window no taller than the top bar still gets a valid image.
  const int strip_h = std::max(1, height - top_bar_height());
  wallpaper_ = draw::newimage(width, strip_h);
  // The stretch draws into the new strip; the caller's draw target is restored afterwards.
  draw::PIMAGE previous = draw::gettarget();
  draw::drawtarget(wallpaper_);
  draw::putimage(0, 0, width, strip_h, wallpaper_source_, draw::imagewidth(wallpaper_source_),
                 draw::imageheight(wallpaper_source_));
  draw::drawtarget(previous);
  return wallpaper_;
}

void Desk::apply_theme() {
  int theme = std::clamp(int(g_desk_options.theme), 0, kThemeCount - 1);
  draw::backcolor(kThemeBackground[theme], canvas);
}

void Desk::set_status_text(const char* text) {
  // Passed as an argument, not as the format, so a '%' in the text prints as it is; longer text is
  // cut to the buffer.
  std::snprintf(status_text, sizeof status_text, "%s", text);
}

// The desk-wide size globals and the members change together, then every part is laid out again.
void Desk::resize(int w, int h) {
  DESK_WIDTH = w;
  DESK_HEIGHT = h;
  width = w;
  height = h;
  // layout makes a new canvas, so the theme background must be set on it again.
  layout(w, h);
  apply_theme();
  top_bar.resize(w, h);
  dialogs.resize(w, h);
  selector.resize(w, h);
}

int Desk::top_bar_height() const { return desk::top_bar_height(); }

BOARD_STATE& Desk::board() { return current_board(); }

void Desk::drop_widgets() { desk::drop_widgets(); }

// A full load (third argument true) with the board laid out through a pan by (0, 0); load_cases
// loads with false and does not pan.
int Desk::load_widgets(int dir, int frame) {
  int r = load_board(dir, frame, true);
  pan_board(0, 0);
  return r;
}

int Desk::load_cases(int dir, int frame) { return load_board(dir, frame, false); }

int Desk::store_layout() { return desk::store_layout(current_dir(), current_frame()); }

void Desk::set_progress_step(float step) { desk::set_progress_step(step); }

int Desk::autosave() { return autosave_cases(); }

void Desk::lock() {
  // Without a password it opens the set-password dialog in its set-then-lock mode and does not
  // lock now.
  if (!wf::dialogs::has_lock_password()) {  // a lock without a password would lock nothing
    DESK_MENU = -1;
    DESK_DIALOG = kDialogSetPassword;
    dialogs.open(kDialogSetPassword, wf::dialogs::kSetThenLock);
    return;
  }
  // Saves the cases first, so nothing typed just before the lock is left unsaved while the desk is
  // locked.
  autosave_cases();  // nothing typed before the lock waits for the next tick
  locked = true;
  DESK_LOCKED = 1;
  DESK_MENU = -1;
  DESK_DIALOG = kDialogUnlock;
  dialogs.open(kDialogUnlock);
}

void Desk::unlock() {
  // Clears only the lock flags; the unlock dialog closes itself.
  locked = false;
  DESK_LOCKED = 0;
}

// True while any of the four overlays is open; input then goes to the overlay, not to the board.
bool Desk::modal_open() const {
  return context_menu.is_open() || dialogs.is_open() || rename_box.is_open() ||
         search_box.is_open();
}

// ---- Hit test ----

int Desk::hit_test(int x, int y) {
  // The order sets priority: the open top menu over everything, the selector over the top bar,
  // then the top and status bands, the tools bar and lastly the cases.
  if (top_menu.open && top_menu.menu_rect().contains(x, y)) return HIT_TOPBAR;
  if (selector.hit(x, y)) return HIT_PANEL;
  if (y < top_bar_height()) return HIT_TOPBAR;
  if (y >= status_bar_top()) return HIT_STATUSBAR;
  if (tools_bar.rect().contains(x, y)) return HIT_TOOLS;
  // hit_cases is told whether the current pick is a case.
  return hit_cases(x, y, DESK_PICK >= HIT_CASE);
}

// ---- Update step ----

// The night sky fades in one step an update; each step is a change to draw.
void Desk::update_wallpaper(const std::tm& now) {
  // Old values kept so a redraw is requested only on a real change.
  const bool was_visible = wallpaper_visible;
  const int was_alpha = wallpaper_alpha;
  // Visible at kWallpaperFrom or later with the option on, and before kWallpaperUntil at any
  // setting; draw_wallpaper still needs the option to draw. At 21:00 with the option on it shows;
  // at 07:00 it hides.
  if ((g_desk_options.wallpaper && now.tm_hour >= kWallpaperFrom) ||
      now.tm_hour < kWallpaperUntil) {
    wallpaper_visible = true;
    // One alpha step per update, so a full fade-in takes 255 updates; hiding resets alpha to 0.
    wallpaper_alpha = std::min(255, wallpaper_alpha + 1);
  } else {
    wallpaper_visible = false;
    wallpaper_alpha = 0;
  }
  if (wallpaper_visible != was_visible || wallpaper_alpha != was_alpha) shell::request_redraw();
  // The window-sized strip is released while hidden and rebuilt when it shows again.
  if (!wallpaper_visible && wallpaper_) {
    draw::dropimage(wallpaper_);
    wallpaper_ = nullptr;
  }
}

// The lock screen's clock shows hours and minutes: a new minute is a change to draw.
void Desk::update_lock_clock(const std::tm& now) {
  // Minute of the day: 13:05 gives 785, which changes once a minute.
  const int minute = now.tm_hour * 60 + now.tm_min;
  // Redraws only while locked, when the clock is on screen; the minute is tracked either way so
  // unlocking later does not cause a stale redraw.
  if (locked && minute != clock_minute_) shell::request_redraw();
  clock_minute_ = minute;
}

void Desk::case_hover() {
  // Nothing hovers while a load is under way (progress below 100).
  if (shell::progress() < 100.0f) return;
  bool released = DESK_LEFT_RELEASED != 0;
  // Outside the tools bar it is given (-1, -1) so its hover clears, while the release still
  // reaches it.
  if (tools_bar.rect().contains(pointer_x, pointer_y))
    tools_bar.update(pointer_x, pointer_y, released);
  else
    tools_bar.update(-1, -1, released);
  // Cases read the pointer position from the shared desk view.
  cases::g_case_desk.pointer_x = pointer_x;
  cases::g_case_desk.pointer_y = pointer_y;
  if (cases::CaseWidget* w = front_widget()) w->hover_update(left_held, pointer_x, pointer_y);
}

// Drains the queued wheel amount in growing steps, one per update: 120 queued pans by 1, 11, 21,
// 31, 41 and 51 over six updates, after which the queue resets to 0 and the step to 1.
void Desk::smooth_wheel() {
  if (wheel_remaining > 0 && shell::progress() >= 100.0f) {
    int step = int(wheel_step);
    int d = wheel_sign * step;
    // A horizontal wheel or a held Shift pans sideways.
    if (wheel_horizontal || draw::keydown(kKeyShift))
      pan_board(d, 0);
    else
      pan_board(0, d);
    wheel_remaining -= step;
    wheel_step += kWheelStepGrowth;
  }
  if (wheel_remaining <= 0) {
    wheel_remaining = 0;
    wheel_step = 1.0;
  }
}

// The update step for one frame; it always returns 0.
int Desk::update() {
  std::tm now{};
  store::local_time_now(&now);
  update_wallpaper(now);
  update_lock_clock(now);
  // A notice left by the shell replaces the current one.
  if (std::string left = shell::take_notice(); !left.empty()) set_notice(left.c_str());
  expire_notice();
  route_pointer();
  // route_pointer above has shown the pointer to the parts, so a press from the last mouse step
  // counts as seen.
  press_unseen_ = false;
  // While locked nothing scrolls and the search box does not tick.
  if (!locked) {
    smooth_wheel();
    search_box.tick();
  }
  return 0;
}

// The pointer as this frame sees it (held buttons, position, the releases of the last mouse
// step) goes to whichever part owns it: the open modal, else the selector, the bars and the
// front-most case.
void Desk::route_pointer() {
  bool released = DESK_LEFT_RELEASED != 0;
  int x = pointer_x, y = pointer_y;
  // While locked only the unlock dialog and the top bar see the pointer, so the window can still
  // be moved or closed.
  if (locked) {
    if (dialogs.is_open()) dialogs.update(left_held, x, y, released);
    top_bar.update(left_held, x, y, released);
    return;
  }
  // Only the first open overlay, in this order, gets the pointer.
  if (context_menu.is_open()) {
    context_menu.update(left_held, x, y, released);
  } else if (dialogs.is_open()) {
    dialogs.update(left_held, x, y, released);
  } else if (rename_box.is_open()) {
    rename_box.update(left_held, x, y);
  } else if (search_box.is_open()) {
    search_box.update(left_held, x, y, released);
  } else {
    // The selector always follows the hover unless it holds the pointer itself.
    if (!selector.holds_pointer()) selector.passive_update(x, y);
    // The bars and cases get the pointer while the selector holds it or while the pointer is off
    // the selector with no thumb drag; otherwise the selector gets it as an active drag.
    if (selector.holds_pointer() || (hit != HIT_PANEL && !selector.item_drag)) {
      int gesture = DESK_GESTURE;
      // During a modal drag of a case only the case hover runs; during a pan nothing but the
      // selector's passive update does.
      if (gesture == GESTURE_MODALDRAG && DESK_PICK >= HIT_CASE) {
        case_hover();
      } else if (!selector.holds_pointer() && gesture != GESTURE_PAN &&
                 gesture != GESTURE_MODALDRAG) {
        top_menu.update(left_held || right_held, x, y, DESK_LEFT_RELEASED != 0);
        top_bar.update(left_held, x, y, DESK_LEFT_RELEASED != 0);
        if (!DESK_ACCOUNT_PANEL) case_hover();
      }
    } else {
      selector.active_update(left_held, x, y);
    }
  }
}

// A left press that no update step has seen yet, followed in the same mouse step by its
// release or a drag: the parts are shown the pointer as it stood, button down, between the
// two, as a frame boundary there would have shown it. So a click shorter than a frame still
// places the caret where it pressed and presses what it held, and the release or the drag
// that follows works from there. The releases seen by this in-between look are used up, as
// the next mouse step would use them up.
void Desk::show_unseen_press() {
  if (!press_unseen_) return;
  press_unseen_ = false;
  route_pointer();
  DESK_LEFT_RELEASED = 0;
  DESK_RIGHT_RELEASED = 0;
}

// ---- Mouse step ----

void Desk::mouse() {
  // Release flags last one mouse step: cleared here, set by the releases below, read by the next
  // update.
  DESK_LEFT_RELEASED = 0;
  DESK_RIGHT_RELEASED = 0;
  // The hit target at the last known pointer position, until a press or release in this step
  // retests it.
  hit = hit_test(last_event.x, last_event.y);
  // A press or release that came after a queued key waits until the keyboard step has
  // taken that key (the next frame's mouse step takes it).
  while (draw::mousepending() && !draw::mousewaitsforkey()) {
    draw::MOUSEREC m = draw::nextmouse();
    bool stop = false;
    // The per-event stop flag is local and reset for each event.
    handle_event(m, &stop);
    last_event = m;
    pointer_x = m.x;
    pointer_y = m.y;
  }
}

void Desk::handle_event(const draw::MOUSEREC& m, bool* stop) {
  // DESK_MOVEWIN of 0 marks a window move under way: right presses, right drags and wheel turns
  // are ignored during it.
  bool moving = DESK_MOVEWIN == 0;
  if (m.kind == draw::MOUSE_DOWN && (m.flags & draw::MOUSE_LEFT)) {
    left_press(m, stop);
    // A new left press is unseen until an update or show_unseen_press routes it.
    press_unseen_ = left_held;
  } else if (m.kind == draw::MOUSE_UP && (m.flags & draw::MOUSE_LEFT)) {
    show_unseen_press();
    left_release(m, stop);
  } else if (m.kind == draw::MOUSE_DOWN && (m.flags & draw::MOUSE_RIGHT)) {
    if (!moving) right_press(m, stop);
  } else if (m.kind == draw::MOUSE_UP && (m.flags & draw::MOUSE_RIGHT)) {
    right_release(m);
  } else if (m.kind == draw::MOUSE_MOVE) {
    // A drag after an unseen press first lets the parts see the press.
    if (left_held) show_unseen_press();
    if (left_held)
      left_drag(m);
    else if (right_held && !moving)
      right_drag(m);
  } else if (m.kind == draw::MOUSE_WHEEL) {
    if (!moving) wheel(m, stop);
  }
}

void Desk::left_press(const draw::MOUSEREC& m, bool* stop) {
  left_x = m.x;
  left_y = m.y;
  // Pressed position for the cases; a release resets it to -1.
  DESK_PRESS_X = m.x;  // the cases decide a move or a resize from here
  DESK_PRESS_Y = m.y;
  left_held = true;
  // The press decides what the gesture works on: take the target at the press itself.
  hit = hit_test(m.x, m.y);
  // With an overlay or the account panel open the press only records the gesture; the overlay
  // handles it.
  if (!modal_open() && !DESK_ACCOUNT_PANEL) {
    // In link or sign mode the pick is kept, so the release can use the case the mode started
    // from.
    if (DESK_LINK != LINK_NONE || DESK_SIGN != SIGN_NONE) {
      DESK_GESTURE = GESTURE_LDOWN;
      *stop = true;
      return;
    }
    DESK_PICK = hit;
    // A press on the selector goes only to it: no case comes to the front and focus is unchanged.
    if (hit == HIT_PANEL) {
      selector.press(m.x, m.y);
      DESK_GESTURE = GESTURE_LDOWN;
      *stop = true;
      return;
    }
    if (hit >= HIT_CASE) bring_to_front(hit - HIT_CASE);
    // A press on empty board clears the case focus, so keys and the wheel stop going to a case.
    if (hit == HIT_EMPTY) current_board().focus = kFocusNone;
  }
  DESK_GESTURE = GESTURE_LDOWN;
}

void Desk::left_release(const draw::MOUSEREC& m, bool* stop) {
  left_held = false;
  DESK_PRESS_X = -1;
  DESK_PRESS_Y = -1;
  DESK_LEFT_RELEASED = 1;
  // Any left release ends a window move.
  DESK_MOVEWIN = -1;
  BOARD_STATE& b = current_board();
  int gesture = DESK_GESTURE;
  int release_hit = hit_test(m.x, m.y);
  // After panning the board, or after a modal drag that began on empty board, pick and focus go to
  // the front-most case (order[0]).
  if ((gesture == GESTURE_PAN || (gesture == GESTURE_MODALDRAG && DESK_PICK == HIT_EMPTY)) &&
      b.order_count > 0) {
    DESK_PICK = HIT_CASE + b.order[0];
    b.focus = kFocusFront;
  }
  DESK_GESTURE = GESTURE_LUP;
  // The open menu and the search box take the release from DESK_LEFT_RELEASED in their next
  // update.
  if (context_menu.is_open() || search_box.is_open()) return;
  if (dialogs.is_open()) {
    dialogs.release(m.x, m.y);
  } else if (rename_box.is_open()) {
    rename_box.release(m.x, m.y);
  } else if (DESK_LINK != LINK_NONE) {
    // A release on a case links the source case to it; the release point relative to the target
    // case is stored first for the link to use.
    int source = cases::g_case_desk.link_source.kase;
    if (release_hit >= HIT_CASE && release_hit - HIT_CASE < kBoardSlots) {
      if (cases::CaseWidget* t = b.widgets[release_hit - HIT_CASE]) {
        cases::g_case_desk.map_click_x = m.x - t->x();
        cases::g_case_desk.map_click_y = m.y - t->y();
      }
      associate(DESK_LINK, source, release_hit - HIT_CASE);
    }
    // The source leaves link mode whether or not the release found a target.
    cases::CaseWidget* w = (source >= 0 && source < kBoardSlots) ? b.widgets[source] : nullptr;
    if (w) w->end_association_mode();
    DESK_LINK = LINK_NONE;
  } else if (DESK_SIGN != SIGN_NONE) {
    int slot = cases::g_case_desk.sign_slot;
    cases::CaseWidget* w = (slot >= 0 && slot < kBoardSlots) ? b.widgets[slot] : nullptr;
    // A sign is added or removed only when the release lands on the case in sign mode; a removed
    // sign also loses its links, found by the position it reports.
    if (w && release_hit == HIT_CASE + slot) {
      int sx = 0, sy = 0;
      if (DESK_SIGN == SIGN_ADD)
        w->add_sign(m.x, m.y);
      else if (w->remove_sign(m.x, m.y, &sx, &sy) == 0)
        remove_sign_links(slot, sx, sy);
    }
    // With Ctrl held sign mode stays on, so several signs can be placed one after another.
    if (!(m.flags & draw::MOUSE_CTRL)) {
      if (w) w->end_sign_mode();
      DESK_SIGN = SIGN_NONE;
    }
  } else if (release_hit == HIT_PANEL && !selector.item_drag) {
    selector.release(m.x, m.y);
    *stop = true;
  } else if (selector.item_drag) {
    // Ends a thumb drag; DESK_PANEL back to -1 means the selector no longer holds the pointer.
    selector.item_drag = false;
    DESK_PANEL = -1;
  } else {
    // Every case ends its drag; the front-most one gets the click.
    int order[kBoardSlots];
    int n = b.order_count;
    // A copy, since a widget ending its drag may reorder the board.
    std::memcpy(order, b.order, sizeof(int32_t) * size_t(n));
    for (int i = 0; i < n; ++i)
      if (cases::CaseWidget* w = b.widgets[order[i]]) w->pointer_drag(m, 0, 0, cases::kDragEnd);
    // Only the front-most case gets the click, and not when the press was on empty board.
    if (DESK_PICK != HIT_EMPTY && b.order_count > 0)
      if (cases::CaseWidget* w = front_widget()) w->pointer_release(m.x, m.y, m.flags);
  }
}

void Desk::right_press(const draw::MOUSEREC& m, bool* stop) {
  BOARD_STATE& b = current_board();
  // The origin is saved so a peek (right drag) can return the board to it on release.
  b.saved_origin_x = b.origin_x;
  b.saved_origin_y = b.origin_y;
  right_x = m.x;
  right_y = m.y;
  right_held = true;
  // A right press cancels link and sign mode on every case; the release then opens no menu.
  if (DESK_LINK != LINK_NONE || DESK_SIGN != SIGN_NONE) {
    for (int i = 0; i < b.order_count; ++i)
      if (cases::CaseWidget* w = b.widgets[b.order[i]]) {
        w->end_association_mode();
        w->end_sign_mode();
      }
    DESK_LINK = LINK_NONE;
    DESK_SIGN = SIGN_NONE;
    DESK_GESTURE = GESTURE_RCANCEL;
    *stop = true;
    return;
  }
  // A right press ends any left hold.
  left_held = false;
  DESK_GESTURE = GESTURE_RDOWN;
}

void Desk::right_release(const draw::MOUSEREC& m) {
  right_held = false;
  DESK_RIGHT_RELEASED = 1;
  BOARD_STATE& b = current_board();
  int gesture = DESK_GESTURE;
  // Ending a peek pans back by the saved origin minus the current one: saved (0, 0) and current
  // (-40, 25) pan by (40, -25).
  if (gesture == GESTURE_PEEK)
    pan_board(b.saved_origin_x - b.origin_x, b.saved_origin_y - b.origin_y);
  if (gesture == GESTURE_RCANCEL) {
    DESK_GESTURE = GESTURE_RUP;
    return;
  }
  // The menu opens only with no dialog, rename box or search box open; a release outside an open
  // menu moves it to the new spot and target.
  if (!dialogs.is_open() && !rename_box.is_open() && !search_box.is_open()) {
    int target = hit_test(m.x, m.y);
    if (context_menu.is_open() && !context_menu.contains(m.x, m.y)) {
      context_menu.close();
      context_menu.open_at(target, m.x, m.y);
    } else if (!context_menu.is_open() && gesture != GESTURE_PAN && gesture != GESTURE_PEEK) {
      context_menu.open_at(target, m.x, m.y);
    }
  }
  DESK_GESTURE = GESTURE_RUP;
}

// True in the gaps between top-bar controls, bounds excluded, where a drag moves the window.
bool Desk::over_free_top_bar(int x) const {
  auto between = [x](int lo, int hi) { return lo < x && x < hi; };
  return between(kFreeTopBarLeft, tools_bar.first_left()) ||
         between(tools_bar.last_right() + 40, top_bar.theme_x(0)) ||
         between(top_bar.theme_x(kThemeCount - 1) + TopBar::kSlotWidth, top_bar.lock_x()) ||
         between(top_bar.user_x() + TopBar::kSlotWidth, top_bar.min_x());
}

void Desk::move_window(const draw::MOUSEREC& m) {
  // Acts on every second drag event only, and skips a repeat position.
  if (++move_events_ % 2 != 0) return;
  if (m.x == last_move_x_ && m.y == last_move_y_) return;
  last_move_x_ = m.x;
  last_move_y_ = m.y;
  draw::HWINDOW h = draw::windowhandle();
  if (!h) return;
  int wx = 0, wy = 0;
  draw::window_position(h, &wx, &wy);
  // The window moves by the pointer's offset from the press point; left_x and left_y stay at the
  // press while the window moves.
  wx += m.x - left_x;
  wy += m.y - left_y;
  draw::window_move(h, wx, wy);
  shell::g_shell.window_x = wx;
  shell::g_shell.window_y = wy;
}

void Desk::left_drag(const draw::MOUSEREC& m) {
  int gesture = DESK_GESTURE;
  // The offset from the previous drag event, since left_x and left_y follow the pointer below.
  int dx = m.x - left_x, dy = m.y - left_y;
  bool moving = DESK_MOVEWIN == 0;
  // A drag that began on the top bar or the status bar, or a window move under way, never drags a
  // case or pans the board.
  if ((hit == HIT_TOPBAR || hit == HIT_STATUSBAR || moving) && gesture != GESTURE_MODALDRAG &&
      gesture != GESTURE_CASEDRAG) {
    // The move starts only when the press was in the top bar over a free gap; the sentinel ensures
    // the first event is never taken as a repeat.
    if (!moving && hit == HIT_TOPBAR && left_y < top_bar_height() && over_free_top_bar(left_x)) {
      DESK_MOVEWIN = 0;
      move_events_ = 0;
      last_move_x_ = last_move_y_ = -100000;
    }
    if (DESK_MOVEWIN == 0) move_window(m);
    return;
  }
  if (search_box.is_open()) return;  // the box takes the pointer; nothing under it moves
  bool modes = modal_open() || DESK_LINK != LINK_NONE || DESK_SIGN != SIGN_NONE;
  // A drag on something other than empty board, in a mode, or continuing a case drag goes to a
  // part; the open context menu blocks all of these and leaves the drag to pan.
  if ((hit != HIT_EMPTY || modes || gesture == GESTURE_CASEDRAG) && !context_menu.is_open()) {
    BOARD_STATE& b = current_board();
    // A selector drag stays a selector drag until released, even if the pointer leaves the list.
    if ((hit == HIT_PANEL || selector.holds_pointer()) && gesture != GESTURE_CASEDRAG) {
      DESK_GESTURE = GESTURE_MODALDRAG;
      selector.drag(m.x, m.y, dx, dy);
    } else if (dialogs.is_open()) {
      DESK_GESTURE = GESTURE_MODALDRAG;
      dialogs.drag(m.x, m.y, dx, dy);
    } else if (!rename_box.is_open()) {
      DESK_GESTURE = GESTURE_CASEDRAG;
      // Front to back; a widget may bring itself to the front, so walk a copy of the order.
      int order[kBoardSlots];
      int n = b.order_count;
      std::memcpy(order, b.order, sizeof(int32_t) * size_t(n));
      // The first widget that takes the drag ends the walk, so only one case moves.
      for (int i = 0; i < n; ++i) {
        cases::CaseWidget* w = b.widgets[order[i]];
        if (w && w->pointer_drag(m, dx, dy, 1)) break;
      }
    } else {
      rename_box.drag(m.x, m.y, dx, dy);
    }
    left_x = m.x;
    left_y = m.y;
    return;
  }
  // A drag on empty board pans it and closes the top menu; the rename box, when open, keeps the
  // board still.
  DESK_GESTURE = GESTURE_PAN;
  top_menu.open = false;
  if (!rename_box.is_open()) pan_board(dx, dy);
  left_x = m.x;
  left_y = m.y;
}

void Desk::right_drag(const draw::MOUSEREC& m) {
  // No peek while the menu is open.
  if (context_menu.is_open()) return;
  DESK_GESTURE = GESTURE_PEEK;
  if (!dialogs.is_open() && !rename_box.is_open() && !search_box.is_open())
    pan_board(m.x - right_x, m.y - right_y);
  right_x = m.x;
  right_y = m.y;
}

void Desk::wheel(const draw::MOUSEREC& m, bool* stop) {
  // The search box takes a wheel first and nothing else sees it.
  DESK_GESTURE = GESTURE_WHEEL;
  if (search_box.is_open()) {
    search_box.wheel(m.wheel);
    *stop = true;
    return;
  }
  int wheel_hit = hit_test(m.x, m.y);
  // With Ctrl held neither the selector nor the board scrolls; the turn goes only to the front
  // case.
  if (!(m.flags & draw::MOUSE_CTRL)) {
    if (wheel_hit == HIT_PANEL) {
      selector.wheel(m.wheel);
      *stop = true;
      return;
    }
    // The board scrolls only when no case has focus; turns add up in wheel_remaining, and the sign
    // and direction follow the latest turn.
    if (current_board().focus == kFocusNone && m.wheel != 0) {
      wheel_remaining += std::abs(m.wheel);
      wheel_sign = m.wheel > 0 ? 1 : -1;
      wheel_horizontal = (m.flags & draw::MOUSE_SHIFT) != 0;
    }
  }
  // The front case gets every wheel turn while the pick is a case, whether or not the board
  // scrolls too.
  if (DESK_PICK != HIT_EMPTY && has_cases())
    if (cases::CaseWidget* w = front_widget()) w->wheel(m.wheel, m.x, m.y, m.flags);
}

// ---- Key handler ----

void Desk::key(int code) {
  // During a window move or with the account panel open every key is dropped.
  if (DESK_MOVEWIN == 0 || DESK_ACCOUNT_PANEL) return;
  if (locked) {
    if (dialogs.is_open()) dialogs.key(code);
    return;
  }
  // Ctrl+F1 and Ctrl+R act before any overlay sees the key.
  if (code == kKeyCtrlF1) {
    g_desk_options.fps_readout = g_desk_options.fps_readout ? 0 : 1;
    return;
  }
  if (code == kKeyCtrlR) {
    reset_origin();
    return;
  }
  // An open overlay takes every other key, in the same order route_pointer uses.
  if (context_menu.is_open()) return context_menu.key(code);
  if (dialogs.is_open()) return dialogs.key(code);
  if (rename_box.is_open()) return rename_box.key(code);
  if (search_box.is_open()) return search_box.key(code);
  BOARD_STATE& b = current_board();
  cases::CaseWidget* front = front_widget();
  switch (code) {
    // Escape closes the top menu if it is open; otherwise it empties the clipboard.
    case kKeyEscape:
      if (top_menu.open)
        top_menu.open = false;
      else
        empty_clipboard();
      return;
    case kKeyCtrlU:
      start_sync_run();  // the local account never syncs
      if (front) front->key(code);
      return;
    case kKeyCtrlN:
      if (quick_new_case(g_desk_options.quick_new != 0) == 0 && DESK_DIALOG == kDialogNewCase)
        dialogs.open(kDialogNewCase);
      return;
    case kKeyCtrlX:
      // Cut is a copy then a delete on the front case, only with focus and a selection.
      if (b.focus != kFocusNone && front && front->has_selection()) {
        front->key(kKeyCtrlC);
        front->key(kKeyDelete);
      }
      return;
    case kKeyCtrlB: paste_case(pointer_x, pointer_y); return;
    case kKeyCtrlL: lock(); return;
    case kKeyCtrlF: search_box.open(); return;
    default:
      // Any other key goes to the front case only while a case has focus.
      if (b.focus != kFocusNone && front) front->key(code);
      return;
  }
}

// ---- Draw step ----

void Desk::draw_wallpaper() {
  if (!g_desk_options.wallpaper || !wallpaper_visible) return;
  int t = top_bar_height();
  draw::PIMAGE sky = wallpaper_strip();
  // At full alpha the strip is copied; while fading, a black fill goes under it and the strip is
  // blended onto it at wallpaper_alpha.
  if (wallpaper_alpha >= 255) {
    draw::putimage(0, t, sky);
  } else {
    fill_area(0, t, width, t + draw::imageheight(sky), 0x000000);
    draw::putimage_keyblend(canvas, sky, 0, t, 0, unsigned(wallpaper_alpha));
  }
}

void Desk::draw_notice() {
  if (!notice_visible()) return;
  char text[kNoticeTextSize];
  {
    std::lock_guard<std::mutex> hold(g_notice_lock);
    // The text is copied under the lock and drawn after it, so the lock is not held while drawing.
    std::memcpy(text, g_notice_text, sizeof text);
  }
  int n = notice_top();
  draw::linecolor(kTextColor);
  draw::putimage_keyblend(canvas, notice_strip_, 0, n, 0, kNoticeAlpha);
  draw::drawtext(kNoticeTextX, n + 8, text);
}

void Desk::draw_status_line() {
  // The frame-switch thread may be rewriting the records: read them under the lock.
  std::unique_lock<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
  BOARD_STATE& b = current_board();
  int dir = current_dir(), frame = current_frame();
  char board_name[store::kNameField + 1] = {};
  if (store::FrameRecord* fr = store::frame_record(dir, frame))
    text_field(board_name, sizeof board_name, fr->name, sizeof fr->name);
  int count = store::case_count(dir, frame);
  int n =
      std::snprintf(status_text, sizeof status_text, "<%s>，共 %d 个 case，白板原点坐标 [%d, %d]",
                    board_name, count, int(b.origin_x), int(b.origin_y));
  // Case details are appended only when the pointer is over a case and the board part was not cut
  // off; n is where that part ends.
  if (hit >= HIT_CASE && n > 0 && size_t(n) < sizeof status_text) {
    int slot = hit - HIT_CASE;
    if (store::CaseRecord* rec = store::case_record(dir, frame, slot)) {
      char title[store::kNameField + 1];
      text_field(title, sizeof title, rec->title, sizeof rec->title);
      // own holds the creation stamp and saved the last save.
      const store::Stamp& c = rec->own;
      const store::Stamp& s = rec->saved;
      std::snprintf(status_text + n, sizeof status_text - size_t(n),
                    "    |    <%s>, 创建于: %d-%d-%d %d:%02d,  修改: %d-%d-%d %d:%02d", title,
                    c.year, c.month, c.day, c.hour, c.minute, s.year, s.month, s.day, s.hour,
                    s.minute);
    }
  }
  hold.unlock();
  // The sync hook may rewrite the finished line within the same buffer size.
  if (g_desk_services.sync_status_line)
    g_desk_services.sync_status_line(status_text, static_cast<int>(sizeof status_text));
  draw::choosefont(-13, 0, "微软雅黑");
  draw::linecolor(kTextColor);
  draw::putimage_keyblend(canvas, status_strip_, 0, status_bar_top(), 0, kStatusAlpha);
  draw::drawtext(10, height - 23, status_text);
  if (g_desk_options.fps_readout) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "FPS: %.1f", draw::measuredfps());
    draw::drawtext(width - 80, height - 23, fps);
  }
}

void Desk::draw_window_frame() {
  draw::linecolor(kFrameColor);
  // Lines leave out their end point: run each one pixel past the corner.
  draw::drawline(0, 0, width, 0);
  draw::drawline(0, 0, 0, height);
  draw::drawline(width - 1, 0, width - 1, height);
  draw::drawline(0, height - 1, width, height - 1);
}

void Desk::draw_lock_screen() {
  std::tm now{};
  store::local_time_now(&now);
  // The lock screen covers the whole window, so the canvas need not be cleared first.
  fill_area(0, 0, width, height, kBarColor);
  draw::linecolor(kTextColor);
  char text[64];
  std::snprintf(text, sizeof text, "%d:%02d", now.tm_hour, now.tm_min);
  draw::choosefont(90, 0, "Consolas");
  draw::drawtext(50, 50, text);
  // tm counts years from 1900 and months from 0.
  int year = now.tm_year + 1900, month = now.tm_mon + 1;
  std::snprintf(text, sizeof text, "%d月%d日, %s", month, now.tm_mday,
                kWeekdayNames[weekday(year, month, now.tm_mday) - 1]);
  draw::choosefont(-48, 0, "Consolas");
  draw::drawtext(50, 150, text);
  draw::choosefont(-13, 0, "Consolas");
  static const char kTitle[] = "Wrenfield";
  // The title is right-aligned with an 8-pixel margin.
  draw::drawtext(width - draw::textwidthof(kTitle) - 8, height - 22, kTitle);
  // The unlock dialog and the top bar are drawn over the lock screen so they stay usable.
  if (dialogs.is_open()) dialogs.draw();
  top_bar.draw(true);
}

namespace {
bool released_on_close(const draw::MOUSEREC& m, const TopBar& bar) {
  // The release itself must lie on the close button: a press there and a release elsewhere
  // in the same mouse step does not close.
  return m.kind == draw::MOUSE_UP && (m.flags & draw::MOUSE_LEFT) && DESK_CLOSEARM == -1 &&
         bar.close_x() < m.x && m.x < bar.close_x() + TopBar::kWideButton && 0 < m.y &&
         m.y < TopBar::kButtonHeight;
}
}  // namespace

// Later draws cover earlier ones: sky, axes, cases, top strip, notice, tools bar, selector, top
// menu, top bar, status line, and the top menu's entries over everything.
void Desk::draw_scene(bool ctrl) {
  draw::drawtarget(canvas);
  draw_wallpaper();
  if (g_desk_options.axes) draw_axes();
  // While a dialog shows its backdrop the cases are in the backdrop already.
  if (!DESK_DIALOG_OPEN) draw_cases(ctrl, pointer_x, pointer_y);
  draw::putimage(0, 0, top_strip_);
  draw_notice();
  // The tools bar shows the button under the pointer as the mouse step left it.
  if (tools_bar.rect().contains(pointer_x, pointer_y))
    tools_bar.refresh_hover(pointer_x, pointer_y);
  else
    tools_bar.refresh_hover(-1, -1);
  tools_bar.draw();
  selector.draw(ctrl, hit);
  top_menu.draw();
  top_bar.draw(false);
  draw_status_line();
  top_menu.draw_entries();
}

int Desk::draw() {
  // Ctrl held changes how the cases and the selector draw this frame.
  bool ctrl = draw::keydown(kKeyCtrl) != 0;
  draw::drawtarget(canvas);
  if (locked) {
    draw_lock_screen();
    draw::drawtarget(nullptr);
    show_canvas();
    // A left release on the close button returns -1, even from the lock screen; otherwise 0.
    return released_on_close(last_event, top_bar) ? -1 : 0;
  }
  // An open dialog's frozen backdrop covers the whole window: nothing under it is drawn.
  if (!(DESK_DIALOG_OPEN && dialogs.is_open() && dialogs.has_backdrop())) draw_scene(ctrl);
  // At most one overlay is drawn, the first open one in this order.
  if (context_menu.is_open())
    context_menu.draw();
  else if (dialogs.is_open())
    dialogs.draw();
  else if (rename_box.is_open())
    rename_box.draw();
  else if (search_box.is_open())
    search_box.draw();
  // On a close the canvas is not shown and no progress is drawn.
  if (released_on_close(last_event, top_bar)) {
    draw::drawtarget(nullptr);
    return -1;
  }
  loading_progress_step();
  draw_loading_progress();
  // The window frame is left out while a dialog is open.
  if (!dialogs.is_open()) draw_window_frame();
  draw::drawtarget(nullptr);
  show_canvas();
  return 0;
}

// A changed canvas becomes the page by exchanging their pixels (the canvas is cleared or
// covered before the next draw anyway); a quiet frame's canvas is compared first.
void Desk::show_canvas() {
  // Only a frame with no mouse or keyboard activity is compared to the page; any other frame
  // counts as changed without a compare.
  const bool quiet = shell::g_shell.mouse_idle != 0 && shell::g_shell.keyboard_idle != 0;
  page_changed = !(quiet && draw::samepage(canvas));
  // When swapping the pixels fails, the canvas is copied onto the page instead.
  if (page_changed && !draw::swappage(canvas)) draw::putimage(0, 0, canvas);
}

// What the next draw covers whole need not be cleared first: the lock screen, and the night
// sky under the top strip.
bool Desk::draw_covers_canvas() const {
  // The lock screen fills the whole window.
  if (locked) return true;
  if (DESK_DIALOG_OPEN && dialogs.is_open() && dialogs.has_backdrop()) return false;
  // Otherwise only the night sky can cover it, and only while it shows and both images exist.
  if (!g_desk_options.wallpaper || !wallpaper_visible || !wallpaper_ || !top_strip_) return false;
  const int t = top_bar_height();
  // The top strip must cover rows 0 to t and the sky rows t to the bottom, both at full width.
  return draw::imageheight(top_strip_) >= t && draw::imagewidth(top_strip_) >= width &&
         draw::imagewidth(wallpaper_) >= width && t + draw::imageheight(wallpaper_) >= height;
}

void Desk::clear_canvas() {
  // Cleared only when the next draw would not cover every pixel.
  if (!draw_covers_canvas()) draw::clearimage(canvas);
}

}  // namespace wf::desk
