// The tools bar: new case, screenshot, undo, redo, sync, search, and in lite mode window
// size and origin reset. Its states come from the front-most case's undo history, the sync service
// (busy, maintenance window) and the account; the hovered button shows its tooltip.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cases/case_widget.h"
#include "desk/board.h"
#include "desk/parts.h"
#include "draw/graphics.h"
#include "state/desk_state.h"
#include "store/stamp.h"
#include "ui/skin_table.h"

namespace wf::desk {

namespace {

// The service's nightly maintenance: from midnight up to this minute (exclusive).
constexpr int kMaintenanceMinutes = 5;

bool lite() { return g_desk_options.lite != 0; }

// Picture stem of each button: TOOLS_<stem>_n, TOOLS_<stem>_LITE_n, TOOLS_<stem>_REM.
constexpr const char* kStem[kToolsButtons] = {"NEW",  "CUT",    "CEL",   "CER",
                                              "SYNC", "RESIZE", "POINT", "SEARCH"};

// The undo and redo steps of the shown whiteboard's front-most case.
int front_history() {
  int slot = front_slot();
  cases::CaseWidget* w = slot >= 0 ? current_board().widgets[slot] : nullptr;
  return w ? w->history_flags() : 0;
}

}  // namespace

bool sync_busy() { return g_desk_services.sync_busy && g_desk_services.sync_busy(); }

bool maintenance_window() {
  std::tm now{};
  store::local_time_now(&now);
  return now.tm_hour == 0 && now.tm_min < kMaintenanceMinutes;
}

Rect ToolsBar::rect() const { return lite() ? Rect{259, 0, 509, 30} : Rect{760, 8, 1166, 83}; }

int ToolsBar::button_count() const { return lite() ? 8 : 6; }
int ToolsBar::button_size() const { return lite() ? 30 : 48; }
int ToolsBar::button_y() const { return lite() ? 0 : 8; }

int ToolsBar::button_x(int i) const {
  static constexpr int kNormal[kToolsButtons] = {760, 818, 876, 934, 992, -1, -1, 1050};
  static constexpr int kLite[kToolsButtons] = {259, 289, 319, 349, 379, 419, 449, 479};
  if (i < 0 || i >= kToolsButtons) return -1;
  return lite() ? kLite[i] : kNormal[i];
}

bool ToolsBar::shown(int i) const {
  const int x = button_x(i);
  if (x < 0) return false;
  const int controls_left = DESK_WIDTH - TopBar::kControlsWidth;
  return x >= TopMenu::logo_rect().right && x + button_size() <= controls_left;
}

int ToolsBar::shown_right() const {
  int right = 0;
  for (int i = 0; i < kToolsButtons; ++i)
    if (shown(i)) right = std::max(right, button_x(i) + button_size());
  return right;
}

int ToolsBar::first_left() const { return button_x(0); }
int ToolsBar::last_right() const {
  int right = 0;
  for (int i = 0; i < kToolsButtons; ++i)
    if (button_x(i) >= 0) right = std::max(right, button_x(i) + button_size());
  return right;
}

void ToolsBar::base_states() {
  for (int& s : state) s = 0;
  hovered = -1;
  if (sync_busy()) state[kToolsSync] = 2;
  if (maintenance_window()) state[kToolsSync] = 3;
  int history = front_history();
  if (history & cases::kHistoryUndo) state[kToolsUndo] = 2;
  if (history & cases::kHistoryRedo) state[kToolsRedo] = 2;
}

void ToolsBar::update(int x, int y, bool released) {
  updated_ = true;
  base_states();
  int size = button_size();
  ui::Pointer p{x, y, false, released};
  for (int i = 0; i < kToolsButtons; ++i) {
    if (!shown(i)) continue;
    bool busy_sync = i == kToolsSync && sync_busy();
    ui::ButtonResult r = ui::button(ui::Box::at(button_x(i), button_y(), size, size), p);
    if (r.clicked) {
      // A busy sync button does not react; the maintenance window and the local account
      // start nothing either.
      if (i == kToolsSync && (busy_sync || maintenance_window() || g_desk_options.local_account))
        return;
      last_action = i;
      state[i] = 0;
      run_tool(i);
      return;
    }
    if (r.state == ui::kHovered && !busy_sync) {
      state[i] = (i == kToolsSync && g_desk_options.local_account) ? 3 : 1;
      if (i == kToolsSync && maintenance_window()) state[i] = 3;
      hovered = i;
      return;
    }
  }
}

void ToolsBar::refresh_hover(int x, int y) {
  if (!updated_) return;
  update(x, y, false);
}

void ToolsBar::draw() {
  updated_ = false;
  char name[40];
  for (int i = 0; i < kToolsButtons; ++i) {
    if (!shown(i)) continue;
    std::snprintf(name, sizeof name, "TOOLS_%s%s_%d", kStem[i], lite() ? "_LITE" : "",
                  std::clamp(state[i], 0, 3));
    draw::putimage_transparent(draw::gettarget(), skin_picture(name), button_x(i), button_y(), 0);
  }
  if (hovered < 0) return;
  std::snprintf(name, sizeof name, "TOOLS_%s_REM", kStem[hovered]);
  int offset = lite() ? 35 : 45;
  draw::putimage(button_x(hovered) + 2, button_y() + offset, skin_picture(name));
}

}  // namespace wf::desk
