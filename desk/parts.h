// The parts the desk owns besides the whiteboard: the tools bar, the top bar with its
// buttons, the top menu and logo, the board selector, the context menu, the rename box and
// the dialog host (namespace wf::dialogs for those two). Each is an
// immediate-mode object: every frame it gets the pointer, recomputes its button states and
// acts on the left release.
//
// The bars, the top menu, the context menu and the rename box are in desk/ (tools_bar.cpp,
// top_bar.cpp, context_menu.cpp, rename_box.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "desk/board_selector.h"
#include "desk/dialog_host.h"
#include "store/stamp.h"
#include "ui/ui.h"

namespace wf::cases {
class CaseWidget;
}

namespace wf::desk {

// Tools bar geometry.
inline constexpr int kToolsButtons = 8;
inline constexpr int kToolsNew = 0, kToolsCapture = 1, kToolsUndo = 2, kToolsRedo = 3,
                     kToolsSync = 4, kToolsWindowSize = 5, kToolsOrigin = 6, kToolsSearch = 7;

struct Rect {
  int left, top, right, bottom;
  // Strict: a point on the edge is outside.
  bool contains(int x, int y) const { return left < x && x < right && top < y && y < bottom; }
};

class ToolsBar {
 public:
  Rect rect() const;          // the HIT_TOOLS rectangle of the current mode
  int button_x(int i) const;  // -1 for a button the mode lacks
  int button_y() const;
  int button_size() const;
  int button_count() const;  // the buttons the mode has: 6 normal, 8 lite
  // Whether button i is drawn and answers: it lies whole between the logo and the window
  // controls (a bar button that does not fit is hidden, never stacked over another).
  bool shown(int i) const;
  int shown_right() const;  // right edge of the last button shown, 0 when none
  int first_left() const;   // left edge of the first button
  int last_right() const;   // right edge of the last button
  // The pointer, or (-1, -1) outside the rectangle; released: a left release this frame.
  void update(int x, int y, bool released);
  // The hover states again for the pointer as the mouse step left it (no action), so that
  // the frame drawn shows the button now under the pointer; only after update() ran in
  // this frame.
  void refresh_hover(int x, int y);
  void draw();
  int state[kToolsButtons] = {};
  int hovered = -1;
  int last_action = -1;  // the last button that ran its action

 private:
  void base_states();
  bool updated_ = false;  // update() ran since the last draw
};

// Top bar buttons: five theme slots, lock, user, minimise, maximise / restore, close.
class TopBar {
 public:
  void resize(int width, int height);
  void update(bool left_held, int x, int y, bool released);
  void draw(bool locked);
  int theme_x(int i) const { return width_ - 374 + 25 * i; }
  int lock_x() const { return width_ - 219; }
  int user_x() const { return width_ - 193; }
  int min_x() const { return width_ - 135; }
  int max_x() const { return width_ - 90; }
  int close_x() const { return width_ - 45; }
  static constexpr int kSlotWidth = 26, kButtonHeight = 20, kWideButton = 45;
  static constexpr int kControlsWidth = 3 * kWideButton;  // minimise, maximise, close
  // Whether the theme, lock or user slot at x is drawn and answers: the window controls
  // always are; these only where they clear the logo, the board selector's header and the
  // tools bar's buttons shown.
  bool slot_shown(int x) const;
  void toggle_maximise();
  bool maximised = false;
  int restore_x = 0, restore_y = 0, restore_width = 0, restore_height = 0;
  int close_state = 0;
  int lock_state = 0, user_state = 0, min_state = 0, max_state = 0;

