// The context menu (see parts.h).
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
namespace {
constexpr draw::color_t kPanelColor = 0x201E22;
}  // namespace

// ---- Context menu ----

bool ContextMenu::is_open() const { return DESK_MENU == 0; }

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
  if (released && !contains(px, py)) close();
}

void ContextMenu::key(int code) {
  if (code == 27) close();
}

void ContextMenu::draw() {
  draw::fillcolor(kPanelColor);
  draw::fillrect(x, y, x + kWidth, y + kHeight);
}

}  // namespace wf::desk
