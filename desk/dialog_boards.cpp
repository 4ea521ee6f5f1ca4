// The dialogs that make or recolour things on the whiteboard: new whiteboard (1), new case
// (2) and case skin (6), with the skin chooser that the last two share. The chosen skin is
// the host's and stays from one opening to the next.
#include <cstring>
#include <mutex>

#include "desk/board.h"
#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/records.h"
#include "ui/skin_table.h"

namespace wf::dialogs {

namespace {

constexpr int kCellSide = 54;
constexpr draw::color_t kChooserColour = 0x007ACC;
constexpr draw::color_t kSelectedBack = 0x161418;
constexpr draw::color_t kMessageColour = 0xFCFC54;

}  // namespace

// A click in the name area places the caret (dialogs 1 and 2); in dialogs 2 and 6 a click in
// a chooser cell chooses that skin.
void DialogHost::update_boards(const ui::Pointer& p) {
  if (!p.released) return;
  if (number != kDialogSkin &&
      ui::Box{box.left + 18, box.top + 42, box.left + 248, box.top + 72}.contains(p.x, p.y)) {
    entries[0].place_caret(p.x - entry_pos[0].x, a_width);
    return;
  }
  if (number == kDialogNewBoard) return;
  for (int i = 0; i < kSkinCells; ++i) {
    const Point& c = points[kPointFirstCell + i];
    if (ui::Box::at(c.x, c.y, kCellSide, kCellSide).contains(p.x, p.y)) {
      chosen_skin = kPointFirstCell + i;
      return;
    }
  }
}

void DialogHost::draw_chooser() {
  const Point& c = points[chosen_skin];
  draw::linecolor(kChooserColour);
  draw::putimage(c.x - 18, c.y + 21, pictures[kArrow]);
  draw::framerect(c.x - 2, c.y - 2, c.x + 56, c.y + 56);
  draw::framerect(c.x - 1, c.y - 1, c.x + 55, c.y + 55);
}

void DialogHost::draw_boards() {
  draw_common();
  if (number != kDialogNewBoard) draw_chooser();
  if (number == kDialogSkin) return;
  const desk::SKIN_TABLE& skins = desk::skin_table();
  const ui::TextEntry& e = entries[0];
  draw::choosefont(14, 0, "宋体");
  if (e.select != ui::kSelectNone) {
    draw::textbackmode(draw::TEXT_OPAQUE);
    draw::textbackcolor(kSelectedBack);
    draw::linecolor(skins.selected_text[0]);
  } else {
    draw::linecolor(skins.body_text[0]);
  }
  draw::drawtext(entry_pos[0].x, entry_pos[0].y, e.text());
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw_caret();
  if (number == kDialogNewBoard) draw_message(box.left + 4, box.bottom + 8, -15, kMessageColour);
}

// New whiteboard: refused names keep the dialog open with a message and change nothing.
void DialogHost::commit_new_board() {
  const char* name = entries[0].text();
  int dir = desk::current_dir();
  if (entries[0].empty()) {
    message = kMessageNameEmpty;
    return;
  }
  store::Position pos;
  {
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    if (store::frame_count(dir) >= store::kMaxFramesPerDir) {
      message = kMessageBoardsFull;
      return;
    }
    if (store::find_frame(dir, name) >= 0) {
      message = kMessageNameExists;
      return;
    }
    pos = store::new_frame(dir, name);
  }
  if (pos.frame == store::kStoreFrameNameTaken) {
    message = kMessageNameExists;
    return;
  }
  if (pos.frame == store::kStoreFull) {
    message = kMessageBoardsFull;
    return;
  }
  if (desk::Desk* d = desk::live_desk()) d->selector.relayout();
  close();
}

void DialogHost::commit_new_case() {
  desk::new_case(entries[0].text(), desk::kNewCaseKindCode, skin());
  close();
}

void DialogHost::commit_skin() {
  desk::recolour_case(argument, skin());
  close();
}

}  // namespace wf::dialogs
