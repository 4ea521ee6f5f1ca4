// The board selector (see board_selector.h): layout of the list and its scroll thumb, the
// fold and add buttons, row hover and the whiteboard switch, wheel and thumb scrolling, the
// fading panel and its drawing.
#include "desk/board_selector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "desk/frame_switch.h"
#include "desk/parts.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/records.h"
#include "store/settings.h"
#include "ui/skin_table.h"

namespace wf::dialogs {

namespace {

constexpr int kFoldHitRight = 133, kFoldHitBottom = 31;  // fold button's hit area
constexpr int kAddHitRight = 169, kAddHitBottom = 35;    // add button's hit area
constexpr int kRowHitLeft = 2, kRowHitRight = 232;       // inclusive
constexpr int kPanelBottomMargin = 57;                   // panel height H - 57
constexpr int kRowsMargin = 92;                          // visible rows (H - 92) / 35
constexpr int kTrackMargin = 59;                         // track height H - 59
constexpr draw::color_t kPanelFill = 0x1B1B1B;
constexpr draw::color_t kPanelEdge = 0x4F4F4F;
constexpr draw::color_t kTrackColor = 0xE6E6E6;
constexpr draw::color_t kThumbLight = 0xA6A6A6;
constexpr draw::color_t kThumbDark = 0x595959;
constexpr draw::color_t kRowBright = 0xFCFCFC;
constexpr draw::color_t kRowText = 0xC7D1D2;
constexpr unsigned kTrackAlpha = 63;
// Added to fade_speed on every drawn frame while the panel fades in, so the alpha climbs faster
// each frame: from speed 1, the first frames raise panel_alpha by 9, 17 and 25 (9, 26, 51) until
// it reaches kPanelAlpha.
constexpr int kFadeGrowth = 8;

// Copies the record's name up to its field length, truncated to cap - 1 bytes and always
// terminated, so cap must be at least 1; with no record the result is the empty string.
void frame_name(int dir, int frame, char* out, size_t cap) {
  out[0] = 0;
  store::FrameRecord* fr = store::frame_record(dir, frame);
  if (!fr) return;
  size_t n = std::min(store::field_length(fr->name, sizeof fr->name), cap - 1);
  std::memcpy(out, fr->name, n);
  out[n] = 0;
}

}  // namespace

// The scaled images go first through drop_images, then the skin pictures that load_pictures made;
// each pointer is cleared after its image is dropped.
BoardSelector::~BoardSelector() {
  drop_images();
  for (draw::PIMAGE* img : {&fold_[0], &fold_[1], &fold_[2], &fold_[3], &add_[0], &add_[1],
                            &add_[2], &select_mark_, &top_bar_}) {
    draw::dropimage(*img);
    *img = nullptr;
  }
}

// The flag lives in the shared desk options, which toggle_fold writes, so every selector reads the
// same fold state.
bool BoardSelector::unfolded() const { return desk::g_desk_options.selector_unfolded != 0; }

void BoardSelector::load_pictures() {
  // top_bar_ is the last picture loaded and serves as the loaded marker, so later resizes reuse
  // the skin pictures.
  if (top_bar_) return;
  static const char* const kFold[4] = {"BOARD_TOP_FALSE_0", "BOARD_TOP_FALSE_1", "BOARD_TOP_TRUE_0",
                                       "BOARD_TOP_TRUE_1"};
  static const char* const kAdd[3] = {"ADD_LITE_0", "ADD_LITE_1", "ADD_LITE_2"};
  for (int i = 0; i < 4; ++i) fold_[i] = desk::new_skin_image(kFold[i]);
  for (int i = 0; i < 3; ++i) add_[i] = desk::new_skin_image(kAdd[i]);
  select_mark_ = desk::new_skin_image("BOARD_SELECT_0");
  top_bar_ = desk::new_skin_image("BOARD_TOP_BAR");
}

void BoardSelector::drop_images() {
  // Only the four images built from the current height; the skin pictures stay until destruction.
  for (draw::PIMAGE* img : {&panel_, &track_, &thumb_light_, &thumb_dark_}) {
    draw::dropimage(*img);
    *img = nullptr;
  }
}

// Needs top_bar_ loaded and track_height and thumb_height already computed, which is why relayout
// calls it last. std::max(1, ...) keeps every image at least one pixel tall when the window is
// shorter than a margin.
void BoardSelector::build_images() {
  drop_images();
  int panel_h = std::max(1, height_ - kPanelBottomMargin);
  panel_ = draw::newfilledimage(kSelectorWidth, panel_h, kPanelFill);
  // The panel is drawn into by switching the target, and the previous target is restored so later
  // drawing lands where it did before.
  draw::PIMAGE previous = draw::gettarget();
  draw::drawtarget(panel_);
  draw::putimage(0, 0, top_bar_);
  draw::linecolor(kPanelEdge);
  draw::drawline(kSelectorWidth - 1, 0, kSelectorWidth - 1, panel_h);
  draw::drawtarget(previous);
  track_ = draw::newfilledimage(kTrackWidth, std::max(1, track_height), kTrackColor);
  thumb_light_ = draw::newfilledimage(kTrackWidth, std::max(1, thumb_height), kThumbLight);
  thumb_dark_ = draw::newfilledimage(kTrackWidth, std::max(1, thumb_height), kThumbDark);
}

void BoardSelector::resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Pictures come before relayout because build_images stamps top_bar_ into the panel.
  load_pictures();
  relayout();
}

