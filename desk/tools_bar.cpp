// The tools bar (see parts.h).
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

constexpr draw::color_t kButtonColor[3] = {0x2A282C, 0x3C3A40, 0x55525A};
[[maybe_unused]] void button_box(int x, int y, int w, int h, int state) {
  draw::fillcolor(kButtonColor[std::clamp(state, 0, 2)]);
  draw::fillrect(x, y, x + w, y + h);
}
[[maybe_unused]] bool lite() { return g_desk_options.lite != 0; }

}  // namespace

// ---- Tools bar ----

Rect ToolsBar::rect() const { return lite() ? Rect{259, 0, 479, 30} : Rect{760, 8, 1166, 83}; }

int ToolsBar::button_count() const { return lite() ? 7 : 5; }
int ToolsBar::button_size() const { return lite() ? 30 : 48; }
int ToolsBar::button_y() const { return lite() ? 0 : 8; }

int ToolsBar::button_x(int i) const {
  static constexpr int kNormal[kToolsButtons] = {760, 818, 876, 934, 992, -1, -1};
  static constexpr int kLite[kToolsButtons] = {259, 289, 319, 349, 379, 419, 449};
  if (i < 0 || i >= kToolsButtons) return -1;
  return lite() ? kLite[i] : kNormal[i];
}

int ToolsBar::first_left() const { return button_x(0); }
int ToolsBar::last_right() const { return button_x(button_count() - 1) + button_size(); }

void ToolsBar::update(int x, int y, bool released) {
  for (int& s : state) s = 0;
  hovered = -1;
  int top = button_y(), size = button_size();
  if (!(top < y && y < top + size)) return;
  for (int i = 0; i < button_count(); ++i) {
    int bx = button_x(i);
    if (!(bx < x && x < bx + size)) continue;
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

}  // namespace wf::desk
