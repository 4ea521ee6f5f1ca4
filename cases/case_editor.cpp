// The editor of a post's content: the key table, typing (ASCII, the middle dot, any other
// character converted to GBK), deletion (markers go as one unit with their item), caret
// moves, placing the caret with the pointer, selections, copy and paste (text, links,
// pictures, file lists), the undo history and scrolling.
//
// The text is edited in place in its 4000-byte field; every change of the record happens
// under the desk data lock and ends the same way: layout (keeping the cached previews),
// caret synchronisation, an undo snapshot and the modified flag. A two-byte character is
// never split: every step over the text uses the same character rule as the layout.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cases/case_internal.h"
#include "draw/keys.h"
#include "draw/picture_file.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "state/desk_state.h"
#include "store/journal.h"
#include "store/rng.h"
#include "store/stamp.h"

namespace wf::cases {
namespace {

constexpr char kMiddleDot[] = "\xA1\xA4";

// A byte from 0x80 up starts a two-byte character only when another byte follows inside len and
// that byte is not a newline. Otherwise it counts alone, so a stray lead byte before a line end
// never swallows the newline.
inline int char_bytes(const char* text, int p, int len) {
  return (static_cast<unsigned char>(text[p]) >= 0x80 && p + 1 < len && text[p + 1] != '\n') ? 2
                                                                                             : 1;
}

// Only posts and titles have editable text; photos and maps are left out.
bool text_kind(int kind) { return kind == store::kCasePost || kind == store::kCaseTitle; }

// The characters of s from byte `from` on.
int chars_from(const std::string& s, size_t from) {
  // Counts characters by the layout's rule: for ab followed by one two-byte character, this gives
  // 3 from byte 0 and 1 from byte 2.
  int n = 0;
  const int len = static_cast<int>(s.size());
  for (size_t p = from; p < s.size(); ++n)
    p += static_cast<size_t>(char_bytes(s.data(), static_cast<int>(p), len));
  return n;
}

// The notices of a full post: how much of a paste or of typing it did not take.
constexpr char kTypingRefused[] = "便签已满，%d 个字符未输入";
constexpr char kTextNotPasted[] = "便签已满，%d 个字符未粘贴";
constexpr char kItemsNotPasted[] = "便签已满，%d 项未粘贴";

void say_not_taken(const char* format, int count) {
  // Nothing is said for a count of zero or less, or when the desk has no notice hook.
  if (count <= 0 || g_case_desk.notice == nullptr) return;
  char line[128];
  std::snprintf(line, sizeof line, format, count);
  g_case_desk.notice(line);
}

// The longest prefix of at most cap bytes that does not split a two-byte character.
size_t whole_chars(const std::string& s, size_t cap) {
  // A two-byte character that would end past cap is left out whole: for a followed by one two-byte
  // character with cap 2, the result is 1.
  size_t p = 0;
  const int len = static_cast<int>(s.size());
  while (p < s.size()) {
    size_t step = static_cast<size_t>(char_bytes(s.data(), static_cast<int>(p), len));
    if (p + step > cap) break;
    p += step;
  }
  return p;
}

void copy_field(char* field, size_t cap, const std::string& text) {
  // The field is zeroed first and at most cap - 1 bytes are copied, so it always ends in a zero
  // byte.
  std::memset(field, 0, cap);
  size_t n = whole_chars(text, cap - 1);
  std::memcpy(field, text.data(), n);
}

// The item path of a picture stamp, relative to the data folder.
std::string picture_item_path(const store::Stamp& s) {
  char path[96];
  // Year, month and day become folders under 1\jpg\, and the file name joins the time and the
  // serial as eight hex digits; serial 0x1A gives 0000001A.
  std::snprintf(path, sizeof path, "%s%04u\\%02u\\%02u\\%02u_%02u_%02u_%08X.jpg", "1\\jpg\\",
                unsigned{s.year}, unsigned{s.month}, unsigned{s.day}, unsigned{s.hour},
                unsigned{s.minute}, unsigned{s.second}, unsigned{s.serial});
  return path;
}

}  // namespace

// ---- State the desk and the tests read ----

int CaseWidget::caret_offset() const { return impl_ ? impl_->caret : 0; }
// Each reader gives 0 before impl_ exists; undo_position gives -1.
int CaseWidget::caret_line() const { return impl_ ? impl_->caret_line : 0; }
int CaseWidget::caret_column() const { return impl_ ? impl_->caret_column : 0; }
int CaseWidget::text_length() const { return impl_ ? impl_->length : 0; }
int CaseWidget::first_visible_row() const { return impl_ ? impl_->first_row : 0; }
int CaseWidget::total_rows() const { return impl_ ? impl_->total_rows : 0; }
int CaseWidget::line_count() const { return impl_ ? static_cast<int>(impl_->lines.size()) : 0; }
int CaseWidget::undo_count() const { return impl_ ? static_cast<int>(impl_->history.size()) : 0; }
int CaseWidget::undo_position() const { return impl_ ? impl_->history_current : -1; }

int CaseWidget::history_flags() const {
  // Only posts have a history. Snapshot 0 is the state after a full layout, so undo needs a
  // position above 0, and redo needs a snapshot after the current one; with three snapshots at
  // position 1, both flags are set.
  if (record_ == nullptr || impl_ == nullptr || kind_ != store::kCasePost) return 0;
  const int position = impl_->history_current, count = static_cast<int>(impl_->history.size());
  return (position > 0 ? kHistoryUndo : 0) | (position + 1 < count ? kHistoryRedo : 0);
}

bool CaseWidget::caret_visible() const {
  // The caret shows only on the front-most case, with no dialog or rename under way, and only
  // during the on phase of the blink.
  return front_most() && desk::DESK_DIALOG == -1 && desk::DESK_RENAME == 0 &&
         shell::caret_blink_phase() != 0;
}

void CaseWidget::redraw_content_if_needed() {
  if (!text_kind(kind_)) return;
  ensure_images();
  if (focused() && kind_ == store::kCasePost && !impl_->lines.empty()) {
    // The input method's composition window goes to the caret.
    int row = 0;
    for (int i = 0; i < impl_->caret_line && i < static_cast<int>(impl_->lines.size()); ++i) {
      row += impl_->lines[static_cast<size_t>(i)].rows;
    }
    draw::textinputrect(content_x_ + metrics_.char_width * impl_->caret_column,
                        content_y_ + (row - impl_->first_row) * metrics_.line_height,
                        metrics_.char_width, metrics_.line_height);
  }
  int blink = caret_visible() ? 1 : 0;
  // Content is redrawn when it is marked dirty or when the blink phase differs from the one last
  // drawn, so blinking alone repaints the caret.
  if (impl_->content_dirty || blink != drawn_blink_) {
    draw_content(record_, metrics_, skin_, impl_, blink != 0);
    drawn_blink_ = blink;
  }
}

// ---- Layout and the common ending ----

void CaseWidget::layout(int mode) {
  if (record_ == nullptr) return;
  // A full layout rebuilds the view from the record. It drops the selection, reads the caret and
  // scroll back with negatives clamped to 0, and replaces the history with one baseline snapshot
  // so undo cannot go past the loaded text. It clears modified_ because loading is not an edit.
  // Other modes only lay out again.
  if (mode == kLayoutFull) {
    Impl* im = impl_;
    im->lines.clear();
    im->sel_first = im->sel_last = -1;
    selection_state_ = 0;
    layout_request_ = 0;
    im->caret = std::max<int32_t>(0, record_->caret_offset);
    im->caret_line = record_->caret_line;
    im->caret_column = record_->caret_column;
    im->preferred = record_->preferred_column;
    im->first_row = std::max<int32_t>(0, record_->first_row);
    im->thumb_offset = std::max<int32_t>(0, record_->thumb_offset);
    im->thumb_drag = 0;
    layout_content(record_, metrics_, impl_, kLayoutFull);
    im->history.clear();
    im->history_current = -1;
    sync_caret(record_, metrics_, impl_);
    snapshot();
    modified_ = 0;
    return;
  }
  layout_content(record_, metrics_, impl_, mode);
}

void CaseWidget::edit_done() {
  // Layout comes first because caret sync reads the new lines; the snapshot is taken after both,
  // so it holds the settled caret and view.
  layout_content(record_, metrics_, impl_, kLayoutKeep);
  sync_caret(record_, metrics_, impl_);
  build_thumbs();  // only when the thumb height changed
  snapshot();
  set_modified();
}

void CaseWidget::moved() {
  // Caret moves sync the caret and mark the case modified but take no snapshot, so undo steps over
  // edits only.
  sync_caret(record_, metrics_, impl_);
  set_modified();
}

// ---- Undo history ----

void CaseWidget::snapshot() {
  // At kUndoDepth snapshots the oldest is dropped. The new snapshot is appended and becomes
  // current, and it holds the whole record plus the caret and view.
  Impl* im = impl_;
  std::unique_ptr<Snapshot> s;
  if (static_cast<int>(im->history.size()) >= kUndoDepth) {
    s = std::move(im->history.front());  // the oldest goes; its memory is reused
    im->history.pop_front();
  } else {
    s = std::make_unique<Snapshot>();
  }
  s->length = im->length;
  s->caret = im->caret;
  s->caret_line = im->caret_line;
  s->caret_column = im->caret_column;
  s->preferred = im->preferred;
  s->first_row = im->first_row;
  std::memcpy(&s->record, record_, sizeof s->record);
  im->history.push_back(std::move(s));
  im->history_current = static_cast<int>(im->history.size()) - 1;
}

// Brings back the text and items of a snapshot with its view. What other operations own
// (position, size, kind, skin, pin, title, signs, associations, stamps) stays as it is now.
void CaseWidget::restore(int index) {
  Impl* im = impl_;
  // Only text and items are copied back, while the caret and view come from the snapshot. No
  // snapshot is taken here, so undo and redo walk the list without growing it.
  const Snapshot& s = *im->history[static_cast<size_t>(index)];
  im->history_current = index;
  under_desk_lock([&] {
    std::memcpy(record_->text, s.record.text, sizeof record_->text);
    std::memcpy(record_->items, s.record.items, sizeof record_->items);
  });
  im->length = s.length;
  im->caret = s.caret;
  im->caret_line = s.caret_line;
  im->caret_column = s.caret_column;
  im->preferred = s.preferred;
  im->first_row = s.first_row;
  clear_selection();
  set_modified();
  layout_content(record_, metrics_, impl_, kLayoutDrop);
  sync_caret(record_, metrics_, impl_);
  build_thumbs();
}

void CaseWidget::undo() {
  if (record_ == nullptr || kind_ != store::kCasePost) return;
  // Index 0 is the floor: the baseline from the last full layout.
  if (impl_->history_current <= 0) return;
  restore(impl_->history_current - 1);
}

void CaseWidget::redo() {
  if (record_ == nullptr || kind_ != store::kCasePost) return;
  // Redo moves only while a later snapshot exists.
  if (impl_->history_current + 1 >= static_cast<int>(impl_->history.size())) return;
  restore(impl_->history_current + 1);
}

// ---- Text changes ----

void CaseWidget::remove_range(int from, int to) {
  // Both ends are clamped to the text; the move carries the terminator, and the freed tail is
  // zeroed. With length 10 and the range 2 to 5, six bytes move from 5 to 2, and bytes 8 to 10 are
  // cleared.
  from = std::clamp(from, 0, impl_->length);
  to = std::clamp(to, from, impl_->length);
  if (to == from) return;
  under_desk_lock([&] {
    std::memmove(record_->text + from, record_->text + to,
                 static_cast<size_t>(impl_->length - to + 1));
    std::memset(record_->text + impl_->length - (to - from) + 1, 0, static_cast<size_t>(to - from));
  });
  impl_->length -= to - from;
}

void CaseWidget::free_item(int slot) {
  // Slots outside the table are ignored; for a valid slot, the record entry is zeroed and its
  // preview and preview size are dropped.
  if (slot < 0 || slot >= store::kContentItems) return;
  under_desk_lock([&] { std::memset(&record_->items[slot], 0, sizeof record_->items[slot]); });
  drop_image(impl_->previews[slot]);
  impl_->preview_w[slot] = impl_->preview_h[slot] = 0;
}

// Inserts n bytes at `at` (the caller checked the room).
static void insert_bytes(store::CaseRecord* rec, int length, int at, const char* bytes, int n) {
  under_desk_lock([&] {
    // The tail, terminator included, moves n bytes right before the new bytes go in, so length + n
    // must fit in the text field.
    std::memmove(rec->text + at + n, rec->text + at, static_cast<size_t>(length - at + 1));
    std::memcpy(rec->text + at, bytes, static_cast<size_t>(n));
  });
}

void CaseWidget::type_bytes(const char* bytes, int n) {
  // Typing over a complete selection deletes it first; nothing is typed before any layout exists
  // or on an item line.
  if (selection_state_ == 2) delete_selection();
  if (impl_->lines.empty()) return;
  if (impl_->length >= kTypingLimit) {
    // Said, not silent: the count grows with every character the full post turns away.
    say_not_taken(kTypingRefused, ++refused_typing_);
    return;
  }
  if (impl_->lines[static_cast<size_t>(impl_->caret_line)].kind != kLineText) return;
  // An accepted character restarts the refused count, so the next full-post notice starts at 1.
  refused_typing_ = 0;
  insert_bytes(record_, impl_->length, impl_->caret, bytes, n);
  impl_->caret += n;
  impl_->length += n;
  // Clearing preferred makes the next vertical move take the caret's new column.
  impl_->preferred = -1;
  edit_done();
}

void CaseWidget::enter_key() {
  if (impl_->lines.empty()) return;
  const ContentLine& line = impl_->lines[static_cast<size_t>(impl_->caret_line)];
  // On a text line, or when the post is full, Enter is typed like any character, so a full post
  // gives the typing notice. On an item line a newline goes before the item, which opens an empty
  // text line above it.
  if (line.kind == kLineText || impl_->length >= kTypingLimit) {
    type_bytes("\n", 1);
    return;
  }
  clear_selection();
  insert_bytes(record_, impl_->length, line.start, "\n", 1);
  impl_->length += 1;
  impl_->caret = line.start + 1;  // still on the item, one line further down
  edit_done();
}

void CaseWidget::delete_selection() {
  Impl* im = impl_;
  if (im->sel_first < 0 || im->lines.empty()) {
    clear_selection();
    return;
  }
  const int n = static_cast<int>(im->lines.size());
  // The selected lines are clamped into the line list, and the last is never before the first.
  const int a = std::clamp(im->sel_first, 0, n - 1), b = std::clamp(im->sel_last, a, n - 1);
  const ContentLine& first = im->lines[static_cast<size_t>(a)];
  const ContentLine& last = im->lines[static_cast<size_t>(b)];
  int from = first.start, to = last.start + last.bytes;
  // Columns apply only on text lines; a selection edge on an item takes the item's whole marker.
  if (first.kind == kLineText) from += std::clamp(im->sel_first_column, 0, first.bytes);
  if (last.kind == kLineText) {
    int end = std::clamp(im->sel_last_column, 0, std::max(0, last.bytes - 1));
    if (a == b) end = std::max(end, from - first.start);
    // The end column is exclusive except on the line's last byte, its newline, which is then
    // removed too and joins the lines. On a line at 20 holding hello and a newline, columns 1 to 3
    // remove bytes 21 and 22, while columns 1 to 5 remove bytes 21 to 25.
    to = last.start + end + (end == last.bytes - 1 ? 1 : 0);
  }
  // Items inside the range lose their slots before their marker bytes go with the rest.
  for (int i = a; i <= b; ++i) {
    const ContentLine& l = im->lines[static_cast<size_t>(i)];
    if (l.kind != kLineText) free_item(l.slot);
  }
  remove_range(from, to);
  im->caret = from;
  im->preferred = -1;
  clear_selection();
  edit_done();
}

void CaseWidget::backspace() {
  Impl* im = impl_;
  // With nothing before the caret, or no layout yet, there is nothing to delete.
  if (im->caret <= 0 || im->lines.empty()) return;
  const int i = im->caret_line;
  const ContentLine& line = im->lines[static_cast<size_t>(i)];
  const bool at_start = im->caret == line.start;
  if (at_start && i > 0 && im->lines[static_cast<size_t>(i - 1)].kind != kLineText) {
    // The item above goes as one unit with its slot.
    const ContentLine& item = im->lines[static_cast<size_t>(i - 1)];
    int from = item.start, slot = item.slot;
    free_item(slot);
    remove_range(from, from + item.bytes);
    im->caret = from;
  } else if (line.kind != kLineText) {
    if (i == 0) return;
    // On an item below a text line: the last character of that line goes.
    const ContentLine& prev = im->lines[static_cast<size_t>(i - 1)];
    int end = prev.start + prev.bytes;
    // The range stops before the line's newline, so the character ahead of it goes: for ab and a
    // newline the b goes, while a line holding only a newline loses that newline.
    if (end > prev.start && record_->text[end - 1] == '\n' && end - 1 > prev.start) --end;
    int p = prev.start, last = prev.start;
    while (p < end) {
      last = p;
      p += char_bytes(record_->text, p, end);
    }
    remove_range(last, p);
    im->caret = last;
  } else {
    // The character before the caret, found from the start of its line.
    int pos = im->caret;
    // At a line start the owner is the line above, whose last character is its newline, so the two
    // lines join; walking from the owner's start keeps two-byte characters whole.
    int li = at_start ? i - 1 : i;
    const ContentLine& owner = im->lines[static_cast<size_t>(li)];
    int end = owner.start + owner.bytes;
    int p = owner.start, last = owner.start;
    while (p < pos && p < end) {
      last = p;
      p += char_bytes(record_->text, p, end);
    }
    remove_range(last, std::min(p, pos));
    im->caret = last;
  }
  im->preferred = -1;
  edit_done();
}

void CaseWidget::delete_forward() {
  Impl* im = impl_;
  // Nothing happens with the caret at or past the end of the text.
  if (im->caret >= im->length || im->lines.empty()) return;
  const ContentLine& line = im->lines[static_cast<size_t>(im->caret_line)];
  if (line.kind != kLineText) {
    free_item(line.slot);
    remove_range(line.start, line.start + line.bytes);
    im->caret = line.start;
    edit_done();
    return;
  }
  const char* text = record_->text;
  uint32_t kind = 0;
  int bytes = 0;
  // A newline followed by an item's marker removes the item rather than the newline, so Delete at
  // the end of the line above an item takes the item whole.
  if (text[im->caret] == '\n' && im->caret < im->length - kMarkerBytes &&
      im->caret_line + 1 < static_cast<int>(im->lines.size()) &&
      im->lines[static_cast<size_t>(im->caret_line + 1)].kind != kLineText &&
      marker_at(text, im->caret + 1, im->length, &kind, &bytes) >= 0) {
    const ContentLine& item = im->lines[static_cast<size_t>(im->caret_line + 1)];
    free_item(item.slot);
    remove_range(item.start, item.start + item.bytes);
  } else {
    // Otherwise one character goes, which is two bytes for a two-byte character.
    remove_range(im->caret, im->caret + char_bytes(text, im->caret, im->length));
  }
  edit_done();
}

// ---- Caret moves ----

void CaseWidget::move_left() {
  // On an item the caret goes to the byte before it, at the end of the line above. At the start of
  // a text line under an item it goes to the item's start; otherwise it steps back one character,
  // found from the line start. key() follows with moved(), whose sync_caret brings the rest of the
  // caret state into line.
  Impl* im = impl_;
  if (im->caret <= 0 || im->lines.empty()) return;
  im->preferred = -1;
  const int i = im->caret_line;
  const ContentLine& line = im->lines[static_cast<size_t>(i)];
  if (line.kind != kLineText) {
    im->caret = line.start - 1;
  } else if (im->caret == line.start && i > 0 &&
             im->lines[static_cast<size_t>(i - 1)].kind != kLineText) {
    im->caret = im->lines[static_cast<size_t>(i - 1)].start;
  } else {
    int li = im->caret == line.start ? i - 1 : i;
    const ContentLine& owner = im->lines[static_cast<size_t>(std::max(li, 0))];
    int end = owner.start + owner.bytes, p = owner.start, last = owner.start;
    while (p < im->caret && p < end) {
      last = p;
      p += char_bytes(record_->text, p, end);
    }
    im->caret = last;
  }
}

void CaseWidget::move_right() {
  Impl* im = impl_;
  // The caret stops kClosingNewlines bytes short of the end, so it never enters the closing
  // newlines.
  if (im->caret >= im->length - kClosingNewlines || im->lines.empty()) return;
  im->preferred = -1;
  const int i = im->caret_line;
  const ContentLine& line = im->lines[static_cast<size_t>(i)];
  // An item is passed whole, a newline above an item leads onto the item's start, and any other
  // step is one character bounded by the line's end.
  if (line.kind != kLineText) {
    im->caret = line.start + line.bytes;
  } else if (record_->text[im->caret] == '\n' && i + 1 < static_cast<int>(im->lines.size()) &&
             im->lines[static_cast<size_t>(i + 1)].kind != kLineText) {
    im->caret += 1;
  } else {
    im->caret += char_bytes(record_->text, im->caret, line.start + line.bytes);
  }
}

void CaseWidget::move_vertical(int dir) {
  Impl* im = impl_;
  const int n = static_cast<int>(im->lines.size());
  const int i = im->caret_line;
  if (dir > 0 && i >= n - kClosingNewlines) return;
  if (dir < 0 && i <= 0) return;
  // preferred holds the column from the first vertical move in a run, so crossing a short line
  // does not lose it; edits and horizontal moves reset it to -1.
  if (im->preferred == -1) im->preferred = im->caret_column;
  const ContentLine& target = im->lines[static_cast<size_t>(i + dir)];
  im->caret = target.start;
  if (target.kind == kLineText) {
    // The column is capped at the target's newline and rounded down to a character start. With
    // preferred 10, on a line holding abc and a newline, the caret lands on the newline; column 2,
    // on a line of a followed by two-byte characters, lands at 1.
    int col = std::min(im->preferred, std::max(0, target.bytes - 1));
    int end = target.start + target.bytes, p = target.start;
    while (p < target.start + col) {
      int step = char_bytes(record_->text, p, end);
      if (p + step > target.start + col) break;
      p += step;
    }
    im->caret = p;
  }
  im->caret_line = i + dir;
  // On an item line the caret sits at the item's start, with column 0.
  im->caret_column = im->caret - target.start;
}

void CaseWidget::page(int dir) {
  Impl* im = impl_;
  // At most one screen of rows is moved, and a move that changes nothing ends the page at the
  // text's edge.
  const int rows = std::max(1, metrics_.rows);
  for (int k = 0; k < rows; ++k) {
    int before = im->caret_line;
    move_vertical(dir);
    if (im->caret_line == before) break;
    if (dir > 0) {
      // Going down, the page also ends when the caret is a whole number of screens below
      // first_line.
      int d = im->caret_line - im->first_line;
      if (d != 0 && d % rows == 0) break;
    }
  }
}

void CaseWidget::move_home(bool ctrl) {
  Impl* im = impl_;
  // Ctrl goes to the first line first; on an item line the caret stays at the item's start.
  if (ctrl) {
    while (im->caret_line > 0) move_vertical(-1);
  }
  const ContentLine& line = im->lines[static_cast<size_t>(im->caret_line)];
  if (line.kind == kLineText) {
    im->caret = line.start;
    im->preferred = 0;
  }
}

void CaseWidget::move_end(bool ctrl) {
  Impl* im = impl_;
  if (ctrl) {
    // kMaxLines - 2 moves bound the walk to the last line, and it ends sooner once a move changes
    // nothing.
    for (int k = 0; k < kMaxLines - 2; ++k) {
      int before = im->caret_line;
      move_vertical(1);
      if (im->caret_line == before) break;
    }
  }
  const ContentLine& line = im->lines[static_cast<size_t>(im->caret_line)];
  if (line.kind == kLineText) {
    int p = line.start + line.bytes;
    unsigned char last = static_cast<unsigned char>(record_->text[p - 1]);
    // When the line's last byte is from 0x01 to 0x7F, such as its newline, the caret stays before
    // that byte.
    if (last >= 0x01 && last <= 0x7F) --p;
    im->caret = p;
    im->preferred = 30;
  }
}

// ---- Keys ----

void CaseWidget::key(int code) {
  if (record_ == nullptr) return;
  // Escape only clears the clipboard, through the desk hook, for every kind of case.
  if (code == kKeyEscape) {
    if (g_case_desk.clear_clipboard != nullptr) g_case_desk.clear_clipboard();
    return;
  }
  // Photos and maps take only copying and zoom, by kWheelNotch per key.
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    switch (code) {
      case kKeyCtrlC: copy_picture(); break;
      case '+':
      case '=': zoom_step(kWheelNotch); break;
      case '-':
      case '_': zoom_step(-kWheelNotch); break;
      default: break;  // Ctrl+Y / Ctrl+Z and the rest do nothing here
    }
    return;
  }
  if (impl_->lines.empty()) return;
  const bool ctrl = draw::keyctrl();  // as it was when this key was sent
  switch (code) {
    case kKeyCtrlY: redo(); return;
    case kKeyCtrlZ: undo(); return;
    case kKeyCtrlA: select_all(); return;
    case kKeyEnter: enter_key(); return;
    case kKeyBackspace:
      if (selection_state_ == 2)
        delete_selection();
      else
        backspace();
      return;
    case kKeyDelete:
      if (selection_state_ == 2)
        delete_selection();
      else
        delete_forward();
      return;
    case kKeyCtrlC: copy_selection(); return;
    case kKeyCtrlV: paste(); return;
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyHome:
    case kKeyEnd:
      // Any caret move drops the selection first; moved() then syncs the caret and marks the case
      // modified.
      clear_selection();
      switch (code) {
        case kKeyLeft: move_left(); break;
        case kKeyRight: move_right(); break;
        case kKeyUp: move_vertical(-1); break;
        case kKeyDown: move_vertical(1); break;
        case kKeyPageUp: page(-1); break;
        case kKeyPageDown: page(1); break;
        case kKeyHome: move_home(ctrl); break;
        default: move_end(ctrl); break;
      }
      moved();
      return;
    default: break;
  }
  // Codes 32 to 127 go in as single bytes.
  if (code >= 32 && code <= 127) {
    char c = static_cast<char>(code);
    type_bytes(&c, 1);
  } else if (code == kKeyMiddleDot) {
    type_bytes(kMiddleDot, 2);
  } else if (code >= kKeyWideFirst && code <= 0xFFFF && (code < 0xD800 || code > 0xDFFF)) {
    std::u16string unit(1, static_cast<char16_t>(code));
    std::string gbk = platform::utf16_to_gbk(unit);
    // A character without a two-byte form becomes the full-width question mark.
    if (gbk.size() != 2 || static_cast<unsigned char>(gbk[0]) < 0x81) gbk = "\xA3\xBF";
    type_bytes(gbk.data(), 2);
  }
}