 private:
  int width_ = 0, height_ = 0;
};

// The logo at (0, 0) and the menu it opens.
class TopMenu {
 public:
  void update(bool held, int x, int y, bool released);
  void draw();          // the logo
  void draw_entries();  // the open menu, last: over the bars and the status line
  bool open = false;
  Rect menu_rect() const;  // (origin) - (origin + 207, origin + 240)
  // The logo: the small one in lite mode and wherever the full one would reach the window
  // controls.
  static Rect logo_rect();
  static bool small_logo();
  int logo_state = 0;
  int hovered = -1;
  int badge_alpha = 10;  // the new-version badge's blend, 10..255
  int badge_step = 1;    // +1 rising, -1 falling
  static constexpr int kEntries = 6, kEntryWidth = 207, kEntryHeight = 48;
};

// Context menu commands; each has the pictures RMENU_<name>_0 / _1 / _2.
enum MenuCommand {
  CMD_NEW,
  CMD_DEL,
  CMD_CUTN,
  CMD_PASTEN,
  CMD_REN,
  CMD_RESKIN,
  CMD_COPY,
  CMD_PASTE,
  CMD_LOCK,
  CMD_PWDSET,
  CMD_PWDRESET,
  CMD_PICFRAME,
  CMD_TOPIC,
  CMD_NEW_FRAME,
  CMD_DEL_FRAME,
  CMD_TOPOST,
  CMD_TOP_LITE,
  CMD_TOP_NORMAL,
  CMD_TOBMP,
  CMD_TO_TITLE,
  CMD_RESIZE,
  CMD_LEVEL_DOWN,
  CMD_LEVEL_LOCK,
  CMD_LEVEL_UP,
  CMD_COUNT
};
// The picture stem of a command ("RMENU_NEW", ...); nullptr outside the list.
const char* menu_command_name(int command);

class ContextMenu {
 public:
  static constexpr int kRows = 11, kWidth = 185, kHeight = 325, kRowTop = 9, kRowHeight = 28;
  static constexpr int kRowLeft = 3, kRowRight = 183;
  static constexpr int kEnabled = 0, kHover = 1, kOff = 2;

  bool is_open() const;  // DESK_MENU == 0
  // Computes the rows for the target, places the menu at the pointer (moved up to end at
  // the window's bottom, moved left to end at its right edge; in a window shorter than the
  // menu the rows close up so that every row shows) and stores the pointer as the new-case
  // position.
  void open_at(int hit_target, int x, int y);
  void close();
  bool contains(int x, int y) const;
  // Hover and click; the release flags are the desk's (left or right release this frame).
  void update(bool left_held, int x, int y, bool released);
  void key(int code);  // Esc and the accelerator letters
  void draw();
  int row_top(int i) const { return y + kRowTop + row_pitch_ * i; }
  int row_at(int px, int py) const;  // the row whose band holds the point, or -1
  // Runs row i as a release on it would (nothing when the row is disabled).
  void run_row(int i);

  int target = -1;
  int x = 0, y = 0;      // left, top
  int board_frame = -1;  // board selector target: the whiteboard meant, or -1
  int command[kRows] = {};
  int state[kRows] = {};

 private:
  void place_at(int px, int py);
  void rows_for_target();
  void case_rows(int slot);
  void board_rows();
  void lock_rows();
  bool target_still_there() const;
  void run_case_row(int i, int slot);
  int px_ = 0, py_ = 0;         // where the menu opened
  int row_pitch_ = kRowHeight;  // less in a window shorter than the menu
  int dir_ = -1, frame_ = -1;   // the whiteboard shown when it opened
  store::Stamp identity_{};     // case target: the case's own stamp
  bool skip_release_ = false;   // the right release that opened the menu is not a click
};

class RenameBox {
 public:
  static constexpr int kWidth = 260, kHeight = 31, kCaseMaximum = 30, kBoardMaximum = 20;
  bool is_open() const;  // DESK_RENAME == 1
  void open_for_case(int slot);
  // The whiteboard (dir, frame) shown in the selector's list at the given box position.
  void open_for_board(int dir, int frame, int left, int top);
  void close();
  void update(bool left_held, int x, int y);  // reads the desk's left-released flag
  void drag(int x, int y, int dx, int dy);
  void release(int x, int y);
  void key(int code);
  void draw();
  // Writes the name when it is not empty and differs: true when something was written.
  bool commit();
  int slot = -1;  // case slot, or -1 for a whiteboard
  int left = 0, top = 0;
  int ok_state = 0, cancel_state = 0;
  ui::TextEntry entry;

