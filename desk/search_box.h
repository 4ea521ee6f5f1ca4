// The search box: Ctrl+F or the tools bar's magnifier opens it over the desk. What is typed
// is looked up at once in every whiteboard (search/index.h); each result row shows the
// whiteboard, the case's name and the matched line with the match marked. Up and Down (or
// the pointer) choose a row, Enter or a click goes there: the whiteboard is switched to when
// it is not the shown one, the case comes to the front, into the window, with the match
// selected in its text. Esc or a click beside the box closes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "search/index.h"
#include "ui/ui.h"

namespace wf::desk {

class SearchBox {
 public:
  static constexpr int kWidth = 620, kEntryHeight = 36, kRowHeight = 44, kRows = 8;
  static constexpr int kFooterHeight = 24;
  // How old the index may grow while the box is open before it is read again, so that a
  // synced case shows up in the results within a second.
  static constexpr uint32_t kRefreshMs = 500;

  bool is_open() const { return open_; }
  void open();
  void close();
  void key(int code);
  // Hover and clicks; released: a left release this frame.
  void update(bool left_held, int x, int y, bool released);
  void wheel(int delta);
  // The desk's update step: keeps the index fresh while open and finishes a jump whose
  // whiteboard has finished loading.
  void tick();
  void draw();
  ui::Box box() const;
  ui::Box row_box(int row) const;  // row 0 .. kRows - 1 of those shown

  // Runs the query again on the index as it stands.
  void run_query();
  // Goes to result i (Enter or a click).
  void choose(int i);
  bool jump_pending() const { return pending_.active; }

  ui::TextEntry entry;
  std::vector<search::Hit> hits;
  int chosen = 0;     // the highlighted result
  int first_row = 0;  // the first result shown
  search::Index index;

 private:
  struct Pending {
    bool active = false, started = false;
    search::Target target;
    search::Hit hit;
    std::string word;  // the first word, to find the match again in the case's text
  };
  void refresh_if_stale();
  void finish_jump();
  void keep_chosen_shown();
  bool open_ = false;
  uint32_t built_at_ = 0;
  search::Query query_;
  Pending pending_;
};

}  // namespace wf::desk