// ---- Pointer: caret and selection ----

void CaseWidget::place_caret(int px, int py) {
  // The row under the pointer picks the line, and a point below the last line takes the last line.
  // On an item the caret does not move; the content is only marked for redraw.
  if (record_ == nullptr || !text_kind(kind_) || impl_->lines.empty()) return;
  Impl* im = impl_;
  const int lh = std::max(1, metrics_.line_height);
  int i = line_at_row(im, (py - content_y_) / lh);
  if (i < 0) i = static_cast<int>(im->lines.size()) - 1;
  const ContentLine& line = im->lines[static_cast<size_t>(i)];
  if (line.kind != kLineText) {
    im->content_dirty = true;
    return;
  }
  int col = std::max(0, (px - content_x_) / std::max(1, metrics_.char_width));
  // The column is the pointer's character cell, capped at the line's newline.
  if (col > line.bytes - 1) col = std::max(0, line.bytes - 1);
  int before = im->caret;
  im->caret = line.start + col;
  // caret_line is set to -1 before sync_caret, and the case counts as modified only when the caret
  // actually moved.
  im->caret_line = -1;
  sync_caret(record_, metrics_, impl_);
  if (im->caret != before) set_modified();
}

void CaseWidget::clear_selection() {
  // selection_state_ 0 means no selection; selection_drag sets 1, and select_all and select_range
  // set 2. Only state 2 is deleted by typing, Backspace, Delete and paste. Content is marked dirty
  // only when a selection existed.
  selection_state_ = 0;
  if (impl_ == nullptr) return;
  if (impl_->sel_first >= 0) impl_->content_dirty = true;
  impl_->sel_first = impl_->sel_last = -1;
  impl_->sel_first_column = impl_->sel_last_column = 0;
}

