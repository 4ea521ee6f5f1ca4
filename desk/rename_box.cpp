// The rename box: a one-line GBK field laid over a case's title or a whiteboard's row in the
// board selector. Editing is the shared entry's (ui/ui.h); here are the box's limits (30
// bytes for a case name, 20 for a whiteboard), its OK and cancel buttons, caret placement by
// the pointer, the commit rule (only a non-empty, changed name is written) and its drawing.
#include <algorithm>
#include <cstring>
#include <string>

#include "cases/case_widget.h"
#include "desk/board.h"
#include "desk/parts.h"
#include "draw/graphics.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "ui/skin_table.h"

namespace wf::desk {

namespace {

// Text is drawn this far right of and below the box's top-left corner, and update() subtracts the
// same inset before placing the caret, so a click and the drawn text line up.
constexpr int kTextInset = 8;
// The OK and cancel squares sit at these offsets from the box's left and top; the text's click
// band ends where the OK square begins, at kOkX.
constexpr int kOkX = 218, kCancelX = 239, kButtonY = 1, kButtonSide = 20;
constexpr int kCaretTop = 8, kCaretBottom = 23;
// Offset from a case widget's top-left corner to where the box is laid over its title.
constexpr int kCaseBoxDx = 6, kCaseBoxDy = 32;
constexpr draw::color_t kTextColour = 0xFCFCFC;
constexpr draw::color_t kSelectedText = 0x161418;
constexpr draw::color_t kSelectionColour = 0x9CC9F5;
constexpr char kBoxFont[] = "宋体";
constexpr int kBoxFontHeight = 14;

// Returns nullptr for any slot outside 0..kBoardSlots-1 as well as for an empty one, so callers
// only need a null check.
cases::CaseWidget* widget(int slot) {
  return (slot >= 0 && slot < kBoardSlots) ? current_board().widgets[slot] : nullptr;
}

// The string stops at the length store::field_length finds within cap bytes, so it is never read
// past the fixed-size record field.
std::string field_text(const char* field, size_t cap) {
  return std::string(field, store::field_length(field, cap));
}

}  // namespace

bool RenameBox::is_open() const { return DESK_RENAME == 1; }

// Without a widget or a record there is nothing to rename and the box closes. The current dir and
// frame and the case's own stamp are kept so that commit() can tell whether the slot still holds
// this case.
void RenameBox::open_for_case(int case_slot) {
  cases::CaseWidget* w = widget(case_slot);
  if (!w || !w->record()) {
    close();
    return;
  }
  slot = case_slot;
  dir_ = current_dir();
  frame_ = current_frame();
  identity_ = w->record()->own;
  left = w->x() + kCaseBoxDx;
  top = w->y() + kCaseBoxDy;
  entry.reset(kCaseMaximum);
  entry.set_text(field_text(w->record()->title, sizeof w->record()->title));
  // Cleared so that a hover left over from the last time the box was open is not drawn.
  ok_state = cancel_state = 0;
  DESK_RENAME = 1;
}

// slot -1 marks a whiteboard rename; no stamp is taken here, and commit() finds the record again
// by dir and frame alone.
void RenameBox::open_for_board(int dir, int frame, int box_left, int box_top) {
  store::FrameRecord* fr = store::frame_record(dir, frame);
  if (!fr) {
    close();
    return;
  }
  slot = -1;
  dir_ = dir;
  frame_ = frame;
  left = box_left;
  top = box_top;
  entry.reset(kBoardMaximum);
  entry.set_text(field_text(fr->name, sizeof fr->name));
  ok_state = cancel_state = 0;
  DESK_RENAME = 1;
}

void RenameBox::close() {
  slot = -1;
  dir_ = frame_ = -1;
  DESK_RENAME = 0;
}

// An emptied entry returns false, so a name is never blanked. Case and whiteboard take separate
// paths, chosen by slot.
bool RenameBox::commit() {
  if (entry.empty()) return false;
  std::string name(entry.text(), size_t(entry.length()));
  if (slot >= 0) {
    cases::CaseWidget* w = widget(slot);
    // The case must still be the one the box was opened for.
    if (!w || !w->record() || current_dir() != dir_ || current_frame() != frame_ ||
        std::memcmp(&w->record()->own, &identity_, sizeof identity_) != 0)
      return false;
    store::CaseRecord* rec = w->record();
    // An unchanged title returns before the lock is taken, so the widget is not marked modified.
    if (field_text(rec->title, sizeof rec->title) == name) return false;
    {
      // The title is written under the desk data lock; set_modified() runs after the lock is
      // released.
      std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
      store::copy_text(rec->title, sizeof rec->title, name.c_str());
    }
    w->set_modified();
    return true;
  }
  // A whiteboard rename only goes through while the selector is unfolded; it counts as written
  // only when store::rename_frame returns 0.
  if (!g_desk_options.selector_unfolded) return false;
  store::FrameRecord* fr = store::frame_record(dir_, frame_);
  if (!fr || field_text(fr->name, sizeof fr->name) == name) return false;
  return store::rename_frame(dir_, frame_, name.c_str()) == 0;
}

void RenameBox::update(bool left_held, int x, int y) {
  // The release comes from the desk's global flag rather than from a parameter, which is why
  // drag() and release() do nothing.
  bool released = DESK_LEFT_RELEASED != 0;
  ui::Pointer p{x, y, left_held, released};
  ui::ButtonResult ok =
      ui::button(ui::Box::at(left + kOkX, top + kButtonY, kButtonSide, kButtonSide), p);
  ui::ButtonResult cancel =
      ui::button(ui::Box::at(left + kCancelX, top + kButtonY, kButtonSide, kButtonSide), p);
  // The ui button states collapse to 0 or 1, one for each of the two pictures per button.
  ok_state = ok.state != ui::kNormal ? 1 : 0;
  cancel_state = cancel.state != ui::kNormal ? 1 : 0;
  if (ok.clicked) {
    // OK always closes the box, whether or not commit() wrote anything.
    commit();
    close();
    return;
  }
  if (cancel.clicked) {
    close();
    return;
  }
  // Only a release over the text band, left of the OK square, moves the caret. The box font is
  // chosen first so that "a" is measured in it; the cell is at least 1, so place_caret never gets
  // a zero width.
  if (released && left <= x && x < left + kOkX && top < y && y < top + kHeight) {
    draw::choosefont(kBoxFontHeight, 0, kBoxFont);
    int cell = std::max(1, draw::textwidthof("a"));
    entry.place_caret(x - (left + kTextInset), cell);
    entry.select = ui::kSelectNone;
  }
}

// The release itself is handled by update() through the desk's left-released flag.
void RenameBox::drag(int, int, int, int) {}
void RenameBox::release(int, int) {}

// Enter commits and then closes, Esc closes without writing, and any other result of the entry's
// key handling leaves the box open.
void RenameBox::key(int code) {
  switch (entry.key(code)) {
    case ui::EntryKey::Enter:
      commit();
      close();
      break;
    case ui::EntryKey::Esc: close(); break;
    default: break;
  }
}

void RenameBox::draw() {
  draw::PIMAGE target = draw::gettarget();
  draw::putimage(left, top, skin_picture("RENBOX_BACK_0"));
  draw::putimage_transparent(target, skin_picture(ok_state ? "RENBOX_YES_1" : "RENBOX_YES_0"),
                             left + kOkX, top + kButtonY, 0);
  draw::putimage_transparent(target, skin_picture(cancel_state ? "RENBOX_NO_1" : "RENBOX_NO_0"),
                             left + kCancelX, top + kButtonY, 0);
  draw::choosefont(kBoxFontHeight, 0, kBoxFont);
  int tx = left + kTextInset, ty = top + kTextInset;
  if (entry.select == ui::kSelectAll) {
    draw::fillcolor(kSelectionColour);
    // The selection band covers the whole text and is one pixel taller than the font.
    draw::fillrect(tx, ty, tx + draw::textwidthof(entry.text()), ty + kBoxFontHeight + 1);
    draw::linecolor(kSelectedText);
  } else {
    draw::linecolor(kTextColour);
  }
  draw::drawtext(tx, ty, entry.text());
  if (shell::caret_blink_phase() != 0) {
    // The caret stands after the text before it, measured in the box font.
    std::string before(entry.text(), size_t(entry.caret()));
    // An empty prefix skips the width call; the caret is drawn as two adjacent one-pixel lines.
    int cx = tx + (before.empty() ? 0 : draw::textwidthof(before.c_str()));
    draw::linecolor(kTextColour);
    draw::drawline(cx, top + kCaretTop, cx, top + kCaretBottom);
    draw::drawline(cx + 1, top + kCaretTop, cx + 1, top + kCaretBottom);
  }
}

}  // namespace wf::desk
