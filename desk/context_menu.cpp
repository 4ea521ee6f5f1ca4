// The context menu: one frame of eleven rows whose commands and enabled states follow what
// was under the pointer when it opened (the empty whiteboard, a case of each kind, the
// board selector, the bars), hover and click, the accelerator letters and every row's
// action. A disabled row never acts, and a case row does nothing when its case has gone
// (deleted or replaced) since the menu opened.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cases/case_widget.h"
#include "desk/board.h"
#include "desk/parts.h"
#include "draw/graphics.h"
#include "draw/keys.h"
#include "state/desk_state.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "ui/skin_table.h"

namespace wf::desk {

namespace {

// The picture stem of each command (RMENU_<name>_0 / _1 / _2).
constexpr const char* kCommandNames[CMD_COUNT] = {
    "RMENU_NEW",      "RMENU_DEL",        "RMENU_CUTN",       "RMENU_PASTEN",    "RMENU_REN",
    "RMENU_RESKIN",   "RMENU_COPY",       "RMENU_PASTE",      "RMENU_LOCK",      "RMENU_PWDSET",
    "RMENU_PWDRESET", "RMENU_PICFRAME",   "RMENU_TOPIC",      "RMENU_NEW_FRAME", "RMENU_DEL_FRAME",
    "RMENU_TOPOST",   "RMENU_TOP_LITE",   "RMENU_TOP_NORMAL", "RMENU_TOBMP",     "RMENU_TO_TITLE",
    "RMENU_RESIZE",   "RMENU_LEVEL_DOWN", "RMENU_LEVEL_LOCK", "RMENU_LEVEL_UP"};

// Accelerator letters and their rows.
struct Accelerator {
  char letter;
  int row;
};
constexpr Accelerator kAccelerators[] = {{'n', 0}, {'d', 1}, {'m', 4},
                                         {'c', 6}, {'v', 7}, {'l', 8}};

cases::CaseWidget* widget(int slot) {
  return (slot >= 0 && slot < kBoardSlots) ? current_board().widgets[slot] : nullptr;
}

// "New case": at once with a random skin in quick mode, else through its dialog.
void new_case_from_menu() {
  if (g_desk_options.quick_new)
    new_case("", kNewCaseKindCode, int(draw::randbelow(10)));
  else
    open_dialog(kDialogNewCase);
}

}  // namespace

const char* menu_command_name(int command) {
  return (command >= 0 && command < CMD_COUNT) ? kCommandNames[command] : nullptr;
}

bool ContextMenu::is_open() const { return DESK_MENU == 0; }

void ContextMenu::close() { DESK_MENU = -1; }

bool ContextMenu::contains(int px, int py) const {
  return Rect{x, y, x + kWidth, y + kHeight}.contains(px, py);
}

int ContextMenu::row_at(int px, int py) const {
  for (int i = 0; i < kRows; ++i)
    if (ui::Box{x + kRowLeft, row_top(i), x + kRowRight, row_top(i) + row_pitch_}.contains(px, py))
      return i;
  return -1;
}

// The menu opens at the pointer, moved up and left so that it ends inside the window. A
// window shorter than the menu shows it from its first row's top, rows closed up to fit.
void ContextMenu::place_at(int px, int py) {
  const int width = DESK_WIDTH, height = DESK_HEIGHT;
  x = px + kWidth > width ? std::max(0, width - kWidth) : px;
  y = py + kHeight > height ? height - kHeight : py;
  row_pitch_ = kRowHeight;
  if (y >= 0) return;
  y = std::max(y, -kRowTop);
  const int rows_end = height - y - kRowTop;  // the room for the rows below the first's top
  if (rows_end < kRows * kRowHeight) row_pitch_ = std::max(1, rows_end / kRows);
}

void ContextMenu::open_at(int hit_target, int px, int py) {
  target = hit_target;
  px_ = px;
  py_ = py;
  place_at(px, py);
  dir_ = current_dir();
  frame_ = current_frame();
  std::memset(&identity_, 0, sizeof identity_);
  set_new_case_position(px, py);
  rows_for_target();
  skip_release_ = true;
  DESK_MENU = 0;
}

// Row 8 and 9 outside cases: lock (without a password it asks for one first) and the
// password dialogs, for every account kind.
void ContextMenu::lock_rows() {
  const bool password = dialogs::has_lock_password();
  command[8] = CMD_LOCK;
  state[8] = kEnabled;
  command[9] = password ? CMD_PWDRESET : CMD_PWDSET;
  state[9] = g_desk_options.selector_unfolded ? kOff : kEnabled;
}

void ContextMenu::rows_for_target() {
  static constexpr int kPlain[kRows] = {CMD_NEW,  CMD_DEL,    CMD_CUTN,  CMD_PASTEN,
                                        CMD_REN,  CMD_RESKIN, CMD_COPY,  CMD_PASTE,
                                        CMD_LOCK, CMD_PWDSET, CMD_RESIZE};
  for (int i = 0; i < kRows; ++i) {
    command[i] = kPlain[i];
    state[i] = kOff;
  }
  board_frame = -1;
  if (target == HIT_EMPTY) {
    state[0] = kEnabled;
    state[3] = clipboard_empty() ? kOff : kEnabled;
    lock_rows();
    state[10] = kEnabled;
  } else if (target >= HIT_CASE) {
    case_rows(target - HIT_CASE);
  } else if (target == HIT_PANEL) {
    board_rows();
  } else {
    lock_rows();
    if (target == HIT_TOPBAR) command[10] = g_desk_options.lite ? CMD_TOP_NORMAL : CMD_TOP_LITE;
  }
}

void ContextMenu::case_rows(int slot) {
  cases::CaseWidget* w = widget(slot);
  if (!w || !w->record()) return;  // every row stays off
  identity_ = w->record()->own;
  for (int i : {0, 1, 2, 4, 5, 6, 7}) state[i] = kEnabled;
  command[8] = CMD_TO_TITLE;
  state[8] = kEnabled;
  switch (w->kind()) {
    case store::kCasePost: {
      bool on_picture = w->picture_item_under_point(px_, py_) >= 0;
      command[9] = CMD_TOBMP;
      command[10] = CMD_TOPIC;
      state[9] = state[10] = on_picture ? kEnabled : kOff;
      break;
    }
    case store::kCaseTitle:
      state[8] = kOff;
      command[9] = CMD_TOPIC;
      command[10] = CMD_TOPOST;
      state[10] = kEnabled;
      break;
    case store::kCasePhoto:
      command[5] = CMD_PICFRAME;
      command[9] = CMD_TOBMP;
      command[10] = CMD_TOPOST;
      state[9] = state[10] = kEnabled;
      break;
    case store::kCaseMap: {
      bool locked = map_locked_at_bottom(slot);
      command[1] = CMD_LEVEL_DOWN;
      command[2] = CMD_LEVEL_LOCK;
      command[3] = CMD_LEVEL_UP;
      state[1] = kEnabled;
      state[2] = locked ? kOff : kEnabled;
      state[3] = locked ? kEnabled : kOff;
      state[5] = state[7] = kOff;
      command[9] = CMD_TOPIC;
      command[10] = CMD_TOPOST;
      state[9] = state[10] = kEnabled;
      break;
    }
    default: break;
  }
}

void ContextMenu::board_rows() {
  command[0] = CMD_NEW_FRAME;
  state[0] = kEnabled;
  command[1] = CMD_DEL_FRAME;
  board_frame = g_desk_options.selector_unfolded ? selector_pointed_frame() : current_frame();
  bool exists = board_frame >= 0 && store::frame_record(dir_, board_frame) != nullptr;
  if (!exists) board_frame = -1;
  state[1] =
      (exists && g_desk_options.selector_unfolded && store::case_count(dir_, board_frame) == 0)
          ? kEnabled
          : kOff;
  state[4] = exists ? kEnabled : kOff;
  lock_rows();
  command[10] = g_desk_options.lite ? CMD_TOP_NORMAL : CMD_TOP_LITE;
}

bool ContextMenu::target_still_there() const {
  if (current_dir() != dir_ || current_frame() != frame_) return false;
  if (target < HIT_CASE) return true;
  cases::CaseWidget* w = widget(target - HIT_CASE);
  return w && w->record() && std::memcmp(&w->record()->own, &identity_, sizeof identity_) == 0;
}

void ContextMenu::update(bool, int px, int py, bool released) {
  // The right release that opened the menu is still in the flags of this first update; a
  // left release after it (the same mouse step) counts.
  bool right = DESK_RIGHT_RELEASED != 0 && !skip_release_;
  skip_release_ = false;
  bool any_release = released || right;
  if (any_release && !contains(px, py)) {
    close();
    return;
  }
  for (int& s : state)
    if (s != kOff) s = kEnabled;
  int i = row_at(px, py);
  if (i < 0 || state[i] == kOff) return;
  if (!any_release) {
    state[i] = kHover;
    return;
  }
  run_row(i);
}

void ContextMenu::key(int code) {
  if (code == kKeyEscape) {
    close();
    return;
  }
  for (const Accelerator& a : kAccelerators) {
    bool lower = code == a.letter;
    bool upper = code == a.letter - 'a' + 'A';
    if (!lower && !upper) continue;
    // The upper-case letter acts only while its row is not hovered.
    if (upper && state[a.row] != kEnabled) return;
    run_row(a.row);
    return;
  }
  // "x" and "b" (and every other key) are swallowed while the menu is open.
}

void ContextMenu::run_row(int i) {
  if (i < 0 || i >= kRows || state[i] == kOff || !is_open()) return;
  state[i] = kEnabled;
  close();
  if (!target_still_there()) return;
  if (target >= HIT_CASE) {
    run_case_row(i, target - HIT_CASE);
    return;
  }
  switch (command[i]) {
    case CMD_NEW: new_case_from_menu(); break;
    case CMD_PASTEN: paste_case(px_, py_); break;
    case CMD_NEW_FRAME: open_dialog(kDialogNewBoard); break;
    case CMD_DEL_FRAME:
      if (g_desk_options.selector_unfolded && board_frame >= 0 &&
          store::case_count(dir_, board_frame) == 0)
        delete_board(dir_, board_frame);
      break;
    case CMD_REN: open_rename(HIT_PANEL); break;
    case CMD_LOCK:
      if (!DESK_LOCKED) lock_desk();
      break;
    case CMD_PWDSET: open_dialog(kDialogSetPassword); break;
    case CMD_PWDRESET: open_dialog(kDialogResetPassword); break;
    case CMD_RESIZE: open_dialog(kDialogWindowSize); break;
    default: break;
  }
}

void ContextMenu::run_case_row(int i, int slot) {
  cases::CaseWidget* w = widget(slot);
  if (!w) return;
  switch (command[i]) {
    case CMD_NEW: new_case_from_menu(); break;
    case CMD_DEL: delete_case(slot); break;
    case CMD_CUTN: mark_for_cut(slot); break;
    case CMD_LEVEL_DOWN: send_to_bottom(slot); break;
    case CMD_LEVEL_LOCK: send_to_bottom_locked(slot); break;
    case CMD_LEVEL_UP: release_from_bottom(slot); break;
    case CMD_REN: open_rename(HIT_CASE + slot); break;
    case CMD_RESKIN: open_dialog(kDialogSkin, slot); break;
    case CMD_PICFRAME: w->change_frame(); break;
    case CMD_COPY:
      if (w->copy_picture_under_point(px_, py_) != cases::kCaseOk) w->key(kKeyCtrlC);
      break;
    case CMD_PASTE:
      w->key(kKeyCtrlV);
      if (!w->front_most()) w->request_layout();
      break;
    case CMD_TO_TITLE:
      if (w->kind() != store::kCaseTitle) w->to_title();
      break;
    case CMD_TOBMP: w->to_map(px_, py_); break;
    case CMD_TOPIC: w->to_photo(px_, py_); break;
    case CMD_TOPOST: w->to_post(); break;
    default: break;
  }
}

void ContextMenu::draw() {
  draw::PIMAGE target_image = draw::gettarget();
  draw::putimage(x, y, skin_picture("RMENU_BACK"));
  char name[32];
  for (int i = 0; i < kRows; ++i) {
    std::snprintf(name, sizeof name, "%s_%d", kCommandNames[command[i]],
                  std::clamp(state[i], 0, 2));
    draw::putimage_transparent(target_image, skin_picture(name), x + kRowLeft, row_top(i), 0);
  }
}

}  // namespace wf::desk
