// The dialog host: the one object, owned by the desk, that shows every pop-up dialog of the
// program. At most one dialog is open; it is chosen by its number (the opener first writes
// the number into DESK_DIALOG, then calls open()). The host lays the dialog out for the
// window size, freezes a blurred picture of the desk behind it, runs its text entries with
// the shared line entry (ui/ui.h), draws its buttons and message, and turns a click on OK
// (or Enter) into the dialog's commit action.
//
// The dialogs: 1 new whiteboard, 2 new case, 3 set lock password, 4 change lock password,
// 5 unlock, 6 case skin, 8 options panel, 9 about panel, 10 feedback, 11 start notice,
// 12 window size, 13 statistics, 14 export folder. Their layouts and commits live in one
// file per family: dialog_boards.cpp (1, 2, 6), dialog_lock.cpp (3, 4, 5),
// dialog_settings.cpp (8, 12), dialog_info.cpp (9, 10, 11, 13), dialog_export.cpp (14).
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "draw/graphics.h"
#include "ui/ui.h"

namespace wf::dialogs {

// Dialog numbers (7 is not used).
inline constexpr int kDialogNewBoard = 1;
inline constexpr int kDialogNewCase = 2;
inline constexpr int kDialogSetPassword = 3;
inline constexpr int kDialogResetPassword = 4;
inline constexpr int kDialogUnlock = 5;
inline constexpr int kDialogSkin = 6;
inline constexpr int kDialogOptions = 8;
inline constexpr int kDialogAbout = 9;
inline constexpr int kDialogFeedback = 10;
inline constexpr int kDialogNotice = 11;
inline constexpr int kDialogWindowSize = 12;
inline constexpr int kDialogStatistics = 13;
inline constexpr int kDialogExport = 14;

// What the export dialog (its argument, chosen with its three buttons) writes into the
// folder typed: the shown whiteboard as a PNG picture at 1x or 2x, or every note as Markdown.
enum ExportKind { kExportPng = 0, kExportPng2x = 1, kExportMarkdown = 2, kExportKinds = 3 };
// The kind the last export wrote (the dialog opens on it).
int last_export_kind();
// Writes that export into a folder (GBK, created when missing) and says on the notice line
// where it went or why it failed. 0 written, negative failed.
int run_export(int kind, const std::string& folder);
// The folder the export dialog offers: the last one used, else "Wrenfield导出" in the home
// folder (GBK).
std::string export_folder();
inline constexpr int kPoints = 23;
inline constexpr int kPointOk = 0, kPointClose = 1, kPointFirstCell = 3;
inline constexpr int kSkinCells = 10;
inline constexpr int kMaxEntries = 6;
inline constexpr int kEntryText = 128;  // bytes of one entry's text
inline constexpr int kButtonWidth = 45, kButtonHeight = 20;
inline constexpr int kWideButtonWidth = 181, kWideButtonHeight = 32;
inline constexpr int kPanelWidth = 440;  // options and about panels
inline constexpr int kCaretWidth = 7;    // pixels per byte of the entry font

// Messages (index into dialog_message_text()): the password messages first.
inline constexpr int kMessageNone = -1;
inline constexpr int kMessageRepeatDiffers = 0;  // "两次密码不同"
inline constexpr int kMessageNoNewPassword = 1;  // "没有新密码"
inline constexpr int kMessageWrongOld = 2;       // "原密码不正确"
inline constexpr int kMessageWrongUnlock = 3;    // "密码不正确"
inline constexpr int kMessageNameExists = 4;     // a whiteboard of that name exists
inline constexpr int kMessageNameEmpty = 5;      // no name typed
inline constexpr int kMessageBoardsFull = 6;     // the Dir holds 20 whiteboards
inline constexpr int kMessageNotSaved = 7;       // the local lock password could not be written
inline constexpr int kMessageNoFolder = 8;       // the export dialog's folder is empty
inline constexpr int kMessageCount = 9;

// The set-password dialog's argument when locking asked for the password first: once it
// is set, the desk locks.
inline constexpr int kSetThenLock = 1;

// The password that unlocks the desk: the local account's lock password, or the signed-in
// account's password in the account table; empty when the account has none.
std::string lock_password();
// Whether the account has a lock password (the services table may answer for tests).
bool has_lock_password();
const char* dialog_message_text(int message);

// Options switches: settings byte and position.
inline constexpr int kSwitches = 4;
inline constexpr int kSwitchWidth = 44, kSwitchHeight = 20;

// Window size bounds.
inline constexpr int kMinWindowSide = 300, kMaxWindowSide = 3840;
// The typed side (leading digits with an optional sign; none gives 0) clamped to the bounds,
// or 0 for 0.
int window_side(const char* text);

struct Point {
  int x = 0, y = 0;
};

class DialogHost {
 public:
  DialogHost() = default;
  ~DialogHost();
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // Window size: the first call loads the pictures; every call rebuilds the panels.
  void resize(int width, int height);
  bool is_open() const;                     // DESK_DIALOG != -1
  void open(int number, int argument = 0);  // the opener has set DESK_DIALOG
  void close();
  void update(bool left_held, int x, int y, bool released);
  void drag(int x, int y, int dx, int dy);
  void release(int x, int y);
  void key(int code);
  void draw();