void CaseWidget::select_all() {
  if (record_ == nullptr || impl_->lines.empty()) return;
  const int n = static_cast<int>(impl_->lines.size());
  impl_->sel_first = 0;
  impl_->sel_last = std::max(0, n - 2);
  impl_->sel_first_column = 0;
  impl_->sel_last_column =
      std::max(0, impl_->lines[static_cast<size_t>(impl_->sel_last)].bytes - 1);
  impl_->anchor = 0;
  impl_->current = impl_->lines[static_cast<size_t>(impl_->sel_last)].start;
  selection_state_ = 2;
  impl_->content_dirty = true;
}

void CaseWidget::select_range(int from, int to) {
  // Only a non-empty range inside one text line is taken. The line is the first whose byte span
  // reaches past from, and a range running past that line's end is refused.
  if (record_ == nullptr || !text_kind(kind_) || impl_->lines.empty() || from >= to) return;
  Impl* im = impl_;
  const int n = static_cast<int>(im->lines.size());
  int line = 0;
  while (line + 1 < n && from >= im->lines[static_cast<size_t>(line)].start +
                                     im->lines[static_cast<size_t>(line)].bytes)
    ++line;
  const ContentLine& l = im->lines[static_cast<size_t>(line)];
  if (l.kind != kLineText || from < l.start || to > l.start + l.bytes) return;
  im->caret = from;
  im->caret_line = -1;
  im->preferred = -1;
  sync_caret(record_, metrics_, impl_);
  im->anchor = from;
  im->current = to;
  im->sel_first = im->sel_last = line;
  im->sel_first_column = from - l.start;
  im->sel_last_column = to - l.start;
  selection_state_ = 2;
  im->content_dirty = true;
}