void BoardSelector::relayout() {
  // Order matters: frame_count, pixels_per_row and thumb_height must be set before the wheel steps
  // below use them. Example: 22 whiteboards, 11 visible rows and a 441-pixel track give ratio 2, a
  // 220-pixel thumb and 20 pixels per row.
  frame_count = store::frame_count(desk::current_dir());
  visible_rows = (height_ - kRowsMargin) / kRowHeight;
  track_height = height_ - kTrackMargin;
  // Thumb height = track / (count / visible), in floating point and truncated; the track
  // height when that is larger, negative or undefined.
  double ratio = visible_rows > 0 ? double(frame_count) / double(visible_rows) : 0.0;
  double thumb = ratio > 0.0 ? double(track_height) / ratio : double(track_height);
  thumb_height = (thumb > track_height || thumb < 0) ? track_height : int(thumb);
  pixels_per_row = frame_count > 0 ? int(double(track_height) / double(frame_count)) : 0;
  // Scrolling restarts from the top on each relayout.
  first_row = 0;
  thumb_offset = 0;
  // Scroll so that the shown whiteboard stands near the middle of the list.
  int steps = desk::current_frame() - visible_rows / 2;
  // Each step scrolls one row down as far as wheel_step allows; with whiteboard 15 shown and 11
  // visible rows it takes 10 steps.
  for (int i = 0; i < steps; ++i) wheel_step(-1);
  build_images();
}

// A thumb drag sets DESK_PANEL to 100, so this answers true while that drag runs.
bool BoardSelector::holds_pointer() const { return desk::DESK_PANEL != -1; }

// The header buttons always answer; the panel below them only while unfolded.
bool BoardSelector::hit(int x, int y) const {
  if (ui::Box::at(kFoldX, 0, kHeaderWidth, kHeaderHeight).contains(x, y)) return true;
  return unfolded() &&
         ui::Box::at(0, kPanelTop, kSelectorWidth, height_ - kPanelBottomMargin).contains(x, y);
}

// Strict bounds on all four sides; the thumb sits thumb_offset pixels below the track's top.
bool BoardSelector::over_thumb(int x, int y) const {
  return kTrackX < x && x < kTrackX + kTrackWidth && kTrackY + thumb_offset < y &&
         y < kTrackY + thumb_offset + thumb_height;
}

void BoardSelector::passive_update(int x, int y) { update(false, x, y, false); }

void BoardSelector::active_update(bool left_held, int x, int y) { update(left_held, x, y, true); }

