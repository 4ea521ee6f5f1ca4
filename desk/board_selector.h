// The board selector: the whiteboard list at the left edge of the desk. The fold button
// unfolds or folds the list (kept in the account settings), the add button opens the
// new-whiteboard dialog, and the unfolded panel lists the current Dir's whiteboards, marks
// the shown one, highlights the hovered one, switches whiteboards on a click (through the
// frame-switch thread) and scrolls with the wheel or its thumb.
//
// The desk feeds it the pointer every frame, gives it presses, drags, releases and wheel
// turns over its area, and draws it. Main thread only.
#pragma once
#include "draw/graphics.h"
#include "ui/ui.h"

namespace wf::dialogs {

// Geometry.
inline constexpr int kFoldX = 41, kFoldWidth = 96;  // fold button at (41, 0)
inline constexpr int kAddX = 137, kAddWidth = 32;   // add button at (137, 0)
inline constexpr int kHeaderWidth = 132, kHeaderHeight = 30;
inline constexpr int kPanelTop = 30, kSelectorWidth = 244;
inline constexpr int kFirstRowY = 63, kRowHeight = 35, kRowTextX = 20, kRowTextDy = 8;
inline constexpr int kTrackX = 233, kTrackY = 31, kTrackWidth = 10;
inline constexpr unsigned kPanelAlpha = 239;

class BoardSelector {
 public:
  BoardSelector() = default;
  ~BoardSelector();
  BoardSelector(const BoardSelector&) = delete;
  BoardSelector& operator=(const BoardSelector&) = delete;

  // Lays out for the window size (the first call also loads the pictures).
  void resize(int width, int height);
  // Lays out again for the current Dir's whiteboard count (after a new whiteboard).
  void relayout();
  bool holds_pointer() const;    // DESK_PANEL != -1
  bool hit(int x, int y) const;  // header 132 x 30 at (41, 0), and the list when unfolded
  void passive_update(int x, int y);
  void active_update(bool left_held, int x, int y);
  void press(int x, int y);
  void release(int x, int y);
  void drag(int x, int y, int dx, int dy);
  void wheel(int delta);
  void draw(bool ctrl, int hit_target);

  bool item_drag = false;  // the scroll thumb is being dragged
  int hovered_row = -1;    // the whiteboard under the pointer, -1 none
  int fold_state = 0, add_state = 0;
  int scroll_hover = 0;
  int first_row = 0;
  int thumb_offset = 0;
  int thumb_height = 0;
  int pixels_per_row = 0;
  int visible_rows = 0;
  int track_height = 0;
  int frame_count = 0;
  unsigned panel_alpha = kPanelAlpha;
  int fade_speed = 1;

  bool unfolded() const;
  bool thumb_fills_track() const { return thumb_height >= track_height; }

 private:
  void update(bool left_held, int x, int y, bool active);
  void load_pictures();
  void build_images();
  void drop_images();
  void wheel_step(int delta);
  void clamp_thumb();
  bool over_thumb(int x, int y) const;
  void toggle_fold();

  int width_ = 0, height_ = 0;
  bool drag_running_ = false;
  int drag_offset_ = 0, drag_first_ = 0, drag_accum_ = 0;
  draw::PIMAGE fold_[4] = {};  // folded 0/1, unfolded 0/1
  draw::PIMAGE add_[3] = {};
  draw::PIMAGE select_mark_ = nullptr;
  draw::PIMAGE top_bar_ = nullptr;
  draw::PIMAGE panel_ = nullptr;
  draw::PIMAGE track_ = nullptr;
  draw::PIMAGE thumb_light_ = nullptr;
  draw::PIMAGE thumb_dark_ = nullptr;
};

}  // namespace wf::dialogs