// Marks the lines between the anchor row and the current row.
void CaseWidget::mark_selection() {
  Impl* im = impl_;
  const int n = static_cast<int>(im->lines.size());
  auto line_of_row = [&](int row) {
    int acc = 0;
    for (int i = 0; i < n; ++i) {
      acc += im->lines[static_cast<size_t>(i)].rows;
      if (row < acc) return i;
    }
    return n - 1;
  };
  auto column_on = [&](int line, int offset) {
    const ContentLine& l = im->lines[static_cast<size_t>(line)];
    // An offset before the line gives column 0, while one after it, or any offset on an item,
    // gives the last byte.
    if (l.kind != kLineText || offset < l.start || offset >= l.start + l.bytes) {
      return offset < l.start ? 0 : std::max(0, l.bytes - 1);
    }
    return offset - l.start;
  };
  int la = line_of_row(std::max(0, im->anchor_row));
  int lc = line_of_row(std::max(0, im->current_row));
  int ca = column_on(la, im->anchor), cc = column_on(lc, im->current);
  // Anchor and current are ordered so that a drag upward gives the same range as one downward.
  if (la > lc || (la == lc && ca > cc)) {
    std::swap(la, lc);
    std::swap(ca, cc);
  }
  // A range start inside a two-byte character moves back to its start.
  const ContentLine& f = im->lines[static_cast<size_t>(la)];
  if (f.kind == kLineText) {
    int p = f.start, end = f.start + f.bytes;
    while (p < f.start + ca) {
      int step = char_bytes(record_->text, p, end);
      if (p + step > f.start + ca) break;
      p += step;
    }
    ca = p - f.start;
  }
  im->sel_first = la;
  im->sel_last = lc;
  im->sel_first_column = ca;
  im->sel_last_column = cc;
  im->content_dirty = true;
}

