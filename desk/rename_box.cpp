// The rename box (see parts.h).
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

// ---- Rename box ----

bool RenameBox::is_open() const { return DESK_RENAME == 1; }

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
  if (code == 27 || code == 13) close();
}

void RenameBox::draw() {}

}  // namespace wf::desk
