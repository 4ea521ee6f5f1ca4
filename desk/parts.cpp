// The desk's parts: tools bar, top bar, top menu and logo, board selector, context menu,
// rename box and dialog host (see parts.h). Their geometry and routing are final; most
// actions and all the artwork come with their own parts later, so they draw plain shapes.
#include "desk/parts.h"

#include <algorithm>
#include <cstdio>

#include "desk/board.h"
#include "desk/desk_state.h"
#include "draw/graphics.h"
#include "shell/globals.h"
#include "store/datastore.h"

namespace wf::desk {

namespace {

// Indexed by button state: 0 idle, 1 hover, 2 held, as TopBar::update sets them; button_box clamps
// any other value into 0..2.
constexpr draw::color_t kButtonColor[3] = {0x2A282C, 0x3C3A40, 0x55525A};
constexpr draw::color_t kCloseHover = 0xC42B1C;
constexpr draw::color_t kPanelColor = 0x201E22;
constexpr draw::color_t kPanelText = 0xFCFCFC;
constexpr draw::color_t kPanelMark = 0x007ACC;
constexpr int kMenuWidth = 207;
constexpr int kMenuEntry = 48;
// The menu is 5 × 48 = 240 px tall and starts just below the top bar.
constexpr int kMenuEntries = 5;

void button_box(int x, int y, int w, int h, int state) {
  draw::fillcolor(kButtonColor[std::clamp(state, 0, 2)]);
  draw::fillrect(x, y, x + w, y + h);
}

// Every geometry below switches between the compact layout and the normal one on this option.
bool lite() { return g_desk_options.lite != 0; }

}  // namespace

// ---- Tools bar ----

Rect ToolsBar::rect() const { return lite() ? Rect{259, 0, 479, 30} : Rect{760, 8, 1166, 83}; }

int ToolsBar::button_count() const { return lite() ? 7 : 5; }
int ToolsBar::button_size() const { return lite() ? 30 : 48; }
int ToolsBar::button_y() const { return lite() ? 0 : 8; }

int ToolsBar::button_x(int i) const {
  // Normal buttons are 58 px apart; slots 5 and 6 hold -1 and are never reached, because
  // button_count is 5 there. The lite buttons are 30 px apart, with a 40 px gap before index 5.
  static constexpr int kNormal[kToolsButtons] = {760, 818, 876, 934, 992, -1, -1};
  static constexpr int kLite[kToolsButtons] = {259, 289, 319, 349, 379, 419, 449};
  if (i < 0 || i >= kToolsButtons) return -1;
  return lite() ? kLite[i] : kNormal[i];
}

int ToolsBar::first_left() const { return button_x(0); }
// Lite gives 449 + 30 = 479, the right edge of rect(); normal gives 992 + 48 = 1040.
int ToolsBar::last_right() const { return button_x(button_count() - 1) + button_size(); }

void ToolsBar::update(int x, int y, bool released) {
  // All states and the hover are cleared on every call, so at most one button is marked. The
  // bounds are strict, so border pixels hit no button.
  for (int& s : state) s = 0;
  hovered = -1;
  int top = button_y(), size = button_size();
  if (!(top < y && y < top + size)) return;
  for (int i = 0; i < button_count(); ++i) {
    int bx = button_x(i);
    if (!(bx < x && x < bx + size)) continue;
    // A release runs the tool and records last_action without marking the button as hovered.
    if (released) {
      last_action = i;
      run_tool(i);
    } else {
      state[i] = 1;
      hovered = i;
    }
    return;
  }
}

void ToolsBar::draw() {
  int size = button_size();
  for (int i = 0; i < button_count(); ++i) button_box(button_x(i), button_y(), size, size, state[i]);
}

// ---- Top bar ----

void TopBar::resize(int width, int height) {
  width_ = width;
  height_ = height;
}

void TopBar::update(bool left_held, int x, int y, bool released) {
  close_state = 0;
  for (int& s : states_) s = 0;
  // While locked, the theme, lock and user slots ignore input; minimise, maximise and close still
  // work.
  bool locked = DESK_LOCKED != 0;
  auto over = [&](int bx, int w) { return bx < x && x < bx + w && 0 < y && y < kButtonHeight; };
  // Close is checked first and returns at once. DESK_CLOSEARM is -1 while the pointer is over
  // close and 0 otherwise.
  if (over(close_x(), kWideButton)) {
    close_state = left_held ? 2 : 1;
    DESK_CLOSEARM = -1;
    return;
  }
  DESK_CLOSEARM = 0;
  if (!locked) {
    for (int i = 0; i < kThemeCount; ++i)
      if (over(theme_x(i), kSlotWidth) && released) choose_theme(i);
    if (over(lock_x(), kSlotWidth)) {
      states_[0] = left_held ? 2 : 1;
      if (released) lock_desk();
    }
    if (over(user_x(), kSlotWidth)) states_[1] = left_held ? 2 : 1;
  }
  if (over(min_x(), kWideButton)) {
    states_[2] = left_held ? 2 : 1;
    if (released && draw::windowhandle()) draw::window_minimise(draw::windowhandle());
  }
  if (over(max_x(), kWideButton)) {
    states_[3] = left_held ? 2 : 1;
    if (released) toggle_maximise();
  }
}

void TopBar::toggle_maximise() {
  int wa = 0, ha = 0;
  draw::desktop_workarea(&wa, &ha);
  // Restoring uses the saved size, or the work area when none is saved (0 or less). Maximising
  // first saves the window position so a later restore can put it back.
  if (maximised) {
    shell::g_shell.requested_width = restore_width > 0 ? restore_width : wa;
    shell::g_shell.requested_height = restore_height > 0 ? restore_height : ha;
    shell::g_shell.window_x = restore_x;
    shell::g_shell.window_y = restore_y;
    shell::g_shell.placement_mode = -1;
  } else {
    if (draw::windowhandle()) {
      int wx = 0, wy = 0;
      draw::window_position(draw::windowhandle(), &wx, &wy);
      restore_x = wx;
      restore_y = wy;
    }
    shell::g_shell.requested_width = wa;
    shell::g_shell.requested_height = ha;
    shell::g_shell.placement_mode = 0;
  }
  maximised = !maximised;
  // The resize itself is left to the shell, which reads the requested size and placement_mode (0
  // for filling the work area, -1 for a placed window).
  shell::g_shell.run_state = shell::RUN_RESIZE;
}

void TopBar::draw(bool locked) {
  if (!locked) {
    // The theme is clamped, so an out-of-range option still marks a slot; the chosen slot gets the
    // smaller inset of 2 and is drawn larger.
    int chosen = std::clamp(int(g_desk_options.theme), 0, kThemeCount - 1);
    for (int i = 0; i < kThemeCount; ++i) {
      draw::fillcolor(kThemeBackground[i]);
      int inset = i == chosen ? 2 : 5;
      draw::fillrect(theme_x(i) + inset, inset, theme_x(i) + kSlotWidth - inset,
                     kButtonHeight - inset + 2);
    }
    button_box(lock_x(), 0, kSlotWidth, kButtonHeight, states_[0]);
    button_box(user_x(), 0, kSlotWidth, kButtonHeight, states_[1]);
  }
  button_box(min_x(), 0, kWideButton, kButtonHeight, states_[2]);
  button_box(max_x(), 0, kWideButton, kButtonHeight, states_[3]);
  if (close_state) {
    draw::fillcolor(kCloseHover);
    draw::fillrect(close_x(), 0, close_x() + kWideButton, kButtonHeight);
  }
  draw::linecolor(0xFCFCFC);
  // The close cross is drawn in every state, locked or not.
  int cx = close_x() + kWideButton / 2, cy = kButtonHeight / 2;
  draw::drawline(cx - 5, cy - 5, cx + 5, cy + 5);
  draw::drawline(cx - 5, cy + 5, cx + 5, cy - 5);
}

// ---- Top menu and logo ----

Rect TopMenu::logo_rect() const { return lite() ? Rect{0, 0, 37, 30} : Rect{0, 0, 207, 63}; }

Rect TopMenu::menu_rect() const {
  int top = top_bar_height();
  return Rect{8, top, 8 + kMenuWidth, top + kMenuEntry * kMenuEntries};
}

void TopMenu::update(bool held, int x, int y, bool released) {
  logo_state = 0;
  hovered = -1;
  Rect logo = logo_rect();
  Rect menu = menu_rect();
  if (released) {
    // A release on the logo opens the menu. A release inside the open menu clears
    // DESK_LEFT_RELEASED and runs entry (y - top) / 48, so y = top + 100 runs entry 2. Any other
    // release closes the menu.
    if (logo.contains(x, y)) {
      open = true;
      logo_state = 2;
      return;
    }
    if (open && menu.contains(x, y)) {
      int entry = (y - menu.top) / kMenuEntry;
      DESK_LEFT_RELEASED = 0;
      run_menu_entry(entry);
    }
    open = false;
    return;
  }
  if (open && menu.contains(x, y)) hovered = (y - menu.top) / kMenuEntry;
  // The logo shows hover only while no button is held.
  if (!held && logo.contains(x, y)) logo_state = 1;
}

void TopMenu::draw() {
  Rect logo = logo_rect();
  draw::fillcolor(logo_state ? 0x2A282C : 0x161418);
  draw::fillrect(logo.left, logo.top, logo.right, logo.bottom);
  draw::choosefont(lite() ? -14 : -22, 0, "微软雅黑");
  draw::linecolor(0xFCFCFC);
  draw::drawtext(lite() ? 6 : 20, lite() ? 6 : 18, lite() ? "W" : "Wrenfield");
  if (!open) return;
  static const char* const kLabels[kMenuEntries] = {"选项", "更新", "Wrenfield百科", "吐槽我",
                                                   "关于"};
  Rect menu = menu_rect();
  draw::choosefont(16, 7, "Consolas");
  for (int i = 0; i < kMenuEntries; ++i) {
    int top = menu.top + kMenuEntry * i;
    draw::fillcolor(i == hovered ? 0x3C3A40 : kPanelColor);
    draw::fillrect(menu.left, top, menu.right, top + kMenuEntry);
    draw::drawtext(menu.left + 64, top + 16, kLabels[i]);
  }
}

// ---- Context menu ----

bool ContextMenu::is_open() const { return DESK_MENU == 0; }

// The menu counts as open when DESK_MENU is 0 and closed at -1. The click point is also handed to
// set_new_case_position.
void ContextMenu::open_at(int hit_target, int px, int py) {
  target = hit_target;
  x = px;
  y = py;
  set_new_case_position(px, py);
  DESK_MENU = 0;
}

void ContextMenu::close() { DESK_MENU = -1; }

bool ContextMenu::contains(int px, int py) const {
  return Rect{x, y, x + kWidth, y + kHeight}.contains(px, py);
}

void ContextMenu::update(bool, int px, int py, bool released) {
  // Only a release outside the menu closes it.
  if (released && !contains(px, py)) close();
}

void ContextMenu::key(int code) {
  // Escape (27) closes the menu.
  if (code == 27) close();
}

void ContextMenu::draw() {
  draw::fillcolor(kPanelColor);
  draw::fillrect(x, y, x + kWidth, y + kHeight);
}

// ---- Rename box ----

bool RenameBox::is_open() const { return DESK_RENAME == 1; }

// Here open is DESK_RENAME == 1 and closed is 0, the opposite of the menu's flag values.
void RenameBox::open_for_case(int case_slot) {
  slot = case_slot;
  DESK_RENAME = 1;
}

void RenameBox::close() {
  slot = -1;
  DESK_RENAME = 0;
}

void RenameBox::update(bool, int, int) {}
void RenameBox::drag(int, int, int, int) {}
void RenameBox::release(int, int) {}

void RenameBox::key(int code) {
  // Escape (27) or Enter (13) closes the box and resets slot to -1.
  if (code == 27 || code == 13) close();
}

void RenameBox::draw() {}

}  // namespace wf::desk