  // State (read by the desk and the tests).
  int number = -1;
  int argument = -1;
  int editable = 0;
  ui::Box box{};
  Point points[kPoints] = {};
  int ok_hover = 0, close_hover = 0;
  int export_hover = -1;  // the export dialog's kind button under the pointer
  // The export dialog's button of kind i.
  ui::Box export_kind_box(int i) const;
  ui::TextEntry entries[kMaxEntries];
  Point entry_pos[kMaxEntries] = {};
  int entry_count = 0;
  int maximum = 0;
  int active = 0;
  char masked[3][kEntryText] = {};
  int message = kMessageNone;
  int chosen_skin = kPointFirstCell;  // point index 3-12; skin = index - 3
  int slide_position = 0, slide_speed = 1;
  uint8_t option_bytes[5] = {};  // copies of settings bytes 16-20
  int a_width = kCaretWidth;     // width of "a" in the entry font
  char size_line[64] = {};       // the window size dialog's current-size line
  char stat_lines[4][96] = {};   // the statistics texts
  char notice_text[256] = {};    // the start notice's text
  Point notice_pos{};
  bool has_backdrop() const;
  draw::PIMAGE backdrop_image() const { return has_backdrop() ? backdrop_ : nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  ui::TextEntry& entry() { return entries[active]; }
  int skin() const { return chosen_skin - kPointFirstCell; }

  // Opens the start notice when the notice received at sign-in is newer than the one the
  // settings remember (then remembered and saved). Called once by the desk constructor.
  void open_notice_if_new();

 private:
  void layout(int width, int height);  // box, points, entries for the open dialog
  void open_dialog();                  // the open dialog's own opening steps
  void take_backdrop();
  void blur_backdrop();
  void commit();
  void update_dialog(const ui::Pointer& p);  // the open dialog's own hit tests
  void draw_dialog();
  void draw_common();  // backdrop, box, OK and close
  void draw_entry(int i, const char* text, draw::color_t colour);
  void draw_caret();
  void draw_message(int x, int y, int height, draw::color_t colour);
  void click_entries(int x, int y, int left_pad, int right_pad, int top_pad, int bottom_pad);
  ui::EntryRules rules() const;
  void load_pictures();
  void build_panels();
  void drop_panels();
  void update_masks();

  // New whiteboard, new case, case skin (dialog_boards.cpp).
  void update_boards(const ui::Pointer& p);
  void draw_boards();
  void draw_chooser();
  void commit_new_board();
  void commit_new_case();
  void commit_skin();
  // Lock password and unlock (dialog_lock.cpp).
  void update_lock(const ui::Pointer& p);
  void draw_lock();
  void commit_set_password();
  void commit_reset_password();
  void commit_unlock();
  // Options and window size (dialog_settings.cpp).
  void open_options();
  void flip_switch(int x, int y);
  void redraw_options_panel();
  void draw_slide_panel(draw::PIMAGE panel, bool blend);
  void draw_options();
  void open_window_size();
  void update_window_size(const ui::Pointer& p);
  void draw_window_size();
  void commit_window_size();
  // About, feedback, notice, statistics (dialog_info.cpp).
  void draw_about_texts();
  void update_feedback(const ui::Pointer& p);
  void draw_feedback();
  void commit_feedback();
  void open_notice();
  void draw_notice();
  void format_statistics();
  void draw_statistics();
  // Export folder (dialog_export.cpp).
  void open_export();
  void update_export(const ui::Pointer& p);
  void draw_export_box();
  void draw_export();
  void commit_export();

  int width_ = 0, height_ = 0;
  draw::PIMAGE backdrop_ = nullptr;
  draw::PIMAGE bands_[2] = {};  // the backdrop's halves while it is blurred
  draw::PIMAGE options_panel_ = nullptr;
  draw::PIMAGE about_panel_ = nullptr;
  draw::PIMAGE notice_strip_ = nullptr;
  draw::PIMAGE exit_hint_ = nullptr;
  bool options_dirty_ = true;
  bool pictures_loaded_ = false;

 public:
  // Pictures, by name (loaded once).
  enum Picture {
    kBackFrame,
    kBackPost,
    kPwdSet,
    kPwdReset,
    kUnlockBox,
    kReskin,
    kTome,
    kResize,
    kAccount,
    kOptionBack,
    kAboutBack,
    kYes0,
    kYes1,
    kNo0,
    kNo1,
    kSend0,
    kSend1,
    kSend2,
    kIknow0,
    kIknow1,
    kIknow2,
    kArrow,
    kOptionClose,
    kOptionOpen,
    kPictureCount
  };
  draw::PIMAGE pictures[kPictureCount] = {};
};

}  // namespace wf::dialogs
