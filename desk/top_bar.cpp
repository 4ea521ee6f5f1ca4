// The top bar at the window's right edge (five theme slots, lock, user statistics,
// minimise, maximise / restore through the real window, close arming) and the logo at the
// left edge with the top menu it opens (options, update, wiki, feedback, about, export) and
// the new-version badge.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "desk/parts.h"
#include "draw/graphics.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/settings.h"
#include "ui/skin_table.h"

namespace wf::desk {

namespace {

constexpr draw::color_t kMenuText = 0xFCFCFC;
constexpr draw::color_t kNewVersionText = 0xFCFC54;
constexpr unsigned kMenuAlpha = 239;
constexpr int kMenuLabelX = 64, kMenuLabelY = 17;
constexpr int kBadgeX = 171, kBadgeY = 10;
constexpr int kBadgeLow = 10, kBadgeHigh = 255;

bool lite() { return g_desk_options.lite != 0; }

void keyed(const char* name, int x, int y) {
  draw::putimage_transparent(draw::gettarget(), skin_picture(name), x, y, 0);
}

// State of one top bar button: 2 held, 1 hovered, 0 otherwise; clicked on a release.
ui::ButtonResult press_state(int x, int w, const ui::Pointer& p) {
  return ui::button(ui::Box::at(x, 0, w, TopBar::kButtonHeight), p);
}

}  // namespace

// ---- Top bar ----

bool TopBar::slot_shown(int x) const {
  const int left = std::max({TopMenu::logo_rect().right, dialogs::kFoldX + dialogs::kHeaderWidth,
                             ToolsBar{}.shown_right()});
  return x >= left && x + kSlotWidth <= min_x();
}

void TopBar::resize(int width, int height) {
  width_ = width;
  height_ = height;
}

void TopBar::update(bool left_held, int x, int y, bool released) {
  close_state = lock_state = user_state = min_state = 0;
  max_state = maximised ? 3 : 0;
  const bool locked = DESK_LOCKED != 0;
  ui::Pointer p{x, y, left_held, released};

  ui::ButtonResult close = press_state(close_x(), kWideButton, p);
  if (close.state != ui::kNormal || close.clicked) {
    close_state = close.state;
    DESK_CLOSEARM = -1;  // the draw step closes the program on the release
    return;
  }
  if (!locked) {
    for (int i = 0; i < kThemeCount; ++i)
      if (slot_shown(theme_x(i)) && press_state(theme_x(i), kSlotWidth, p).clicked) choose_theme(i);
    if (slot_shown(lock_x())) {
      ui::ButtonResult lock = press_state(lock_x(), kSlotWidth, p);
      lock_state = lock.state;
      if (lock.clicked) lock_desk();
    }
    ui::ButtonResult user;
    if (slot_shown(user_x())) user = press_state(user_x(), kSlotWidth, p);
    user_state = user.state;
    if (user.clicked && !g_desk_options.local_account) {
      if (g_desk_services.request_statistics) g_desk_services.request_statistics();
      open_dialog(kDialogStatistics);
    }
  }
  ui::ButtonResult min = press_state(min_x(), kWideButton, p);
  min_state = min.state;
  if (min.clicked && draw::windowhandle()) draw::window_minimise(draw::windowhandle());
  ui::ButtonResult max = press_state(max_x(), kWideButton, p);
  max_state = max.state + (maximised ? 3 : 0);
  if (max.clicked) toggle_maximise();
  DESK_CLOSEARM = 0;
}

void TopBar::toggle_maximise() {
  int wa = 0, ha = 0;
  draw::desktop_workarea(&wa, &ha);
  if (maximised) {
    // Back to the size stored in the account settings, at the remembered position.
    store::SettingsRecord s = store::settings_copy();
    int w = s.window_width(), h = s.window_height();
    if (w <= 0 || h <= 0 || w > wa || h > ha) {
      w = wa;
      h = ha;
    }
    restore_width = w;
    restore_height = h;
    shell::g_shell.requested_width = w;
    shell::g_shell.requested_height = h;
    // Back where it was, but whole on the work area (the remembered place may be from a
    // larger screen or size).
    shell::g_shell.window_x = std::clamp(restore_x, 0, std::max(0, wa - w));
    shell::g_shell.window_y = std::clamp(restore_y, 0, std::max(0, ha - h));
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
    shell::g_shell.placement_mode = 0;  // the reopened window goes to (0, 0)
  }
  maximised = !maximised;
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_window_maximised(maximised);
    store::save_settings(g_desk_options.account_index);
  }
  shell::g_shell.run_state = shell::RUN_RESIZE;
}