void CaseWidget::selection_drag(int px, int py, bool ctrl) {
  Impl* im = impl_;
  const int lh = std::max(1, metrics_.line_height);
  // The row counts from the top of the text, with first_row added, so the anchor stays put while
  // the view scrolls.
  const int row = std::max(0, (py - content_y_) / lh) + im->first_row;
  if (selection_state_ == 0) {
    selection_state_ = 1;
    im->anchor = im->caret;
    im->anchor_column = im->caret_column;
    im->anchor_row = row;
    // Holding Ctrl when a drag starts also scrolls: each later move scrolls by how far the pointer
    // went up, in thumb pixels.
    if (ctrl) {
      ctrl_scroll_ = true;
      last_drag_y_ = py;
      thumb_drag_begin();
    }
  } else if (ctrl_scroll_) {
    thumb_drag_by(last_drag_y_ - py);
    last_drag_y_ = py;
  }
  // The caret follows the pointer before it becomes the current point, so the selection
  // never lags a frame behind the pointer.
  place_caret(px, py);
  im->current = im->caret;
  im->current_column = im->caret_column;
  im->current_row = row;
  mark_selection();
}

// ---- Copy and paste ----

void CaseWidget::copy_selection() {
  if (record_ == nullptr || !text_kind(kind_)) return;
  Impl* im = impl_;
  std::string out;
  const int n = static_cast<int>(im->lines.size());
  // Text lines are copied as bytes with their own newlines, and an item becomes CRLF plus its
  // path; a text line right after an item starts with another CRLF. Edge columns follow the rule
  // of delete_selection.
  if (im->sel_first >= 0 && n > 0) {
    bool after_item = false;
    const int a = std::clamp(im->sel_first, 0, n - 1), b = std::clamp(im->sel_last, a, n - 1);
    // Lines stop being added once kCopyLimit is reached, and the result is cut back to whole
    // characters within it; an empty selection puts an empty string.
    for (int i = a; i <= b && out.size() < static_cast<size_t>(kCopyLimit); ++i) {
      const ContentLine& l = im->lines[static_cast<size_t>(i)];
      if (l.kind == kLineText) {
        if (after_item) out += "\r\n";
        int from = 0, to = l.bytes;
        if (i == a || i == b) {
          from = i == a ? im->sel_first_column : 0;
          int end = i == b ? im->sel_last_column : l.bytes - 1;
          from = std::clamp(from, 0, l.bytes);
          end = std::clamp(end, from, std::max(from, l.bytes - 1));
          to = end + (end == l.bytes - 1 ? 1 : 0);
        }
        out.append(record_->text + l.start + from, static_cast<size_t>(std::max(0, to - from)));
        after_item = false;
      } else {
        const store::ContentItem& item = record_->items[l.slot];
        out += "\r\n";
        out.append(item.path, store::field_length(item.path, sizeof item.path));
        after_item = true;
      }
    }
  }
  if (out.size() > static_cast<size_t>(kCopyLimit)) out.resize(whole_chars(out, kCopyLimit));
  if (g_content_services.put_text != nullptr) g_content_services.put_text(out.data(), out.size());
}