// Hover states are rebuilt from scratch on every call. The fold button takes precedence over the
// add button, and rows are tested only for active updates.
void BoardSelector::update(bool left_held, int x, int y, bool active) {
  fold_state = add_state = 0;
  hovered_row = -1;
  scroll_hover = 0;
  ui::Pointer p{x, y, left_held, false};
  ui::ButtonResult fold = ui::button({kFoldX, 0, kFoldHitRight, kFoldHitBottom}, p);
  if (fold.state != ui::kNormal) {
    fold_state = fold.state;
  } else if (ui::ButtonResult add = ui::button({kAddX, 0, kAddHitRight, kAddHitBottom}, p);
             add.state != ui::kNormal) {
    add_state = add.state;
    // The new-whiteboard dialog opens on the press itself, not on the release.
    if (add.state == ui::kPressed && desk::DESK_DIALOG != kDialogNewBoard) {
      if (desk::Desk* d = desk::live_desk()) {
        desk::DESK_DIALOG = kDialogNewBoard;
        d->dialogs.open(kDialogNewBoard);
      }
    }
  }
  if (unfolded() && active) {
    int count = store::frame_count(desk::current_dir());
    for (int i = first_row; i < count; ++i) {
      int k = i - first_row;
      int top = kFirstRowY + kRowHeight * k;
      // Rows are hit strictly between their top and bottom and inclusively between kRowHitLeft and
      // kRowHitRight; the early return leaves scroll_hover at 0 over a row.
      if (top < y && y < top + kRowHeight && kRowHitLeft <= x && x <= kRowHitRight) {
        hovered_row = i;
        return;
      }
    }
  }
  if (over_thumb(x, y)) scroll_hover = 1;
}

// Nothing happens on press: the add dialog opens from update and the fold and switch act on
// release.
void BoardSelector::press(int, int) {}

void BoardSelector::toggle_fold() {
  bool open = !unfolded();
  // The new state is written to the options first and then persisted under the settings lock for
  // the current account.
  desk::g_desk_options.selector_unfolded = open ? 1 : 0;
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_board_selector_unfolded(open);
    store::save_settings(desk::g_desk_options.account_index);
  }
  if (open) {
    // Opening restarts the fade from transparent at the slowest speed.
    panel_alpha = 0;
    fade_speed = 1;
  }
}

void BoardSelector::release(int x, int y) {
  // Any thumb drag ends with the release.
  drag_running_ = false;
  item_drag = false;
  if (kFoldX < x && x < kFoldHitRight && 0 < y && y < kFoldHitBottom) {
    toggle_fold();
    return;
  }
  if (!unfolded() || hovered_row < 0) return;
  int count = store::frame_count(desk::current_dir());
  desk::Desk* d = desk::live_desk();
  // A switch needs loading finished, a row other than the shown one and within the count, an idle
  // desk and no switch already running.
  if (!d || shell::progress() < 100.0f || hovered_row == desk::current_frame() ||
      hovered_row >= count || d->busy != 0 || desk::g_frame_switch.running)
    return;
  // Progress drops to 0 before the switch starts, which also blocks further switches until it is
  // back at 100.
  shell::set_progress(0.0f);
  desk::start_frame_switch(*d, hovered_row);
}

void BoardSelector::clamp_thumb() {
  int max_offset = track_height - thumb_height;
  // A negative offset also resets the list to its first row; an offset past the end only moves the
  // thumb and leaves first_row.
  if (thumb_offset < 0) {
    thumb_offset = 0;
    first_row = 0;
  } else if (thumb_offset > max_offset) {
    thumb_offset = max_offset;
  }
}

// A positive delta scrolls toward earlier rows, a negative one toward later rows. When no row can
// move, the thumb snaps to the top at row 0 or to the end at the last row.
void BoardSelector::wheel_step(int delta) {
  if (thumb_fills_track() || delta == 0) return;
  int max_offset = track_height - thumb_height;
  if (delta > 0 && first_row > 0) {
    --first_row;
    thumb_offset -= pixels_per_row;
  } else if (delta < 0 && first_row < frame_count && thumb_offset < max_offset) {
    thumb_offset += pixels_per_row;
    ++first_row;
  } else if (first_row == 0) {
    thumb_offset = 0;
  } else if (first_row + 1 >= frame_count) {
    thumb_offset = max_offset;
  }
  clamp_thumb();
}