void TopBar::draw(bool locked) {
  char name[24];
  if (!locked) {
    int chosen = std::clamp(int(g_desk_options.theme), 0, kThemeCount - 1);
    // Not chosen / chosen picture of each slot.
    static const char* const kSlot[kThemeCount][2] = {{"TOP_COLOR_00", "TOP_COLOR_01"},
                                                      {"TOP_COLOR_10", "TOP_COLOR_11"},
                                                      {"TOP_COLOR_20", "TOP_COLOR_21"},
                                                      {"TOP_COLOR_30", "TOP_COLOR_31"},
                                                      {"TOP_COLOR_40", "TOP_COLOR_41"}};
    for (int i = 0; i < kThemeCount; ++i)
      if (slot_shown(theme_x(i))) keyed(kSlot[i][0], theme_x(i), 0);
    if (slot_shown(theme_x(chosen))) keyed(kSlot[chosen][1], theme_x(chosen), 0);
    std::snprintf(name, sizeof name, "TOP_LOCK_%d", std::clamp(lock_state, 0, 2));
    if (slot_shown(lock_x())) keyed(name, lock_x(), 0);
    std::snprintf(name, sizeof name, "TOP_USER_%d", std::clamp(user_state, 0, 2));
    if (slot_shown(user_x())) keyed(name, user_x(), 0);
  }
  std::snprintf(name, sizeof name, "TOP_MIN_%d", std::clamp(min_state, 0, 2));
  keyed(name, min_x(), 0);
  std::snprintf(name, sizeof name, "TOP_MAX_%d", std::clamp(max_state, 0, 5));
  keyed(name, max_x(), 0);
  if (close_state == 0)
    keyed("TOP_CLOSE_TOP", close_x(), 0);
  else
    keyed(close_state == 1 ? "TOP_CLOSE_1" : "TOP_CLOSE_2", close_x(), 0);
}

// ---- Top menu and logo ----

bool newer_version_known() {
  return g_desk_services.newest_version && g_desk_services.newest_version() > shell::kVersionCode;
}

bool TopMenu::small_logo() {
  constexpr int kFullLogoWidth = 207;
  return lite() || DESK_WIDTH < kFullLogoWidth + TopBar::kControlsWidth;
}

Rect TopMenu::logo_rect() { return small_logo() ? Rect{0, 0, 37, 30} : Rect{0, 0, 207, 63}; }

// Below the top bar; moved up over it in a window too short to show every entry there.
Rect TopMenu::menu_rect() const {
  const int top =
      std::max(0, std::min<int>(top_bar_height(), DESK_HEIGHT - kEntryHeight * kEntries));
  return Rect{8, top, 8 + kEntryWidth, top + kEntryHeight * kEntries};
}