int CaseWidget::insert_item(uint32_t kind, const char* name, const std::string& path,
                            bool allow_prefix) {
  Impl* im = impl_;
  // The marker must fit under kPasteLimit and a free slot must exist, otherwise the result is -1;
  // the lowest free slot is taken.
  if (im->length + kMarkerBytes > kPasteLimit || im->lines.empty()) return -1;
  int slot = -1;
  for (int i = 0; i < store::kContentItems && slot < 0; ++i)
    if (record_->items[i].kind == kItemFree) slot = i;
  if (slot < 0) return -1;
  const char* tag = kind == kItemImage ? "img" : (kind == kItemFile ? "fle" : "htp");
  const ContentLine& line = im->lines[static_cast<size_t>(im->caret_line)];
  bool prefixed = allow_prefix && line.kind == kLineText && im->caret_column != 0;
  char marker[16];
  // The marker names tag and slot: image slot 3 gives **img:03 and a newline, 9 bytes. In the
  // middle of a text line, a leading newline puts the item on a line of its own; on an item line
  // the marker goes before that item.
  int n = std::snprintf(marker, sizeof marker, "%s**%s:%02u\n", prefixed ? "\n" : "", tag,
                        static_cast<unsigned>(slot));
  int at = line.kind == kLineText ? im->caret : line.start;
  under_desk_lock([&] {
    store::ContentItem& item = record_->items[slot];
    std::memset(&item, 0, sizeof item);
    item.kind = kind;
    copy_field(item.name, sizeof item.name, name);
    copy_field(item.path, sizeof item.path, path);
  });
  insert_bytes(record_, im->length, at, marker, n);
  im->length += n;
  im->caret = at + n;
  im->preferred = -1;
  // Layout and caret sync follow but no snapshot is taken; each caller ends with edit_done when
  // the insert succeeds.
  layout_content(record_, metrics_, impl_, kLayoutKeep);
  sync_caret(record_, metrics_, impl_);
  return slot;
}

