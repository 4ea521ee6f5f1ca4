// The desk's board selector and dialog host (see parts.h); the bars, menus and rename box
// have files of their own. Their geometry and routing are final; their actions and artwork
// come with their own parts later, so they draw plain shapes.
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
constexpr draw::color_t kPanelColor = 0x201E22;
constexpr draw::color_t kPanelText = 0xFCFCFC;
constexpr draw::color_t kPanelMark = 0x007ACC;

void button_box(int x, int y, int w, int h, int state) {
  draw::fillcolor(kButtonColor[std::clamp(state, 0, 2)]);
  draw::fillrect(x, y, x + w, y + h);
}

}  // namespace

// ---- Board selector ----

void BoardSelector::resize(int width, int height) {
  width_ = width;
  height_ = height;
}

bool BoardSelector::holds_pointer() const { return DESK_PANEL != -1; }

bool BoardSelector::hit(int x, int y) const {
  if (Rect{41, 0, 41 + 132, 30}.contains(x, y)) return true;
  if (g_desk_options.selector_unfolded && Rect{0, 30, 244, 30 + height_ - 57}.contains(x, y))
    return true;
  return false;
}

void BoardSelector::passive_update(int x, int y) {
  hovered_row = -1;
  if (!g_desk_options.selector_unfolded) return;
  if (Rect{0, 63, 233, 30 + height_ - 57}.contains(x, y)) hovered_row = (y - 63) / 35;
}

void BoardSelector::active_update(bool, int x, int y) { passive_update(x, y); }

void BoardSelector::press(int, int) {}

void BoardSelector::release(int x, int y) {
  // The fold button.
  if (Rect{41, 0, 41 + 96, 30}.contains(x, y))
    g_desk_options.selector_unfolded = g_desk_options.selector_unfolded ? 0 : 1;
}

void BoardSelector::drag(int, int, int, int) {}
void BoardSelector::wheel(int) {}

void BoardSelector::draw(bool, int) {
  button_box(41, 0, 96, 30, 0);
  button_box(137, 0, 32, 30, 0);
  draw::linecolor(kPanelText);
  draw::choosefont(-13, 0, "微软雅黑");
  int dir = current_dir();
  store::FrameRecord* shown = store::frame_record(dir, current_frame());
  draw::drawtext(49, 8, shown ? shown->name : "");
  draw::drawtext(149, 6, "+");
  if (!g_desk_options.selector_unfolded) return;
  int frames = store::frame_count(dir);
  int rows = std::max(0, (height_ - 92) / 35);
  for (int j = 0; j < frames && j < rows; ++j) {
    store::FrameRecord* fr = store::frame_record(dir, j);
    int top = 63 + 35 * j;
    if (j == current_frame()) {
      draw::fillcolor(kPanelMark);
      draw::fillrect(0, top, 4, top + 35);
    }
    draw::drawtext(20, top + 8, fr ? fr->name : "");
  }
}

// ---- Dialog host ----

void DialogHost::resize(int width, int height) {
  width_ = width;
  height_ = height;
}

bool DialogHost::is_open() const { return DESK_DIALOG != -1; }

void DialogHost::open(int dialog, int arg) {
  number = dialog;
  argument = arg;
  DESK_DIALOG = dialog;
  if (dialog == kDialogNewCase) {
    // Until the new-case dialog exists its commit is the quick creation.
    close();
    new_case("", kNewCaseKindCode, int(draw::randbelow(10)));
  }
}

void DialogHost::close() {
  number = -1;
  DESK_DIALOG = -1;
  DESK_DIALOG_OPEN = 0;
}

void DialogHost::update(bool, int, int, bool) {}
void DialogHost::drag(int, int, int, int) {}

void DialogHost::release(int x, int y) {
  if (!Rect{box_left(), box_top(), box_left() + kBoxWidth, box_top() + kBoxHeight}.contains(x, y))
    return;
  if (number == kDialogUnlock) unlock_desk();
  close();
}

void DialogHost::key(int code) {
  if (code == 13 && number == kDialogUnlock) unlock_desk();
  if (code == 13 || (code == 27 && number != kDialogUnlock)) close();
}

int DialogHost::box_left() const { return (width_ - kBoxWidth) / 2; }
int DialogHost::box_top() const { return (height_ - kBoxHeight) / 2; }

void DialogHost::draw() {
  int l = box_left(), t = box_top();
  draw::fillcolor(kPanelColor);
  draw::fillrect(l, t, l + kBoxWidth, t + kBoxHeight);
  draw::linecolor(kPanelText);
  draw::choosefont(-13, 0, "微软雅黑");
  char text[64];
  std::snprintf(text, sizeof text, number == kDialogUnlock ? "Enter" : "#%d", number);
  draw::drawtext(l + 20, t + 20, text);
}

}  // namespace wf::desk