void TopMenu::update(bool held, int x, int y, bool released) {
  logo_state = 0;
  hovered = -1;
  Rect logo = logo_rect();
  Rect menu = menu_rect();
  if (released) {
    if (logo.contains(x, y)) {
      // Closed and opened again: the menu shows.
      open = true;
      logo_state = 2;
      return;
    }
    if (open) {
      for (int i = 0; i < kEntries; ++i) {
        ui::Box entry =
            ui::Box::at(menu.left, menu.top + kEntryHeight * i, kEntryWidth, kEntryHeight);
        if (ui::button(entry, {x, y, false, true}).clicked) {
          open = false;
          DESK_LEFT_RELEASED = 0;  // the release is used up here
          run_menu_entry(i);
          return;
        }
      }
    }
    open = false;
    return;
  }
  if (open) {
    for (int i = 0; i < kEntries; ++i) {
      ui::Box entry =
          ui::Box::at(menu.left, menu.top + kEntryHeight * i, kEntryWidth, kEntryHeight);
      if (ui::button(entry, {x, y, false, false}).state == ui::kHovered) hovered = i;
    }
  }
  if (!held && logo.contains(x, y)) logo_state = 1;
}

void TopMenu::draw() {
  static const char* const kLogo[3] = {"TOP_LOGO_0", "TOP_LOGO_1", "TOP_LOGO_0"};
  static const char* const kLogoLite[3] = {"TOP_LOGO_LITE_0", "TOP_LOGO_LITE_1", "TOP_LOGO_LITE_0"};
  int state = std::clamp(logo_state, 0, 2);
  draw::PIMAGE target = draw::gettarget();
  Rect logo = logo_rect();
  const bool small = small_logo();
  draw::putimage(logo.left, logo.top, skin_picture(small ? kLogoLite[state] : kLogo[state]));
  bool newer = newer_version_known();
  if (newer && !small && shell::g_shell.boost_seconds > 0) {
    // The badge pulses: its alpha climbs to 255 one step a frame, falls to 10, and again.
    badge_alpha += badge_step;
    if (badge_alpha >= kBadgeHigh) {
      badge_alpha = kBadgeHigh;
      badge_step = -1;
    } else if (badge_alpha <= kBadgeLow) {
      badge_alpha = kBadgeLow;
      badge_step = 1;
    }
    char badge[20];
    std::snprintf(badge, sizeof badge, "TOP_MENU_NEW_%d", state);
    draw::putimage_keyblend(target, skin_picture(badge), logo.left + kBadgeX, logo.top + kBadgeY, 0,
                            unsigned(badge_alpha));
  } else if (newer && small && state == 0) {
    draw::putimage_transparent(target, skin_picture("TOP_LOGO_LITE_NEW"), logo.left, logo.top, 0);
  }
}

// The open menu, drawn over the bars and the status line (in a short window it reaches them).
void TopMenu::draw_entries() {
  if (!open) return;
  draw::PIMAGE target = draw::gettarget();
  const bool newer = newer_version_known();
  static const char* const kImages[kEntries] = {"OPTION", "UPDATE", "QUICK",
                                                "TOME",   "ABOUT",  "EXPORT"};
  static const char* const kLabels[kEntries] = {"选项",   "更新", "Wrenfield百科",
                                                "吐槽我", "关于", "导出..."};
  Rect menu = menu_rect();
  draw::choosefont(16, 7, "Consolas");
  draw::linecolor(kMenuText);
  char name[32];
  for (int i = 0; i < kEntries; ++i) {
    int top = menu.top + kEntryHeight * i;
    std::snprintf(name, sizeof name, "TOP_MENU_%s_%d", kImages[i], i == hovered ? 1 : 0);
    draw::putimage_keyblend(target, skin_picture(name), menu.left, top, 0, kMenuAlpha);
    draw::drawtext(menu.left + kMenuLabelX, top + kMenuLabelY, kLabels[i]);
  }
  if (newer) {
    int v = g_desk_services.newest_version();
    char label[48];
    std::snprintf(label, sizeof label, "%s %d.%d.%d", kLabels[1], v / 1000000, v / 10000 % 100,
                  v % 10000);
    draw::linecolor(kNewVersionText);
    draw::drawtext(menu.left + kMenuLabelX, menu.top + kEntryHeight + kMenuLabelY, label);
  }
}

}  // namespace wf::desk