 private:
  int dir_ = -1, frame_ = -1;
  store::Stamp identity_{};
};

// Actions of the parts that reach the live desk (desk.cpp).
void run_tool(int button);                       // a tools bar button's release action
void run_menu_entry(int entry);                  // a top menu entry's action
void open_dialog(int number, int argument = 0);  // sets DESK_DIALOG and opens it
void open_rename(int target);  // 100 + slot for a case, HIT_PANEL for the selector's board
// The whiteboard (Frame index of the current Dir) the unfolded selector's list points at,
// or -1.
int selector_pointed_frame();
void choose_theme(int theme);  // background theme: canvas colour, axis colour, settings
void lock_desk();              // lock and open the unlock dialog
void unlock_desk();

// The board selector and the dialog host live with the dialogs.
using dialogs::BoardSelector;
using dialogs::DialogHost;
using dialogs::kDialogAbout;
using dialogs::kDialogExport;
using dialogs::kDialogFeedback;
using dialogs::kDialogNewBoard;
using dialogs::kDialogNewCase;
using dialogs::kDialogNotice;
using dialogs::kDialogOptions;
using dialogs::kDialogResetPassword;
using dialogs::kDialogSetPassword;
using dialogs::kDialogSkin;
using dialogs::kDialogStatistics;
using dialogs::kDialogUnlock;
using dialogs::kDialogWindowSize;

// The product wiki the top menu opens in the browser.
inline constexpr char kWikiAddress[] = "http://wiki.wrenfield.net/";
// How long the top menu's "already the latest version" notice stays.
inline constexpr int kLatestNoticeMs = 2000;
// Why the top menu's feedback entry opens nothing: feedback travels through the sync server.
inline constexpr char kMsgFeedbackLocal[] =
    "单机账户不能发送反馈：反馈经同步服务器发送，请用邮箱账户登录后再写";
inline constexpr char kMsgFeedbackOffline[] = "离线时不能发送反馈：请在连上服务器后再写";
inline constexpr int kFeedbackNoticeMs = 4000;
inline constexpr int kUpdateUnavailableNoticeMs = 5000;
// How long a notice stays that says what a full post or whiteboard did not take.
inline constexpr int kLimitNoticeMs = 6000;

// What the bars need from subsystems that the program connects at start-up (sync client,
// sign-in, lock password, case editor). A missing entry reads as "no" / does nothing.
struct DeskServices {
  bool (*sync_busy)() = nullptr;  // a sync run is in progress
  // The sync status line: fills text and returns true while it is to be shown in place of
  // the desk's own status line.
  bool (*sync_status_line)(char* text, int size) = nullptr;
  void (*start_sync)() = nullptr;          // starts a sync run (Ctrl+U, the sync button)
  void (*request_statistics)() = nullptr;  // asks the service for the account statistics
  int32_t (*newest_version)() = nullptr;   // version code received at sign-in, 0 unknown
  bool (*has_lock_password)() = nullptr;   // nullptr: the account table's password is set
  int (*open_address)(const char* url) = nullptr;  // nullptr: the desktop opener
  // Why the update program cannot run now (a notice text), nullptr when it can; unset: it can.
  const char* (*update_unavailable)() = nullptr;

  // The sign-in and the sync client as the dialogs see them (desk/sync_hooks.h).
  int (*sign_in_state)() = nullptr;  // dialogs::kSignedIn...; unset: none ran
  // Starts the password change with its own copy of the new password; 0 started.
  int (*change_password)(const char* new_password) = nullptr;
  // Starts the feedback request with copies of both texts; 0 started, negative failed.
  int (*send_feedback)(const char* contact, const char* message) = nullptr;
  // The last statistics reply: upload and download bytes (0 until a reply arrived).
  void (*traffic)(int64_t* upload, int64_t* download) = nullptr;
  // The notice received at sign-in: its id (-1 none) and its "提醒：%s" text.
  int (*notice)(char* text, size_t capacity) = nullptr;
  // The e-mail the sign-in ran with; empty: the account table's current entry names it.
  std::string (*signed_in_email)() = nullptr;
};
inline DeskServices g_desk_services;

// Small reads of those services.
bool sync_busy();
bool newer_version_known();  // the version received at sign-in is above this build's
bool maintenance_window();   // 00:00:00 to 00:04:59 local time: the service is down
// Starts a sync run unless the account is the local one, a run is busy or the service is in
// its maintenance window (the sync button and Ctrl+U).
void start_sync_run();

}  // namespace wf::desk
