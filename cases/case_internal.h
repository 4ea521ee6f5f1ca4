// What the widget's source files share: its images, its display lines and the helpers that
// take the desk data lock around record changes. Not for use outside cases/.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cases/case_items.h"
#include "cases/case_widget.h"
#include "draw/graphics.h"
#include "state/globals.h"

namespace wf::cases {

// The display line kind of text (the item kinds are in case_items.h).
constexpr uint32_t kLineText = 0x1000;
constexpr int kMaxLines = 1000;
constexpr int kMarkerBytes = 9;  // "**img:07\n"
constexpr int kClosingNewlines = 3;
constexpr int kTypingLimit = 3980;  // typing, Enter and pasting need a shorter text
constexpr int kPasteLimit = 3977;   // pasted text fills up to here; an item needs L + 9 <= it
constexpr int kUndoDepth = 100;
constexpr int kCopyLimit = 12288;
constexpr int kItemNameMax = 29;  // file names and link titles keep at most 29 bytes
constexpr int kWaitingNameLength = 11;
constexpr char kWaitingTitle[] = "等待标题...";
// "图片无效" in GBK, 8 bytes: replaces "**img:NN" of a lost picture.
constexpr char kInvalidPicture[] = "\xCD\xBC\xC6\xAC\xCE\xDE\xD0\xA7";
static_assert(sizeof(kInvalidPicture) == 9);

// One display line of a post's content.
struct ContentLine {
  uint32_t kind = kLineText;  // kLineText or an item kind
  int start = 0;              // byte offset in the text
  int bytes = 0;              // bytes of the text it covers (text: closing newline included;
                              // items: the whole marker)
  int length = 0;             // the shown length: text bytes, or the item name's length
  int height = 0;             // pixels
  int rows = 1;
  int slot = -1;             // item lines: the item slot 0..29
  int pic_w = 0, pic_h = 0;  // picture lines: the display size of the preview
};

// One undo snapshot: the view and the whole record.
struct Snapshot {
  int length = 0, caret = 0, caret_line = 0, caret_column = 0, preferred = -1, first_row = 0;
  store::CaseRecord record;
};

struct LinkFetch;

struct CaseWidget::Impl {
  draw::PIMAGE background = nullptr;  // w x h: body, title bar, outline
  draw::PIMAGE title_bar = nullptr;   // 232 x 30, drawn when the skin picture is missing
  draw::PIMAGE track = nullptr;       // 10 x (h - 53)
  draw::PIMAGE thumbs[3] = {};        // normal, hovered, pressed
  draw::PIMAGE content = nullptr;     // content width x content height
  draw::PIMAGE picture = nullptr;     // photo: framed picture; map: plain picture
  draw::PIMAGE caption = nullptr;     // black caption strip
  draw::PIMAGE shadow_h = nullptr;    // W x 3
  draw::PIMAGE shadow_v = nullptr;    // 3 x H
  // A post drawn opaque: background, title and content in one image, copied with one plain
  // copy per frame; rebuilt when one of them changes.
  draw::PIMAGE composed = nullptr;
  bool composed_dirty = true;
  char composed_title[store::kNameField] = {};

  // Display lines and scrolling.
  std::vector<ContentLine> lines;
  int length = 0;  // text length (closing newlines included)
  int total_rows = 0;
  int first_row = 0;   // first visible row
  int first_line = 0;  // first visible line, and the rows of it above the view
  int row_offset = 0;
  int last_line = 0;  // last drawn line
  int thumb_height = 0;
  int pixels_per_row = 0;
  int thumb_offset = 0;
  int thumb_drag = 0;  // accumulated thumb movement
  int thumb_start = 0, thumb_start_row = 0;
  bool content_dirty = true;

  // Picture previews per item slot.
  draw::PIMAGE previews[store::kContentItems] = {};
  int preview_w[store::kContentItems] = {};
  int preview_h[store::kContentItems] = {};

  // Caret.
  int caret = 0;  // byte offset in the text
  int caret_line = 0;
  int caret_column = 0;
  int preferred = -1;  // column kept by vertical moves, -1 none

  // Selection: anchor and current point (offset, column, row); first and last selected
  // line; the column range on the first and on the last selected line.
  int anchor = 0, anchor_column = 0, anchor_row = 0;
  int current = 0, current_column = 0, current_row = 0;
  int sel_first = -1, sel_last = -1;
  int sel_first_column = 0, sel_last_column = 0;

  // Undo history: snapshots from the oldest kept to the newest, the current one's index.
  std::deque<std::unique_ptr<Snapshot>> history;
  int history_current = -1;

  // Link-title fetches started by this widget (cut loose when the widget goes).
  std::vector<std::shared_ptr<LinkFetch>> fetches;

  // Resolved association lists (up, lateral, down, as in the record): the entry count they
  // were resolved for and the target slot of each entry (-1: not among the loaded cases).
  struct Links {
    int count = -1;
    int16_t slot[store::kAssociations] = {};
  };
  Links links[3];
};

inline void drop_image(draw::PIMAGE& image) {
  draw::dropimage(image);
  image = nullptr;
}

// Runs f while holding the desk data lock (record writes that other threads read).
template <class F>
void under_desk_lock(F&& f) {
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
  f();
}

// Content layout and drawing of posts and titles (case_content.cpp).
void layout_content(store::CaseRecord* rec, const CaseMetrics& m, CaseWidget::Impl* impl,
                    int mode = kLayoutKeep);
void draw_content(const store::CaseRecord* rec, const CaseMetrics& m, int skin,
                  CaseWidget::Impl* impl, bool caret_shown = false);
// The item slot of the picture line at content row `row` (counted from the first visible
// row), or -1.
int picture_slot_at_row(const store::CaseRecord* rec, const CaseWidget::Impl* impl, int row);
// The line that holds content row `row` (counted from the first visible row), or -1.
int line_at_row(const CaseWidget::Impl* impl, int row);
// Drops every cached preview.
void drop_previews(CaseWidget::Impl* impl);
// Recomputes caret line and column from the caret offset, scrolls the caret into view and
// copies the view state into the record.
void sync_caret(store::CaseRecord* rec, const CaseMetrics& m, CaseWidget::Impl* impl);
// Sets the first visible row (clamped) and derives first line, row offset and thumb offset.
void set_first_row(const CaseMetrics& m, CaseWidget::Impl* impl, int row, bool move_thumb);
// Copies the view state into the record (under the desk data lock).
void store_view(store::CaseRecord* rec, const CaseWidget::Impl* impl);

// Link-title fetches (case_fetch.cpp): cuts the widget's fetches loose (they then write
// nothing); called under the desk data lock when the widget goes.
void abandon_fetches(CaseWidget::Impl* impl);

}  // namespace wf::cases