void BoardSelector::wheel(int delta) { wheel_step(delta); }

void BoardSelector::drag(int x, int y, int, int dy) {
  if (!item_drag) drag_running_ = false;
  // A drag starts only when the pointer is over the thumb; it remembers the starting offset and
  // row so movement is measured from there.
  if (!drag_running_) {
    if (!over_thumb(x, y)) return;
    drag_running_ = true;
    item_drag = true;
    desk::DESK_PANEL = 100;
    drag_offset_ = thumb_offset;
    drag_first_ = first_row;
    drag_accum_ = 0;
  }
  if (thumb_fills_track() || pixels_per_row <= 0) return;
  drag_accum_ += dy;
  // Example: 20 pixels per row and 45 pixels dragged give 2 rows and an offset 40 below the start;
  // -45 gives -2.
  int rows = drag_accum_ / pixels_per_row;  // truncated toward zero
  thumb_offset = drag_offset_ + pixels_per_row * rows;
  // Once the thumb reaches the end of the track, the list jumps to its last page instead of
  // following the row count.
  if (thumb_offset < track_height - thumb_height)
    first_row = drag_first_ + rows;
  else
    first_row = frame_count - visible_rows;
  clamp_thumb();
}

void BoardSelector::draw(bool ctrl, int hit_target) {
  if (!item_drag) drag_running_ = false;  // the desk ended the drag on its release
  draw::choosefont(16, 7, "Consolas");
  // add_state is clamped because only three add pictures exist; the fold picture is 2 when
  // unfolded plus 1 when hovered.
  draw::putimage(kAddX, 0, add_[std::clamp(add_state, 0, 2)]);
  int fold_pic = (unfolded() ? 2 : 0) + (fold_state == 1 ? 1 : 0);
  draw::putimage(kFoldX, 0, fold_[fold_pic]);
  if (!unfolded()) return;
  if (panel_alpha < kPanelAlpha) {
    fade_speed += kFadeGrowth;
    panel_alpha = std::min(kPanelAlpha, panel_alpha + unsigned(fade_speed));
  }
  draw::putimage_keyblend(nullptr, panel_, 0, kPanelTop, 0, panel_alpha);

  int dir = desk::current_dir(), shown = desk::current_frame();
  int count = store::frame_count(dir);
  // Ctrl over the top bar or the panel adds each whiteboard's case count in brackets.
  bool with_counts = ctrl && (hit_target == desk::HIT_TOPBAR || hit_target == desk::HIT_PANEL);
  char name[store::kNameField + 1];
  // Room for the name plus the bracketed count.
  char text[store::kNameField + 32];
  for (int i = std::max(0, first_row); i < count; ++i) {
    int top = kFirstRowY + kRowHeight * (i - first_row);
    if (i == shown) draw::putimage(1, top, select_mark_);
    draw::linecolor(i == shown || i == hovered_row ? kRowBright : kRowText);
    frame_name(dir, i, name, sizeof name);
    if (with_counts) {
      std::snprintf(text, sizeof text, "%s (%d)", name, store::case_count(dir, i));
      draw::drawtext(kRowTextX, top + kRowTextDy, text);
    } else {
      draw::drawtext(kRowTextX, top + kRowTextDy, name);
    }
  }

  // The track shows only while the thumb is hovered or dragged; the thumb is skipped only when it
  // is neither and fills the whole track.
  bool lit = scroll_hover || drag_running_;
  if (!lit && thumb_fills_track()) return;
  if (lit) draw::putimage_keyblend(nullptr, track_, kTrackX, kTrackY, 0, kTrackAlpha);
  // The thumb inside the track's clip rectangle (whose corner is the drawing origin).
  draw::cliprect(kTrackX, kTrackY, kTrackX + kTrackWidth, kTrackY + track_height);
  draw::putimage(0, thumb_offset, lit ? thumb_light_ : thumb_dark_);
  draw::PIMAGE target = draw::gettarget();
  draw::cliprect(0, 0, draw::imagewidth(target), draw::imageheight(target));
}

}  // namespace wf::dialogs