void CaseWidget::paste_text(const std::string& text) {
  Impl* im = impl_;
  // The count is capped first by the text field, then by the room under kPasteLimit, and then cut
  // to whole characters; a full post gives 0 and only the notice.
  int n = static_cast<int>(std::min(text.size(), static_cast<size_t>(store::kTextField)));
  if (im->length + n >= kPasteLimit) n = kPasteLimit - im->length;
  n = n <= 0 ? 0 : static_cast<int>(whole_chars(text, static_cast<size_t>(n)));
  // What fits is taken (whole characters only); the rest is named in a notice.
  say_not_taken(kTextNotPasted, chars_from(text, static_cast<size_t>(n)));
  if (n <= 0) return;
  const ContentLine& line = im->lines[static_cast<size_t>(im->caret_line)];
  if (line.kind == kLineText) {
    insert_bytes(record_, im->length, im->caret, text.data(), n);
    im->caret += n;
    im->length += n;
  } else {
    // On an item line the text and a newline go before the item, so the item keeps a line of its
    // own and the caret lands on it.
    std::string with_newline = text.substr(0, static_cast<size_t>(n)) + "\n";
    insert_bytes(record_, im->length, line.start, with_newline.data(), n + 1);
    im->caret = line.start + n + 1;
    im->length += n + 1;
  }
  im->preferred = -1;
  edit_done();
}

void CaseWidget::paste_link(const std::string& url) {
  // The URL is cut to 255 bytes of whole characters. The item starts as waiting, with
  // kWaitingTitle, and the snapshot is taken before the fetch starts.
  std::string path = url.substr(0, whole_chars(url, 255));
  int slot = insert_item(kItemLinkWait, kWaitingTitle, path, true);
  if (slot < 0) {
    say_not_taken(kItemsNotPasted, 1);
    return;
  }
  edit_done();
  start_link_fetch(slot, path);
}

bool CaseWidget::paste_picture_stamp(const store::Stamp& stamp, bool allow_prefix) {
  char name[16];
  // The item name is the stamp serial in eight hex digits; the journal records the new picture
  // only after it has a slot.
  std::snprintf(name, sizeof name, "%08X.jpg", unsigned{stamp.serial});
  int slot = insert_item(kItemImage, name, picture_item_path(stamp), allow_prefix);
  if (slot < 0) return false;
  store::journal_append(store::kOpNew, store::kClassPicture, pos_, nullptr, &stamp);
  return true;
}

