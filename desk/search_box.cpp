// The search box (see search_box.h): the entry and its keys, the result rows, the index
// kept fresh while the box is open, and the jump to a result, which may wait for the
// whiteboard it switched to to finish loading.
#include "desk/search_box.h"

#include <algorithm>
#include <cstring>

#include "cases/case_items.h"
#include "cases/case_widget.h"
#include "desk/board.h"
#include "desk/desk.h"
#include "desk/frame_switch.h"
#include "draw/graphics.h"
#include "platform/clock.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/datastore.h"

namespace wf::desk {

namespace {

constexpr draw::color_t kBoxColour = ui::kPanelFill;
constexpr draw::color_t kEntryColour = ui::kPanelEntry;
constexpr draw::color_t kRowHover = ui::kPanelHover;
constexpr draw::color_t kAccent = ui::kPanelAccent;
constexpr draw::color_t kTextColour = ui::kPanelText;
constexpr draw::color_t kDimText = 0x9A96A3;
constexpr draw::color_t kMarkColour = 0x9CC9F5;
constexpr draw::color_t kMarkText = 0x161418;
constexpr char kEntryFont[] = "宋体";
constexpr int kEntryFontHeight = 14;
constexpr char kRowFont[] = "微软雅黑";
constexpr int kRowFontHeight = -13;
constexpr int kInset = 12;
constexpr int kBoxTopGap = 6;      // under the top bar
constexpr int kWindowMargin = 24;  // a case brought into the window keeps this much room
constexpr int kLineContext = 24;   // bytes shown before the match of a long line
constexpr int kNoticeMs = 4000;

constexpr char kPrompt[] = "搜索所有白板（多个词用空格隔开）";
constexpr char kNoResults[] = "没有找到";
constexpr char kCaseGone[] = "这个 case 已不在原来的白板上";
constexpr char kUntitled[] = "（无标题）";

// A line cut to start near its first mark and to fit `room` bytes, whole characters only;
// the marks move with it. Leading "…" shows that the start was cut.
std::string fit_line(const search::ResultLine& row, int room, std::vector<search::Span>* marks) {
  const std::string& s = row.line;
  int start = 0;
  // The line is only cut when its first mark starts more than kLineContext bytes in and the line
  // is longer than room. For example, with the first mark at byte 40, want is 16; over 3-byte
  // characters the loop visits 0, 3, ..., 15, so start ends at 15.
  if (!row.marks.empty() && row.marks[0].from > kLineContext && static_cast<int>(s.size()) > room) {
    // The last character start at or before mark - context.
    const int want = row.marks[0].from - kLineContext;
    for (int at = 0; at <= want;) {
      start = at;
      at += search::char_bytes(s, static_cast<size_t>(at));
    }
  }
  std::string_view rest = std::string_view(s).substr(static_cast<size_t>(start));
  // keep is the byte count of rest that fits room without splitting a character.
  const int keep = ui::cut_at_char(rest, room);
  std::string out = start > 0 ? "…" : "";
  // Every mark moves by the ellipsis length minus the bytes that were cut.
  const int shift = static_cast<int>(out.size()) - start;
  out.append(rest.substr(0, static_cast<size_t>(keep)));
  marks->clear();
  for (const search::Span& m : row.marks) {
    const int from = m.from + shift, to = std::min(m.to + shift, static_cast<int>(out.size()));
    // Marks that began before the cut are dropped, ends are clamped to the output, and a mark left
    // empty is dropped.
    if (m.from >= start && from < to) marks->push_back({from, to});
  }
  // Sorted by start so draw() can lay the line out left to right in one pass.
  std::sort(marks->begin(), marks->end(),
            [](const search::Span& a, const search::Span& b) { return a.from < b.from; });
  return out;
}

// An empty string measures 0 without calling textwidthof.
int text_width(const std::string& s) { return s.empty() ? 0 : draw::textwidthof(s.c_str()); }

void fill(int l, int t, int r, int b, draw::color_t colour) {
  draw::fillcolor(colour);
  draw::fillrect(l, t, r, b);
}

}  // namespace

ui::Box SearchBox::box() const {
  // The width is kWidth at most and otherwise the window less both insets, but never under 200. A
  // 300-pixel window gives 276 unless kWidth is smaller, and left is 12.
  const int w = std::min(kWidth, std::max(200, int(DESK_WIDTH) - 2 * kInset));
  const int left = (int(DESK_WIDTH) - w) / 2;
  const int top = top_bar_height() + kBoxTopGap;
  // At least one row's height is kept even with no hits, so the footer keeps its place below the
  // entry.
  const int shown = std::clamp(static_cast<int>(hits.size()), 1, kRows);
  return ui::Box::at(left, top, w, kEntryHeight + shown * kRowHeight + kFooterHeight);
}

// row is a position on screen; the hit it shows is first_row + row.
ui::Box SearchBox::row_box(int row) const {
  const ui::Box b = box();
  const int top = b.top + kEntryHeight + row * kRowHeight;
  return ui::Box{b.left, top, b.right, top + kRowHeight};
}

void SearchBox::open() {
  // Entry, hits and scroll are reset only when the box was closed, so reopening it keeps the text.
  // Existing text is then all selected, so typing replaces it.
  if (!open_) {
    entry.reset(ui::kEntryCapacity);
    hits.clear();
    chosen = first_row = 0;
    query_ = {};
  }
  open_ = true;
  entry.select = entry.empty() ? ui::kSelectNone : ui::kSelectAll;
  index.rebuild();
  built_at_ = platform::tick_ms();
  run_query();
  shell::request_redraw();
}

void SearchBox::close() {
  open_ = false;
  // Releases the results' memory as well, not just their contents.
  index.clear();  // nothing of the notes is kept while the box is closed
  hits.clear();
  hits.shrink_to_fit();
  shell::request_redraw();
}

void SearchBox::refresh_if_stale() {
  // The index is rebuilt, and the query rerun, only once kRefreshMs have passed since the last
  // build.
  if (platform::tick_ms() - built_at_ < kRefreshMs) return;
  index.rebuild();
  built_at_ = platform::tick_ms();
  run_query();
}

void SearchBox::run_query() {
  query_ = search::parse_query(std::string_view(entry.text(), size_t(entry.length())));
  const int before = chosen;
  hits = index.search(query_);
  // The chosen row survives a rerun but is clamped into the new results: chosen 7 with 3 hits
  // becomes 2, and with no hits it becomes 0.
  chosen = std::clamp(before, 0, std::max(0, static_cast<int>(hits.size()) - 1));
  keep_chosen_shown();
  shell::request_redraw();
}

// Scrolls by the least amount that brings chosen into view, then clamps first_row so the list
// never scrolls past its last full page.
void SearchBox::keep_chosen_shown() {
  if (chosen < first_row) first_row = chosen;
  if (chosen >= first_row + kRows) first_row = chosen - kRows + 1;
  first_row = std::clamp(first_row, 0, std::max(0, static_cast<int>(hits.size()) - kRows));
}

void SearchBox::key(int code) {
  const int n = static_cast<int>(hits.size());
  switch (code) {
    // Arrow and page keys move the choice without reaching the entry; the branches that return
    // skip keep_chosen_shown() because run_query() already calls it.
    case kKeyUp: chosen = std::max(0, chosen - 1); break;
    case kKeyDown: chosen = std::min(std::max(0, n - 1), chosen + 1); break;
    case kKeyPageUp: chosen = std::max(0, chosen - kRows); break;
    case kKeyPageDown: chosen = std::min(std::max(0, n - 1), chosen + kRows); break;
    default: {
      ui::EntryRules rules;
      switch (entry.key(code, rules)) {
        case ui::EntryKey::Enter: choose(chosen); return;
        case ui::EntryKey::Esc: close(); return;
        case ui::EntryKey::Edited:
          // An edit puts the choice back at the top before the query reruns, since the old
          // position belongs to the old results.
          chosen = 0;
          first_row = 0;
          run_query();
          return;
        default: break;
      }
    }
  }
  keep_chosen_shown();
  shell::request_redraw();
}

void SearchBox::update(bool left_held, int x, int y, bool released) {
  const ui::Pointer p{x, y, left_held, released};
  const ui::Box b = box();
  // Any release outside the box closes it, whatever else it would have hit.
  if (released && !b.contains(x, y)) {
    close();
    return;
  }
  // shown is zero or less when there are fewer hits than first_row, and then no row answers.
  const int shown = std::min(kRows, static_cast<int>(hits.size()) - first_row);
  for (int r = 0; r < shown; ++r) {
    const ui::ButtonResult br = ui::button(row_box(r), p);
    if (br.clicked) {
      choose(first_row + r);
      return;
    }
    // Hovering a row makes it the chosen one, so hover and keyboard share a single highlight.
    if (br.state != ui::kNormal && chosen != first_row + r) {
      chosen = first_row + r;
      shell::request_redraw();
    }
  }
  // This release is already known to lie inside the box; in the entry band it places the caret,
  // measured in the entry font.
  if (released && y < b.top + kEntryHeight) {
    draw::choosefont(kEntryFontHeight, 0, kEntryFont);
    entry.place_caret(x - (b.left + kInset), std::max(1, draw::textwidthof("a")));
    entry.select = ui::kSelectNone;
  }
}

void SearchBox::wheel(int delta) {
  const int n = static_cast<int>(hits.size());
  // A positive delta scrolls up by one row; chosen is then pulled into the visible rows and onto
  // an existing hit.
  first_row = std::clamp(first_row + (delta > 0 ? -1 : 1), 0, std::max(0, n - kRows));
  chosen = std::clamp(chosen, first_row, std::max(first_row, first_row + kRows - 1));
  chosen = std::min(chosen, std::max(0, n - 1));
  shell::request_redraw();
}

void SearchBox::choose(int i) {
  // Ignored for a row outside the results and for an empty query, which has no first word to
  // select.
  if (i < 0 || i >= static_cast<int>(hits.size()) || query_.empty()) return;
  Pending p;
  p.active = true;
  // The target is resolved before close(), because close() clears the index.
  p.target = index.target(hits[static_cast<size_t>(i)]);
  p.hit = hits[static_cast<size_t>(i)];
  p.word = query_.words[0];
  close();
  // A negative dir means the index had no location for the hit. Cases are autosaved before any
  // switch; started is set when the target board is already shown, so no switch is needed.
  if (p.target.dir < 0) return;
  autosave_cases();
  p.started = p.target.dir == current_dir() && p.target.frame == current_frame();
  pending_ = p;
  // Run once at once, so a jump on the board already shown can finish inside this call.
  tick();
}

void SearchBox::tick() {
  if (open_) refresh_if_stale();
  if (!pending_.active) return;
  Desk* d = live_desk();
  if (d == nullptr) {
    pending_ = {};
    return;
  }
  // Nothing moves until the desk is idle, no frame switch is running and loading progress has
  // reached 100.
  const bool settled = d->busy == 0 && !g_frame_switch.running && shell::progress() >= 100.0f;
  if (!settled) return;
  const search::Target& t = pending_.target;
  if (!pending_.started) {
    if (store::frame_record(t.dir, t.frame) == nullptr) {
      pending_ = {};
      return;
    }
    pending_.started = true;
    // Progress is set to 0 so that later ticks wait until the switch has finished loading.
    shell::set_progress(0.0f);
    start_frame_switch(*d, t.frame, t.dir);
    return;
  }
  // If the switch ended on some other board, the jump is dropped.
  if (current_dir() == t.dir && current_frame() == t.frame)
    finish_jump();
  else
    pending_ = {};
}

void SearchBox::finish_jump() {
  const Pending p = pending_;
  // Cleared first, so every return below leaves no jump pending.
  pending_ = {};
  if (p.target.kase < 0) return;  // a whiteboard's name: showing it is all
  int slot = -1;
  {
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    const int n = store::case_count(p.target.dir, p.target.frame);
    // The case is found by its stamp under the data lock, because its slot may have changed since
    // the index was built.
    for (int k = 0; k < n && slot < 0; ++k) {
      const store::CaseRecord* r = store::case_record(p.target.dir, p.target.frame, k);
      if (r && std::memcmp(&r->own, &p.target.own, sizeof r->own) == 0) slot = k;
    }
  }
  BOARD_STATE& b = current_board();
  cases::CaseWidget* w = (slot >= 0 && slot < kBoardSlots) ? b.widgets[slot] : nullptr;
  if (w == nullptr) {
    set_notice_for(kCaseGone, kNoticeMs);
    return;
  }
  bring_to_front(slot);
  b.focus = kFocusFront;
  DESK_PICK = HIT_CASE + slot;
  // Into the window: centred on the axis where it does not fit as it stands, its top-left
  // corner kept in when it is larger than the window.
  const int left = kWindowMargin, right = int(DESK_WIDTH) - kWindowMargin;
  const int top = top_bar_height() + kWindowMargin, bottom = status_bar_top() - kWindowMargin;
  // An example with a 1000-pixel window, lo 24 and hi 976: a widget at x 900 that is 200 wide is
  // centred, giving 500 - 1000 = -500; one 1000 wide, more than the 952 available, gets 24 - x,
  // which puts its left edge at the margin.
  auto shift = [](int at, int size, int lo, int hi) {
    if (at >= lo && at + size <= hi) return 0;
    if (size > hi - lo) return lo - at;
    return (lo + hi) / 2 - (at + size / 2);
  };
  const int dx = shift(w->x(), w->shown_width(), left, right);
  const int dy = shift(w->y(), w->shown_height(), top, bottom);
  if (dx != 0 || dy != 0) pan_board(dx, dy);
  // Only matches in case text select words; a title or name match only brings the case forward.
  if (p.hit.field != search::Field::Text) return;
  // The match as the text stands now (the index may be a moment older than the case).
  const store::CaseRecord* r = w->record();
  const std::string text =
      search::folded(std::string_view(r->text, static_cast<size_t>(cases::content_length(r))));
  // The indexed offset is checked against the text as it stands now; if the word is not there, it
  // is searched for again, and -1 selects nothing.
  int at = p.hit.offset;
  if (text.compare(static_cast<size_t>(std::min<int>(at, int(text.size()))), p.word.size(),
                   p.word) != 0)
    at = search::find_word(text, p.word);
  if (at >= 0) w->select_range(at, at + static_cast<int>(p.word.size()));
  shell::request_redraw();
}

void SearchBox::draw() {
  if (!open_) return;
  const ui::Box b = box();
  // A one-pixel accent border drawn around the box fill.
  fill(b.left - 1, b.top - 1, b.right + 1, b.bottom + 1, kAccent);
  fill(b.left, b.top, b.right, b.bottom, kBoxColour);
  // The entry.
  fill(b.left + 4, b.top + 4, b.right - 4, b.top + kEntryHeight - 4, kEntryColour);
  draw::choosefont(kEntryFontHeight, 0, kEntryFont);
  const int tx = b.left + kInset, ty = b.top + (kEntryHeight - kEntryFontHeight) / 2;
  if (entry.empty()) {
    draw::linecolor(kDimText);
    draw::drawtext(tx, ty, kPrompt);
  } else {
    if (entry.select == ui::kSelectAll) {
      fill(tx, ty, tx + draw::textwidthof(entry.text()), ty + kEntryFontHeight + 1, kMarkColour);
      draw::linecolor(kMarkText);
    } else {
      draw::linecolor(kTextColour);
    }
    draw::drawtext(tx, ty, entry.text());
  }
  if (shell::caret_blink_phase() != 0) {
    const std::string before(entry.text(), size_t(entry.caret()));
    const int cx = tx + text_width(before);
    draw::linecolor(kTextColour);
    draw::drawline(cx, ty, cx, ty + kEntryFontHeight + 1);
  }
  // The rows.
  draw::choosefont(kRowFontHeight, 0, kRowFont);
  const int shown = std::min(kRows, static_cast<int>(hits.size()) - first_row);
  // Assumes about 7 pixels per byte.
  const int room = (b.right - b.left - 2 * kInset) / 7;  // bytes that fit a row, roughly
  for (int r = 0; r < shown; ++r) {
    const int i = first_row + r;
    const ui::Box rb = row_box(r);
    if (i == chosen) {
      fill(rb.left + 4, rb.top + 2, rb.right - 4, rb.bottom - 2, kRowHover);
      fill(rb.left + 4, rb.top + 10, rb.left + 7, rb.bottom - 10, kAccent);
    }
    search::ResultLine row;
    // A hit that describe() cannot resolve leaves its row blank, though the chosen highlight is
    // still drawn.
    if (!index.describe(hits[static_cast<size_t>(i)], query_, &row)) continue;
    std::string where = row.board;
    if (hits[static_cast<size_t>(i)].field != search::Field::BoardName)
      where += " · " + (row.title.empty() ? std::string(kUntitled) : row.title);
    else
      where += " (白板)";
    draw::linecolor(kDimText);
    draw::drawtext(rb.left + kInset, rb.top + 5, where.c_str());
    std::vector<search::Span> marks;
    const std::string line = fit_line(row, room, &marks);
    int x = rb.left + kInset;
    const int y = rb.top + 23;
    int at = 0;
    // Draws one segment of the line, marked or plain, and advances x by its width.
    auto put = [&](int from, int to, bool marked) {
      if (to <= from) return;
      const std::string part = line.substr(size_t(from), size_t(to - from));
      const int w = text_width(part);
      if (marked) fill(x, y - 1, x + w, y + 17, kMarkColour);
      draw::linecolor(marked ? kMarkText : kTextColour);
      draw::drawtext(x, y, part.c_str());
      x += w;
    };
    for (const search::Span& m : marks) {
      // A mark that starts inside one already drawn is skipped.
      if (m.from < at) continue;
      put(at, m.from, false);
      put(m.from, m.to, true);
      at = m.to;
    }
    put(at, static_cast<int>(line.size()), false);
  }
  // The footer: how many results, or none.
  char footer[64];
  // Shows the no-results text when a query found nothing, the hit count with the key help when it
  // found something, and only the close hint when there is no query.
  if (!query_.empty() && hits.empty())
    std::snprintf(footer, sizeof footer, "%s", kNoResults);
  else if (!query_.empty())
    std::snprintf(footer, sizeof footer, "%d 个结果   ↑↓ 选择   Enter 前往   Esc 关闭",
                  static_cast<int>(hits.size()));
  else
    std::snprintf(footer, sizeof footer, "Esc 关闭");
  draw::linecolor(kDimText);
  draw::drawtext(b.left + kInset, b.bottom - kFooterHeight + 4, footer);
}

}  // namespace wf::desk