void CaseWidget::paste_files(const std::string& list) {
  size_t at = 0;
  bool first = true;
  while (at < list.size()) {
    const size_t from = at;
    // Entries are split on newlines, and empty ones are skipped.
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string path = list.substr(at, end - at);
    at = end + 1;
    if (path.empty()) continue;
    bool free_slot = false;
    for (const auto& item : record_->items) free_slot |= item.kind == kItemFree;
    if (!free_slot || impl_->length + kMarkerBytes > kPasteLimit || impl_->length >= kTypingLimit) {
      // This path and every one after it stay out: the notice counts them.
      int left = 0;
      // Counts the non-empty entries from the refused one to the end: the list a, empty, b, c,
      // refused at b, gives 2.
      for (size_t p = from; p < list.size();) {
        size_t e = list.find('\n', p);
        if (e == std::string::npos) e = list.size();
        left += e > p ? 1 : 0;
        p = e + 1;
      }
      say_not_taken(kItemsNotPasted, left);
      break;
    }
    if (draw::is_picture_name(path.c_str())) {
      // The picture is stored as a JPEG of its own under a new picture number.
      store::Stamp stamp = store::new_stamp(store::kKindPicture);
      stamp.serial = static_cast<uint16_t>(store::next_general_rng() & 0xFFFF);
      draw::PIMAGE img = draw::newimage();
      std::string native = platform::gbk_to_utf8(path);
      // Creating the folders, reading the file by its UTF-8 path and writing a quality-90 JPEG
      // must all succeed. A failure skips this entry without a notice, and the image is released
      // either way.
      bool ok = store::object_folders(stamp) == 0 &&
                draw::getimage(img, native.c_str()) == draw::PICTURE_OK &&
                draw::writeimagejpeg(img, platform::native_path(store::object_path(stamp)).c_str(),
                                     90) == draw::PICTURE_OK;
      draw::dropimage(img);
      if (ok && paste_picture_stamp(stamp, first)) edit_done();
    } else {
      size_t cut = path.find_last_of("\\/");
      // A file's item name is the part after the last slash or backslash, cut to kItemNameMax
      // bytes of whole characters.
      std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
      name.resize(whole_chars(name, kItemNameMax));
      if (insert_item(kItemFile, name.c_str(), path, first) >= 0) edit_done();
    }
    // Only the first entry may get a leading newline.
    first = false;
  }
}

void CaseWidget::paste() {
  if (record_ == nullptr || !text_kind(kind_) || impl_->lines.empty()) return;
  // A complete selection is replaced by whatever is pasted.
  if (selection_state_ == 2) delete_selection();
  if (g_content_services.read_clipboard == nullptr) return;
  ClipboardContent c = g_content_services.read_clipboard();
  if (impl_->length >= kTypingLimit) {
    // A full post takes nothing; the notice says what the paste held.
    if (c.kind == 1)
      paste_text(c.data.substr(0, std::strlen(c.data.c_str())));
    else if (c.kind == 2)
      say_not_taken(kItemsNotPasted, 1);
    else if (c.kind == 15)
      paste_files(c.data);
    return;
  }
  if (c.kind == 1) {
    // The text ends at its first zero byte.
    std::string text = c.data.substr(0, std::strlen(c.data.c_str()));
    if (text.empty()) return;
    // Text of 8 bytes or more that starts with http in any case becomes a link item; OR-ing with
    // 0x20 lowers ASCII capitals.
    if (text.size() >= 8 && (text[0] | 0x20) == 'h' && (text[1] | 0x20) == 't' &&
        (text[2] | 0x20) == 't' && (text[3] | 0x20) == 'p') {
      paste_link(text);
    } else {
      paste_text(text);
    }
  } else if (c.kind == 2) {
    // A clipboard picture gets an item for its own stamp, and a failure counts as one item not
    // pasted.
    if (paste_picture_stamp(c.picture, true))
      edit_done();
    else
      say_not_taken(kItemsNotPasted, 1);
  } else if (c.kind == 15) {
    paste_files(c.data);
  }
}

// ---- Scrolling ----

void CaseWidget::scroll_rows(int delta) {
  // A positive delta scrolls up one row and a negative one down one row; each step moves the thumb
  // by pixels_per_row within 0 to top, the thumb's lowest offset.
  Impl* im = impl_;
  const int top = std::max(0, metrics_.track_height - im->thumb_height);
  const int before = im->first_row;
  if (delta > 0) {
    if (im->first_row >= 1) {
      im->thumb_offset = std::max(0, im->thumb_offset - im->pixels_per_row);
      set_first_row(metrics_, im, im->first_row - 1, false);
    }
  } else if (im->first_row < im->total_rows && im->thumb_offset < top) {
    im->thumb_offset = std::min(top, im->thumb_offset + im->pixels_per_row);
    set_first_row(metrics_, im, im->first_row + 1, false);
  }
  // The thumb snaps to the track's ends at the first and last rows, which absorbs rounding in
  // pixels_per_row.
  if (im->first_row == 0)
    im->thumb_offset = 0;
  else if (im->first_row + 1 >= im->total_rows)
    im->thumb_offset = top;
  // The view is stored and the case marked modified only after a real change.
  if (im->first_row != before) {
    store_view(record_, im);
    set_modified();
  }
}

void CaseWidget::thumb_drag_begin() {
  // Records where the drag starts; thumb_drag_by measures from here.
  impl_->thumb_start = impl_->thumb_offset;
  impl_->thumb_start_row = impl_->first_row;
  impl_->thumb_drag = 0;
}

void CaseWidget::thumb_drag_by(int dy) {
  Impl* im = impl_;
  im->thumb_drag += dy;
  const int ppr = std::max(1, im->pixels_per_row);
  const int top = std::max(0, metrics_.track_height - im->thumb_height);
  // The thumb moves in whole rows: with 4 pixels per row, a drag of 10 moves 2 rows and 8 pixels.
  // Reaching the bottom shows the last screen, and reaching the top shows row 0.
  int thumb = im->thumb_start + ppr * (im->thumb_drag / ppr);
  int row = im->thumb_drag / ppr + im->thumb_start_row;
  if (thumb >= top) row = std::max(0, im->total_rows - std::max(1, metrics_.rows));
  thumb = std::clamp(thumb, 0, top);
  if (thumb == 0) row = 0;
  set_first_row(metrics_, im, row, false);
  im->thumb_offset = thumb;
  store_view(record_, im);
  set_modified();
}

}  // namespace wf::cases
