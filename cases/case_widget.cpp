// The case widget: creation from a CaseRecord, geometry and metrics, the hit table entry,
// the armor strips, hover, drag, release, wheel and keys, kind conversions, the pictures of
// photos and maps, and the modified flag. Drawing is in case_draw.cpp, the content lines in
// case_content.cpp.
#include "cases/case_widget.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cases/case_art.h"
#include "cases/case_internal.h"
#include "draw/picture_file.h"
#include "platform/clipboard.h"
#include "platform/gbk.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "state/desk_state.h"
#include "store/rng.h"
#include "store/stamp.h"

namespace wf::cases {

namespace {

// Sizes read from the record are clamped to this value, so no image is larger than 4096 in either
// direction.
constexpr int kShownSizeCap = 4096;    // widest / highest case the widget builds images for
// 2^28 keeps positions and position-plus-size sums far from int overflow.
constexpr int kPositionCap = 1 << 28;  // screen positions are kept inside this range
// The armor strip of a photo lies inside the picture, 13 px right of and 44 px below its top left
// corner, and is 204 px wide. A map's strip lies 6 px right and 37 px down and is 260 px wide.
constexpr int kPhotoStripDx = 13, kPhotoStripDy = 44, kPhotoStripW = 204;
constexpr int kMapStripDx = 6, kMapStripDy = 37, kMapStripW = 260;
constexpr int kContentDx = 10, kContentDy = 38;
// Used as the extra hit reach of a front post and as the lift of a hovered post's top edge.
constexpr int kFrontReach = 28;  // a front-most post also answers 28 px right and up
constexpr int kScrollBarDx = 11;
constexpr int kCornerSize = 10;
constexpr int kAnchorDy = 10;
constexpr int kMaxMapSigns = store::kMapSigns;

// Text size index order from the smallest font to the largest: 8, 12, 14, 18, 26 px.
constexpr int kSizeOrder[kTextSizes] = {1, 2, 0, 3, 4};

// One row per skin, picked by case_colors, which falls back to row 0 for an unknown skin.
const CaseColors kColors[kSkinCount] = {
    {0xFEFEDE, 0x9E8821, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0xC9F9C4, 0x2E4E2C, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0xD1EEF5, 0x5078AF, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0xE1E1E1, 0x595959, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0xFFDFE4, 0x880015, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0xDDD8FE, 0xD4CDF3, 0x0C0C0C, 0x0C0C0C, 0xFCFCFC},
    {0xD7F2FA, 0xC9ECF8, 0x0C0C0C, 0x0C0C0C, 0xFCFCFC},
    {0xFDFDCA, 0xF8F7B6, 0x0C0C0C, 0x0C0C0C, 0xFCFCFC},
    {0xF3DFA2, 0x3C3C79, 0xFCFCFC, 0x0C0C0C, 0xFCFCFC},
    {0x333333, 0x0C0C02, 0xFCFCFC, 0xFCFCFC, 0xFCFC54},
};
constexpr int kFontHeights[kTextSizes] = {14, 8, 12, 18, 26};
constexpr int kLineGaps[kTextSizes] = {6, 2, 4, 8, 10};

// Takes a 64-bit sum, so adding an offset to a position cannot overflow before the clamp.
int clamp_position(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, -kPositionCap, kPositionCap));
}

// A stored size of zero, a negative size or a huge size is shown clamped into kMinCaseSize..4096.
int shown_size(int32_t stored) { return std::clamp<int32_t>(stored, kMinCaseSize, kShownSizeCap); }

// A stored zoom of 0 means unset and gives the default zoom. Any other value is clamped into
// range.
int checked_zoom(int stored) {
  if (stored == 0) return kZoomDefault;
  return std::clamp(stored, kZoomMin, kZoomMax);
}

}  // namespace

// ---- Tables ----

const CaseColors& case_colors(int skin) {
  return kColors[(skin >= 0 && skin < kSkinCount) ? skin : 0];
}
int font_height_of(int text_size) {
  // The double modulo also maps negative sizes into range. For example, -1 gives ((-1 % 5) + 5) %
  // 5 = 4, which is 26 px.
  return kFontHeights[((text_size % kTextSizes) + kTextSizes) % kTextSizes];
}
int line_gap_of(int text_size) {
  return kLineGaps[((text_size % kTextSizes) + kTextSizes) % kTextSizes];
}

// Packs the stamp into one decimal number laid out as year, month, day, hour, minute, second, with
// two digits for each field below the year. While each field stays within its digit range, equal
// keys mean equal stamps and keys order like the stamps' times.
uint64_t date_key_of(const store::Stamp& s) {
  return static_cast<uint64_t>(s.year) * 10000000000ull + s.month * 100000000ull +
         s.day * 1000000ull + s.hour * 10000ull + s.minute * 100ull + s.second;
}

// A negative button, or one past the kind's button count, has no function. Every kind other than
// photo and map, titles included, uses the post buttons.
const ArmorFunction& armor_function(int kind, int button) {
  static const ArmorFunction kPost[] = {ARMOR_KIND, ARMOR_CUT,     ARMOR_COPY, ARMOR_PASTE,
                                        ARMOR_UP,   ARMOR_LATERAL, ARMOR_DOWN, ARMOR_PIN};
  static const ArmorFunction kPhoto[] = {ARMOR_COPY,    ARMOR_ZOOM_IN, ARMOR_ZOOM_OUT, ARMOR_UP,
                                         ARMOR_LATERAL, ARMOR_DOWN,    ARMOR_PIN};
  static const ArmorFunction kMap[] = {ARMOR_COPY,       ARMOR_ZOOM_IN,  ARMOR_ZOOM_OUT,
                                       ARMOR_SIGN,       ARMOR_UNSIGN,   ARMOR_LEVEL_DOWN,
                                       ARMOR_LEVEL_LOCK, ARMOR_LEVEL_UP, ARMOR_PIN};
  static const ArmorFunction kNone = ARMOR_NONE;
  if (button < 0) return kNone;
  if (kind == store::kCasePhoto) return button < kPhotoButtons ? kPhoto[button] : kNone;
  if (kind == store::kCaseMap) return button < kMapButtons ? kMap[button] : kNone;
  return button < kPostButtons ? kPost[button] : kNone;
}

int armor_button_count(int kind) {
  if (kind == store::kCasePhoto) return kPhotoButtons;
  if (kind == store::kCaseMap) return kMapButtons;
  return kPostButtons;
}

// Functions that stay latched map to a latched_ slot, and all others give -1. run_button passes
// the up, lateral and down latches on as association modes.
int armor_latch(ArmorFunction f) {
  switch (f) {
    case ARMOR_KIND: return kLatchKind;
    case ARMOR_UP: return kLatchUp;
    case ARMOR_LATERAL: return kLatchLateral;
    case ARMOR_DOWN: return kLatchDown;
    case ARMOR_PIN: return kLatchPin;
    case ARMOR_SIGN: return kLatchAddSign;
    case ARMOR_UNSIGN: return kLatchRemoveSign;
    default: return -1;
  }
}

// ---- Life ----

CaseWidget::CaseWidget() = default;

CaseWidget::~CaseWidget() { destroy(); }

int CaseWidget::create(store::Position pos, int slot, int origin_x, int origin_y,
                       int32_t* hit_entry) {
  store::CaseRecord* rec = store::case_record(pos.dir, pos.frame, pos.kase);
  return create_on(rec, pos, slot, origin_x, origin_y, hit_entry);
}

// A bad slot or a missing record is refused before anything is touched. Otherwise any widget this
// object held is destroyed first, so the object can be reused. Without an outside hit entry, the
// widget writes its own.
int CaseWidget::create_on(store::CaseRecord* record, store::Position pos, int slot, int origin_x,
                          int origin_y, int32_t* hit_entry) {
  if (slot < 0 || slot >= store::kCaseSlots) return kCaseBadSlot;
  if (record == nullptr) return kCaseNoRecord;
  destroy();
  impl_ = new Impl;
  widget_created();
  pos_ = pos;
  slot_ = slot;
  record_ = record;
  hit_ = hit_entry != nullptr ? hit_entry : own_hit_;
  date_key_ = date_key_of(record->own);
  origin_x_ = origin_x;
  origin_y_ = origin_y;

  // Checked copies of the record's values.
  kind_ = record->case_kind <= store::kCaseMap ? record->case_kind : store::kCasePost;
  skin_ = record->skin < kSkinCount ? record->skin : 0;
  zoom_ = checked_zoom(record->zoom);
  int item = static_cast<int>(record->picture_item & 0xFF);
  picture_item_ = item < store::kContentItems ? item : -1;

  x_ = clamp_position(static_cast<int64_t>(record->x) + origin_x);
  y_ = clamp_position(static_cast<int64_t>(record->y) + origin_y);
  selection_state_ = 0;
  dragging_ = resizing_ = thumb_drag_ = thumb_hover_ = zoom_held_ = false;
  was_front_ = false;
  position_pending_ = false;
  hovered_ = -1;

  compute_metrics();
  std::memset(latched_, 0, sizeof latched_);
  latched_[kLatchKind] = kind_ == store::kCaseTitle;
  latched_[kLatchPin] = record->pinned != 0;
  refresh_button_states();

  // The picture is built before place() and write_hit(), because a photo's or map's shown size is
  // the picture's size.
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    build_picture(picture_item_, -1);
  }
  place();
  release_images();  // made at the first draw
  layout(kLayoutFull);
  build_thumbs();
  if (kind_ == store::kCasePost || kind_ == store::kCaseTitle) build_shadows(w_, h_);
  write_hit();
  // Creation counts as no change, even though build_picture may just have written a default zoom
  // into the record.
  modified_ = 0;
  layout_request_ = 0;
  return kCaseOk;
}

void CaseWidget::destroy() {
  if (impl_ != nullptr) {
    // Fetch threads check their alive flag under this same lock before writing. Cutting them loose
    // here keeps them from writing into this widget after it goes.
    under_desk_lock([&] { abandon_fetches(impl_); });
    drop_previews(impl_);
    drop_image(impl_->background);
    drop_image(impl_->title_bar);
    drop_image(impl_->track);
    for (auto& t : impl_->thumbs) drop_image(t);
    drop_image(impl_->content);
    drop_image(impl_->picture);
    drop_image(impl_->caption);
    drop_image(impl_->shadow_h);
    drop_image(impl_->shadow_v);
    drop_image(impl_->composed);
    delete impl_;
    impl_ = nullptr;
    widget_destroyed();
  }
  // The desk's drag slot is cleared only when it names this widget, so another case's drag is left
  // alone.
  if (dragging_ && desk::DESK_DRAGCASE == slot_ + desk::HIT_CASE) desk::DESK_DRAGCASE = -1;
  record_ = nullptr;
  dragging_ = resizing_ = false;
  hit_ = own_hit_;
}

// ---- Geometry ----

int CaseWidget::shown_width() const {
  // Titles are a fixed title-bar size. Photos and maps take their picture's size, and posts take
  // their own size.
  if (kind_ == store::kCaseTitle) return kTitleWidth;
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) return pic_w_;
  return w_;
}

int CaseWidget::shown_height() const {
  if (kind_ == store::kCaseTitle) return kTitleBarHeight;
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) return pic_h_;
  return h_;
}

bool CaseWidget::pinned() const { return record_ != nullptr && record_->pinned != 0; }

bool CaseWidget::front_most() const {
  return record_ != nullptr && g_case_desk.front_slot != nullptr &&
         g_case_desk.front_slot() == slot_;
}

bool CaseWidget::focused() const {
  // Focus means the case is front-most and the desk's focus hook reports something other than -1.
  // Without the hooks, a case is never focused.
  return front_most() && g_case_desk.focus != nullptr && g_case_desk.focus() != -1;
}

bool CaseWidget::in_clipboard() const {
  return g_case_desk.in_clipboard != nullptr && g_case_desk.in_clipboard(slot_);
}

void CaseWidget::compute_metrics() {
  CaseMetrics& m = metrics_;
  // The font is measured on a throwaway image, and the width and height of "a" are raised to at
  // least 1. This keeps the divisions for columns and rows below from ever dividing by zero.
  int ts = record_->text_size % kTextSizes;
  m.font_height = kFontHeights[ts];
  m.line_gap = kLineGaps[ts];
  // w_ and h_ are always reloaded from the record here. That is why a resize must write the record
  // before calling this.
  w_ = shown_size(record_->width);
  h_ = shown_size(record_->height);
  draw::PIMAGE probe = draw::newimage();
  draw::choosefont(m.font_height, 0, "宋体", probe);
  m.char_width = std::max(1, draw::textwidthof("a", probe));
  m.line_height = std::max(1, draw::textheightof("a", probe) + m.line_gap);
  draw::dropimage(probe);
  m.content_width = w_ - 28;
  m.content_height = h_ - 50;
  m.track_height = h_ - 53;
  m.columns = m.content_width / m.char_width;
  m.rows = m.content_height / m.line_height;
}

// All hit and drawing positions derive from x_, y_, the size and the kind. This must run again
// after any of them changes.
void CaseWidget::place() {
  content_x_ = x_ + kContentDx;
  content_y_ = y_ + kContentDy;
  if (kind_ == store::kCasePhoto) {
    strip_x_ = x_ + kPhotoStripDx;
    strip_y_ = y_ + kPhotoStripDy;
  } else if (kind_ == store::kCaseMap) {
    strip_x_ = x_ + kMapStripDx;
    strip_y_ = y_ + kMapStripDy;
  } else {
    strip_x_ = x_;
    // Posts and titles carry their strip above their top edge, lifted by kArmorStripLift.
    strip_y_ = y_ - kArmorStripLift;
  }
  for (int i = 0; i < kArmorSlots; ++i) button_x_[i] = strip_x_ + kArmorButton * i;
  scroll_x_ = x_ + w_ - kScrollBarDx;
  scroll_y_ = y_ + kTitleBarHeight;
  corner_x_ = x_ + w_ - kCornerSize;
  corner_y_ = y_ + h_ - kCornerSize;
  anchor_x_ = x_ + shown_width() / 2;
  anchor_y_ = y_ + kAnchorDy;
}

void CaseWidget::write_hit() {
  int32_t* e = hit_;
  e[kHitSlot] = slot_;
  e[kHitLeft] = x_;
  e[kHitTop] = y_;
  e[kHitRight] = x_ + shown_width();
  e[kHitBottom] = y_ + shown_height();
  // The strip rectangle stays zero for posts and titles, whose strip lies outside the body and is
  // reached through the raised top edge below.
  e[kHitStripLeft] = e[kHitStripTop] = e[kHitStripRight] = e[kHitStripBottom] = 0;
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    int strip_w = kind_ == store::kCasePhoto ? kPhotoStripW : kMapStripW;
    e[kHitStripLeft] = strip_x_;
    e[kHitStripTop] = strip_y_;
    e[kHitStripRight] = strip_x_ + strip_w;
    e[kHitStripBottom] = strip_y_ + kArmorButton;
  } else if (was_front_) {
    e[kHitTop] = y_ - front_lift_;
    if (kind_ == store::kCasePost) e[kHitRight] = x_ + w_ + kFrontReach;
  }
}

void CaseWidget::clear_was_front() {
  was_front_ = false;
  if (record_ != nullptr) write_hit();
}

// ---- Images ----

// The window-sized-at-worst images (body, content, composed look) exist only while the case
// is drawn: a case that leaves the window gives them up, and they are made again, content
// redrawn, when it is next drawn. A whiteboard's memory then follows what is on the window,
// not how many cases it holds or how large they are.
void CaseWidget::release_images() {
  if (impl_ == nullptr) return;
  drop_image(impl_->background);
  drop_image(impl_->content);
  drop_image(impl_->composed);
  // Marking the look dirty makes the next draw compose it again from rebuilt parts.
  impl_->composed_dirty = true;
}

// A post not in front, drawn opaque, whose composed look is current, needs nothing else:
// its body and content images were given up once the look was composed.
bool CaseWidget::look_suffices() const {
  // The stored title is compared with the one the look was composed with, so a title changed by
  // another path still forces a rebuild.
  return kind_ == store::kCasePost && impl_->composed != nullptr && !impl_->composed_dirty &&
         !impl_->content_dirty && drawn_blink_ == 0 && !front_most() &&
         case_alpha() >= kAlphaOpaque &&
         std::memcmp(impl_->composed_title, record_->title, sizeof record_->title) == 0;
}

void CaseWidget::ensure_images() {
  if (impl_ == nullptr || record_ == nullptr || impl_->background != nullptr) return;
  // Posts whose composed look still suffices skip making the body images at all.
  if (!look_suffices()) build_background();
}

// After composing a post's look: the parts it was composed of are not kept unless the post
// is in front (its caret and editing recompose it often).
void CaseWidget::give_up_parts() {
  // The parts are dropped only when look_suffices() holds, so a front post, a blinking post or a
  // translucent post keeps them.
  if (impl_->background == nullptr || !look_suffices()) return;
  drop_image(impl_->background);
  drop_image(impl_->content);
}

void CaseWidget::build_background() {
  const CaseColors& c = case_colors(skin_);
  // Every image that depends on the skin or the size is dropped and rebuilt. The content image is
  // made blank and marked dirty so that its text is drawn again.
  drop_image(impl_->background);
  drop_image(impl_->title_bar);
  drop_image(impl_->content);
  drop_image(impl_->track);
  drop_image(impl_->composed);
  impl_->composed_dirty = true;
  draw::PIMAGE bg = draw::newimage(w_, h_);
  draw::fillcolor(c.body, bg);
  draw::fillrect(0, 0, w_, h_, bg);
  draw::fillcolor(c.bar, bg);
  draw::fillrect(0, 0, w_, kTitleBarHeight, bg);
  draw::linecolor(kOutlineColor, bg);
  draw::framerect(0, 0, w_, h_, bg);
  impl_->background = bg;

  draw::PIMAGE bar = draw::newimage(kTitleWidth, kTitleBarHeight);
  draw::fillcolor(c.bar, bar);
  draw::fillrect(0, 0, kTitleWidth, kTitleBarHeight, bar);
  draw::linecolor(kOutlineColor, bar);
  draw::framerect(0, 0, kTitleWidth, kTitleBarHeight, bar);
  impl_->title_bar = bar;

  impl_->content = draw::newimage(metrics_.content_width, metrics_.content_height);
  draw::backcolor(c.body, impl_->content);
  draw::clearimage(impl_->content);
  impl_->content_dirty = true;

  impl_->track = draw::newimage(10, metrics_.track_height);
  draw::backcolor(kTrackColor, impl_->track);
  draw::clearimage(impl_->track);
}

void CaseWidget::build_thumbs() {
  static constexpr draw::color_t kThumbColors[3] = {kThumbColor, kThumbHoverColor,
                                                    kThumbPressColor};
  // Thumbs are rebuilt only when their height no longer matches thumb_height.
  if (impl_->thumbs[0] != nullptr && draw::imageheight(impl_->thumbs[0]) == impl_->thumb_height) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    drop_image(impl_->thumbs[i]);
    impl_->thumbs[i] = draw::newimage(10, impl_->thumb_height);
    draw::backcolor(kThumbColors[i], impl_->thumbs[i]);
    draw::clearimage(impl_->thumbs[i]);
  }
}

void CaseWidget::build_shadows(int W, int H) {
  drop_image(impl_->shadow_h);
  drop_image(impl_->shadow_v);
  // Each shadow has a darker line one pixel shorter than the lighter line next to it.
  draw::PIMAGE sh = draw::newimage(W, 3);
  draw::linecolor(kShadowDark, sh);
  draw::drawline(0, 0, W - 2, 0, sh);
  draw::linecolor(kShadowLight, sh);
  draw::drawline(0, 1, W - 1, 1, sh);
  draw::PIMAGE sv = draw::newimage(3, H);
  draw::linecolor(kShadowDark, sv);
  draw::drawline(0, 0, 0, H - 3, sv);
  draw::linecolor(kShadowLight, sv);
  draw::drawline(1, 0, 1, H - 2, sv);
  impl_->shadow_h = sh;
  impl_->shadow_v = sv;
}

// Loads (or makes) the zoomed copy of a picture item into a new image; a 1 x 1 image when
// the picture cannot be had.
static draw::PIMAGE load_zoomed(const store::CaseRecord* rec, int item, int zoom) {
  if (item < 0 || item >= store::kContentItems) return draw::newimage();
  std::string path = safe_item_path(rec->items[item].path, sizeof rec->items[item].path);
  if (path.empty()) return draw::newimage();
  return draw::load_zoomed_copy(store::store_root(), path, zoom);
}

void CaseWidget::build_picture(int item, int target_kind) {
  int stored_item = static_cast<int>(record_->picture_item & 0xFF);
  // Choosing a different picture item stores it and resets the zoom to the default. A stored zoom
  // of 0 is also replaced. An item of -1 rebuilds the current item at the current zoom.
  if (item >= 0 && item != stored_item) {
    under_desk_lock([&] {
      record_->picture_item = static_cast<uint32_t>(item);
      record_->zoom = kZoomDefault;
    });
    zoom_ = kZoomDefault;
  } else if (record_->zoom == 0 && item >= 0) {
    under_desk_lock([&] { record_->zoom = kZoomDefault; });
    zoom_ = kZoomDefault;
  }
  if (item >= 0) picture_item_ = item;
  int kind = target_kind >= 0 ? target_kind : kind_;

  drop_image(impl_->picture);
  drop_image(impl_->caption);
  draw::PIMAGE zoomed = load_zoomed(record_, picture_item_, zoom_);
  int zw = draw::imagewidth(zoomed), zh = draw::imageheight(zoomed);
  // A photo adds a frame of kPhotoFrameBorder on each side, white or grey by bit 0 of photo_frame.
  // Its caption is as wide as the picture inside the frame. A map uses the zoomed picture as it
  // is.
  if (kind == store::kCasePhoto) {
    pic_w_ = zw + 2 * kPhotoFrameBorder;
    pic_h_ = zh + 2 * kPhotoFrameBorder;
    draw::PIMAGE framed = draw::newimage(pic_w_, pic_h_);
    draw::backcolor((record_->photo_frame & 1) ? kPhotoFrameWhite : kPhotoFrameGrey, framed);
    draw::clearimage(framed);
    // Drawing goes through the global draw target, so the target is switched to the framed image
    // and restored afterwards.
    draw::PIMAGE keep = draw::gettarget();
    draw::drawtarget(framed);
    draw::putimage(kPhotoFrameBorder, kPhotoFrameBorder, zoomed);
    draw::drawtarget(keep);
    draw::dropimage(zoomed);
    impl_->picture = framed;
    impl_->caption = draw::newimage(pic_w_ - 2 * kPhotoFrameBorder, kCaptionHeight);
  } else {
    pic_w_ = zw;
    pic_h_ = zh;
    impl_->picture = zoomed;
    impl_->caption = draw::newimage(pic_w_, kCaptionHeight);
  }
  // The kind is set after the picture is sized, and place() comes last because the shown width
  // depends on both.
  if (target_kind >= 0) set_kind(target_kind);
  build_shadows(pic_w_, pic_h_);
  place();
}

// ---- Kind and record changes ----

void CaseWidget::set_kind(int kind) {
  under_desk_lock([&] { record_->case_kind = static_cast<uint16_t>(kind); });
  kind_ = kind;
  latched_[kLatchKind] = kind == store::kCaseTitle;
}

void CaseWidget::set_modified() {
  // modified_ is written under the desk data lock because other threads use it. The lock is
  // recursive, so a fetch thread already holding it may call this.
  under_desk_lock([&] { modified_ = 1; });
}

void CaseWidget::clear_modified() {
  under_desk_lock([&] { modified_ = 0; });
}

bool CaseWidget::store_position(int origin_x, int origin_y) {
  if (record_ == nullptr) return false;
  // The offset from the origin is computed in 64 bits and then narrowed to the record's 32-bit
  // fields.
  int32_t rx = static_cast<int32_t>(static_cast<int64_t>(x_) - origin_x);
  int32_t ry = static_cast<int32_t>(static_cast<int64_t>(y_) - origin_y);
  bool changed = false;
  under_desk_lock([&] {
    changed = record_->x != rx || record_->y != ry;
    record_->x = rx;
    record_->y = ry;
  });
  position_pending_ = false;
  return changed;
}

// The post and title conversions: kind, armor, hit entry, a zero size change, images.
void CaseWidget::become_text_kind(int kind) {
  drop_image(impl_->picture);
  drop_image(impl_->caption);
  set_kind(kind);
  // A zero change that does not store: compute_metrics reloads the stored size, and every
  // size-dependent image and hit box follows the new kind.
  apply_size_change(0, 0, false);
  set_modified();
}

void CaseWidget::to_title() {
  if (record_ == nullptr) return;
  become_text_kind(store::kCaseTitle);
}

void CaseWidget::to_post() {
  if (record_ == nullptr) return;
  become_text_kind(store::kCasePost);
}

int CaseWidget::to_photo_item(int item) {
  if (record_ == nullptr) return kCaseNoRecord;
  if (item < 0 || item >= store::kContentItems) return kCaseNoPicture;
  build_picture(item, store::kCasePhoto);
  write_hit();
  set_modified();
  return kCaseOk;
}

int CaseWidget::to_map_item(int item) {
  if (record_ == nullptr) return kCaseNoRecord;
  if (item < 0 || item >= store::kContentItems) return kCaseNoPicture;
  build_picture(item, store::kCaseMap);
  write_hit();
  set_modified();
  return kCaseOk;
}

int CaseWidget::to_photo(int px, int py) {
  if (record_ == nullptr) return kCaseNoRecord;
  // A map becomes a photo of its own picture item, or of item 0 if it has none. A post becomes a
  // photo of the picture line under the pointer. Any other kind is refused.
  if (kind_ == store::kCaseMap) return to_photo_item(picture_item_ >= 0 ? picture_item_ : 0);
  if (kind_ != store::kCasePost) return kCaseWrongKind;
  int item = picture_item_under_point(px, py);
  return item < 0 ? kCaseNoPicture : to_photo_item(item);
}

int CaseWidget::to_map(int px, int py) {
  if (record_ == nullptr) return kCaseNoRecord;
  if (kind_ == store::kCasePhoto) return to_map_item(picture_item_ >= 0 ? picture_item_ : 0);
  if (kind_ != store::kCasePost) return kCaseWrongKind;
  int item = picture_item_under_point(px, py);
  return item < 0 ? kCaseNoPicture : to_map_item(item);
}

void CaseWidget::change_frame() {
  if (record_ == nullptr || kind_ != store::kCasePhoto) return;
  // The frame flag is replaced by 0 or 1, so only bit 0 survives a change.
  under_desk_lock([&] { record_->photo_frame = (record_->photo_frame & 1) ? 0 : 1; });
  build_picture(-1, -1);
  write_hit();
  set_modified();
}

void CaseWidget::zoom_step(int delta) {
  if (record_ == nullptr || (kind_ != store::kCasePhoto && kind_ != store::kCaseMap)) return;
  if (delta == 0) return;
  // Only the sign of delta counts: one call moves one kZoomStep. A step that would leave
  // kZoomMin..kZoomMax does nothing.
  int next = zoom_ + (delta > 0 ? kZoomStep : -kZoomStep);
  if (next < kZoomMin || next > kZoomMax) return;
  zoom_ = next;
  under_desk_lock([&] { record_->zoom = static_cast<uint8_t>(next); });
  build_picture(-1, -1);
  write_hit();
  set_modified();
}

void CaseWidget::recolour(int skin) {
  if (record_ == nullptr) return;
  int s = (skin >= 0 && skin < kSkinCount) ? skin : 0;
  under_desk_lock([&] { record_->skin = static_cast<uint16_t>(s); });
  skin_ = s;
  build_background();
  layout(kLayoutKeep);
  build_thumbs();
  set_modified();
}

// Resizes a post by (dw, dh), each side raised to 232, and rebuilds what depends on the
// size; store_size writes the new size into the record (a resize by the corner). Also the
// zero change of a kind conversion, which keeps the stored size.
void CaseWidget::apply_size_change(int dw, int dh, bool store_size) {
  // The sums are taken in 64 bits before clamping. For example, a 300 px side shrunk by 200 gives
  // 100, which is raised to kMinCaseSize.
  int nw = static_cast<int>(
      std::clamp<int64_t>(static_cast<int64_t>(w_) + dw, kMinCaseSize, kShownSizeCap));
  int nh = static_cast<int>(
      std::clamp<int64_t>(static_cast<int64_t>(h_) + dh, kMinCaseSize, kShownSizeCap));
  if (store_size) {
    under_desk_lock([&] {
      record_->width = nw;
      record_->height = nh;
    });
  }
  compute_metrics();
  // Without storing (the zero change of a conversion) the stored size stays and shows
  // raised to 232.
  if (store_size) {
    w_ = nw;
    h_ = nh;
  }
  place();
  build_shadows(w_, h_);
  build_background();
  layout(kLayoutKeep);
  sync_caret(record_, metrics_, impl_);
  build_thumbs();
  write_hit();
}

// A move by the user's drag: the new board position is a change like any other, so the
// auto-save pass writes it (and journals it) within its period.
void CaseWidget::drag_by(int dx, int dy) {
  move_by(dx, dy);
  // Marks the position for the next store_position. A move of zero sets the flag but does not
  // count as a change.
  position_pending_ = true;
  if (dx != 0 || dy != 0) set_modified();
}

void CaseWidget::move_by(int dx, int dy) {
  if (record_ == nullptr) return;
  x_ = clamp_position(static_cast<int64_t>(x_) + dx);
  y_ = clamp_position(static_cast<int64_t>(y_) + dy);
  place();
  // A front-most text case that moves gets its raised hit box, like a hovered one.
  if (front_most() && kind_ != store::kCasePhoto && kind_ != store::kCaseMap) {
    was_front_ = true;
    front_lift_ = kArmorStripLift;
  }
  write_hit();
}

// ---- Armor ----

void CaseWidget::refresh_button_states() {
  int n = armor_button_count(kind_);
  // All slots go back to normal and only latched functions show latched. This also drops the hover
  // state, so callers reapply it afterwards.
  for (int i = 0; i < kArmorSlots; ++i) button_state_[i] = kButtonNormal;
  for (int i = 0; i < n; ++i) {
    int latch = armor_latch(armor_function(kind_, i));
    if (latch >= 0 && latched_[latch]) button_state_[i] = kButtonLatched;
  }
  hovered_ = -1;
}

// The state a hovered button shows: 3 for a title's kind switch and a pinned case's pin.
int CaseWidget::hover_state(int button) const {
  ArmorFunction f = armor_function(kind_, button);
  if (f == ARMOR_KIND && kind_ == store::kCaseTitle) return kButtonAlternate;
  if (f == ARMOR_PIN && pinned()) return kButtonAlternate;
  return kButtonHovered;
}

int CaseWidget::armor_button_at(int px, int py) const {
  int n = armor_button_count(kind_);
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    // The strip of a photo or map is open at its top and bottom edges and half-open from left to
    // right. The button is found by division.
    if (!(strip_y_ < py && py < strip_y_ + kArmorButton)) return -1;
    if (px < strip_x_ || px >= strip_x_ + kArmorButton * n) return -1;
    return (px - strip_x_) / kArmorButton;
  }
  // The strip of a text case is tested with open intervals on every side. For example, px = x_ +
  // kArmorButton lies on the border between buttons 0 and 1 and hits neither.
  if (!(y_ - kArmorStripLift < py && py < y_)) return -1;
  for (int i = 0; i < n; ++i) {
    if (x_ + kArmorButton * i < px && px < x_ + kArmorButton * (i + 1)) return i;
  }
  return -1;
}

void CaseWidget::start_association_mode(int mode) {
  // Only one association latch is on at a time. The desk remembers the mode and this case's
  // position as the source.
  for (int m = kModeUp; m <= kModeDown; ++m) latched_[m] = 0;
  latched_[mode] = 1;
  desk::DESK_LINK = mode;
  g_case_desk.link_source = pos_;
}

void CaseWidget::end_association_mode() {
  for (int m = kModeUp; m <= kModeDown; ++m) latched_[m] = 0;
  // The desk mode is reset only when this case is the source, so ending it here leaves another
  // case's association mode running.
  if (desk::DESK_LINK != kModeNone && g_case_desk.link_source.dir == pos_.dir &&
      g_case_desk.link_source.frame == pos_.frame && g_case_desk.link_source.kase == pos_.kase) {
    desk::DESK_LINK = kModeNone;
  }
  if (record_ != nullptr) refresh_button_states();
}

void CaseWidget::end_sign_mode() {
  latched_[kLatchAddSign] = latched_[kLatchRemoveSign] = 0;
  if (g_case_desk.sign_slot == slot_) {
    desk::DESK_SIGN = kModeNone;
    g_case_desk.sign_slot = -1;
  }
  if (record_ != nullptr) refresh_button_states();
}

void CaseWidget::toggle_pin() {
  uint8_t next = record_->pinned ? 0 : 1;
  under_desk_lock([&] { record_->pinned = next; });
  latched_[kLatchPin] = next;
  set_modified();
}

// Runs the armor button under the pointer on release.
void CaseWidget::run_button(int button) {
  ArmorFunction f = armor_function(kind_, button);
  int latch = armor_latch(f);
  // The latch is read before the action runs, because the action may change it.
  bool was_latched = latch >= 0 && latched_[latch];
  switch (f) {
    case ARMOR_KIND:
      if (was_latched)
        to_post();
      else
        to_title();
      break;
    case ARMOR_UP:
    case ARMOR_LATERAL:
    case ARMOR_DOWN:
      if (was_latched)
        end_association_mode();
      else
        start_association_mode(latch);
      break;
    case ARMOR_PIN: toggle_pin(); break;
    case ARMOR_COPY:
      if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
        copy_picture();
        refresh_button_states();
        // Returns early so the final refresh does not clear the copy button's pressed look.
        button_state_[button] = kButtonLatched;
        return;
      }
      // A selection state of 2 is a finished selection, set when the button is released.
      if (selection_state_ == 2) copy_selection();
      break;
    case ARMOR_CUT:
      if (selection_state_ == 2) {
        copy_selection();
        delete_selection();
      }
      break;
    case ARMOR_PASTE: paste(); break;
    case ARMOR_SIGN:
      if (was_latched) {
        end_sign_mode();
      } else if (std::min<int>(record_->map_sign_count, kMaxMapSigns) < kMaxMapSigns) {
        latched_[kLatchRemoveSign] = 0;
        latched_[kLatchAddSign] = 1;
        desk::DESK_SIGN = kModeAddSign;
        g_case_desk.sign_slot = slot_;
      }
      break;
    case ARMOR_UNSIGN:
      if (was_latched) {
        end_sign_mode();
      } else if (record_->map_sign_count > 0) {
        latched_[kLatchAddSign] = 0;
        latched_[kLatchRemoveSign] = 1;
        desk::DESK_SIGN = kModeRemoveSign;
        g_case_desk.sign_slot = slot_;
      }
      break;
    case ARMOR_LEVEL_DOWN:
    case ARMOR_LEVEL_LOCK:
    case ARMOR_LEVEL_UP:
      if (g_case_desk.level_command != nullptr) {
        int command = f == ARMOR_LEVEL_DOWN   ? kLevelSendToBottom
                      : f == ARMOR_LEVEL_LOCK ? kLevelSendToBottomLock
                                              : kLevelRelease;
        g_case_desk.level_command(slot_, command);
      }
      break;
    default: break;
  }
  if (record_ != nullptr) refresh_button_states();
}

// ---- Input ----

void CaseWidget::hover_update(bool button_down, int px, int py) {
  if (record_ == nullptr) return;
  g_case_desk.pointer_x = px;
  g_case_desk.pointer_y = py;
  // The pending layout request is taken and cleared in one atomic exchange, so a request made
  // meanwhile by another thread is not lost.
  if (layout_request_.exchange(0)) {
    layout(kLayoutKeep);
    sync_caret(record_, metrics_, impl_);
    build_thumbs();
  }
  if (!was_front_) {
    was_front_ = true;
    // The first hover raises the hit box: titles by the strip height, other kinds by 28 px.
    front_lift_ = kind_ == store::kCaseTitle ? kArmorStripLift : kFrontReach;
  }
  write_hit();
  refresh_button_states();
  thumb_hover_ = false;

  int button = armor_button_at(px, py);
  if (button >= 0) {
    hovered_ = button;
    button_state_[button] = hover_state(button);
  }
  if (kind_ == store::kCasePost) {
    int top = scroll_y_ + impl_->thumb_offset;
    thumb_hover_ = x_ + w_ - kScrollBarDx < px && px < x_ + w_ - 1 && top <= py &&
                   py < top + impl_->thumb_height;
  }
  // While the button is held on a zoom button of a focused photo or map, each hover update zooms
  // one more step.
  if ((kind_ == store::kCasePhoto || kind_ == store::kCaseMap) && button_down && button >= 0 &&
      focused()) {
    ArmorFunction f = armor_function(kind_, button);
    if (f == ARMOR_ZOOM_IN || f == ARMOR_ZOOM_OUT) {
      zoom_step(f == ARMOR_ZOOM_IN ? kWheelNotch : -kWheelNotch);
      button_state_[button] = kButtonLatched;
    }
  }
  // A press inside a post's text area, when no drag, resize or thumb drag is running, moves the
  // caret.
  if (kind_ == store::kCasePost && button_down && !dragging_ && !resizing_ && !thumb_drag_ &&
      content_x_ <= px && px < scroll_x_ && content_y_ <= py &&
      py < content_y_ + metrics_.content_height) {
    place_caret(px, py);
  }
  redraw_content_if_needed();
}

static bool strictly_inside(int px, int py, int l, int t, int r, int b) {
  // Points on the edges are outside.
  return l < px && px < r && t < py && py < b;
}

void CaseWidget::start_drag() {
  dragging_ = true;
  desk::DESK_DRAGCASE = slot_ + desk::HIT_CASE;
  if (g_case_desk.bring_to_front != nullptr) g_case_desk.bring_to_front(slot_);
}

// A drag starts only on the front-most case (the desk brings the pressed case to the front
// first) and only while no other case is being dragged, so a case further back that the
// pointer crosses does not start moving too.
bool CaseWidget::may_start_drag() const {
  if (desk::DESK_DRAGCASE >= 0 && desk::DESK_DRAGCASE != slot_ + desk::HIT_CASE) return false;
  return g_case_desk.front_slot == nullptr || g_case_desk.front_slot() == slot_;
}

int CaseWidget::pointer_drag(const draw::MOUSEREC& m, int dx, int dy, int phase) {
  if (record_ == nullptr) return 0;
  if (phase == kDragEnd) {
    bool was = dragging_;
    dragging_ = false;
    // Ending a drag clears only the desk globals that name this widget.
    if (thumb_drag_ && desk::DESK_SCROLLDRAG == slot_) desk::DESK_SCROLLDRAG = -1;
    thumb_drag_ = false;
    ctrl_scroll_ = false;
    if (was || desk::DESK_DRAGCASE == slot_ + desk::HIT_CASE) desk::DESK_DRAGCASE = -1;
    return 0;
  }
  // A thumb drag of another case owns the pointer until it ends.
  if (desk::DESK_SCROLLDRAG >= 0 && desk::DESK_SCROLLDRAG != slot_) return 0;
  const int px = m.x, py = m.y;
  // Moving or resizing is decided where the button went down, so a quick drag whose first
  // move already left the title bar or the corner still takes the case along.
  const bool pressed = desk::DESK_PRESS_X >= 0;
  const int sx = pressed ? int(desk::DESK_PRESS_X) : px;
  const int sy = pressed ? int(desk::DESK_PRESS_Y) : py;
  // Photos, maps and titles move when the press was anywhere strictly inside them.
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap || kind_ == store::kCaseTitle) {
    int r = x_ + shown_width(), b = y_ + shown_height();
    if (!dragging_ && strictly_inside(sx, sy, x_, y_, r, b) && may_start_drag()) start_drag();
    if (!dragging_) return 0;
    drag_by(dx, dy);
    return 1;
  }
  // Post.
  if (thumb_drag_) {
    thumb_drag_by(dy);
    return 1;
  }
  // A post moves by its title bar, but not while a selection is being dragged.
  if (!dragging_ && !resizing_ && selection_state_ != 1 &&
      strictly_inside(sx, sy, x_, y_, x_ + w_, y_ + kTitleBarHeight) && may_start_drag()) {
    start_drag();
  }
  // The corner box includes its edges, so it is 11 x 11 px. The resize itself is applied only on
  // release. Until then the pointer is only recorded.
  if (!dragging_ && !resizing_ && x_ + w_ - kCornerSize <= sx && sx <= x_ + w_ &&
      y_ + h_ - kCornerSize <= sy && sy <= y_ + h_ && may_start_drag()) {
    resizing_ = true;
    resize_cx_ = x_ + w_;
    resize_cy_ = y_ + h_;
    desk::DESK_RESIZING = 1;
  }
  if (resizing_) {
    resize_px_ = px;
    resize_py_ = py;
    g_case_desk.pointer_x = px;
    g_case_desk.pointer_y = py;
    return 1;
  }
  if (!dragging_) {
    if (!may_start_drag()) return 0;
    const bool ctrl = (m.flags & draw::MOUSE_CTRL) != 0;
    // An unfinished selection keeps growing wherever the pointer goes.
    if (selection_state_ == 1) {
      selection_drag(px, py, ctrl);
      return 1;
    }
    const int top = scroll_y_ + impl_->thumb_offset;
    // A thumb drag can start only when there is no selection.
    if (selection_state_ == 0 && scroll_x_ < px && px < x_ + w_ - 1 && top <= py &&
        py < top + impl_->thumb_height) {
      thumb_drag_ = true;
      desk::DESK_SCROLLDRAG = slot_;
      thumb_drag_begin();
      return 1;
    }
    if (content_x_ < px && px < scroll_x_ && content_y_ < py && py < y_ + h_ - kCornerSize) {
      selection_drag(px, py, ctrl);
      return 1;
    }
    return 0;
  }
  drag_by(dx, dy);
  return 1;
}

void CaseWidget::pointer_release(int px, int py, unsigned flags) {
  if (record_ == nullptr) return;
  const bool ctrl = (flags & draw::MOUSE_CTRL) != 0;
  if (resizing_) {
    resizing_ = false;
    desk::DESK_RESIZING = 0;
    // The size change is the distance from the corner where the resize began. For example, a
    // corner at x 500 released at 540 widens the case by 40.
    apply_size_change(px - resize_cx_, py - resize_cy_, true);
    set_modified();
  }
  // A release at or below the case top turns a selection being dragged into a finished one, or
  // clears a finished one.
  if (py >= y_) {
    if (selection_state_ == 1)
      selection_state_ = 2;
    else if (selection_state_ == 2)
      clear_selection();
  }
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    // Ctrl+click inside a picture opens its file, and Ctrl+click on a post opens the item line
    // under it.
    if (ctrl && strictly_inside(px, py, x_, y_, x_ + pic_w_, y_ + pic_h_)) open_picture();
  } else if (ctrl) {
    open_item_at(px, py);
  }
  // The strip shows only while the case is focused; hidden buttons do not act.
  int button = focused() ? armor_button_at(px, py) : -1;
  if (button >= 0) run_button(button);
}

void CaseWidget::wheel(int delta, int px, int py, unsigned flags) {
  (void)px;
  (void)py;
  if (record_ == nullptr || delta == 0) return;
  // The wheel zooms photos and maps instead of scrolling them.
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    zoom_step(delta);
    return;
  }
  if (flags & draw::MOUSE_CTRL) {
    int index = record_->text_size % kTextSizes;
    int at = 0;
    while (kSizeOrder[at] != index) ++at;
    // Steps one font size along kSizeOrder and stops at either end. For example, index 0 (14 px)
    // sits at position 2, so a step up gives index 3 (18 px).
    int next = delta > 0 ? at + 1 : at - 1;
    if (next < 0 || next >= kTextSizes) return;
    under_desk_lock([&] { record_->text_size = static_cast<uint8_t>(kSizeOrder[next]); });
    // A thumb drag in progress is cancelled because the row metrics change under it.
    thumb_drag_ = false;
    if (desk::DESK_SCROLLDRAG == slot_) desk::DESK_SCROLLDRAG = -1;
    compute_metrics();
    place();
    build_background();
    layout(kLayoutKeep);
    sync_caret(record_, metrics_, impl_);
    build_thumbs();
    // The shown size, which compute_metrics clamped, is written back as the stored size.
    under_desk_lock([&] {
      record_->width = w_;
      record_->height = h_;
    });
    write_hit();
    set_modified();
    return;
  }
  scroll_rows(delta);
}

// ---- Pictures under the pointer ----

int CaseWidget::picture_item_under_point(int px, int py) const {
  if (record_ == nullptr || kind_ != store::kCasePost) return -1;
  if (!(content_x_ <= px && px < content_x_ + metrics_.content_width && content_y_ <= py &&
        py < content_y_ + metrics_.content_height)) {
    return -1;
  }
  // The row is counted from the first visible row, as picture_slot_at_row expects.
  return picture_slot_at_row(record_, impl_, (py - content_y_) / metrics_.line_height);
}

static int put_picture_file(const std::string& native) {
  struct stat st;
  // Only an existing regular file is handed on. The desk hook takes precedence over the built-in
  // put, which receives a number from the general generator.
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kCaseNoPicture;
  if (g_case_desk.put_picture != nullptr) return g_case_desk.put_picture(native.c_str());
  int rc = draw::put_picture_file(native.c_str(), static_cast<unsigned>(store::next_general_rng()));
  return rc == draw::kPictureFileOk ? 0 : kCaseNoPicture;
}

int CaseWidget::copy_picture() {
  if (picture_item_ < 0) return kCaseNoPicture;
  const store::ContentItem& item = record_->items[picture_item_];
  std::string path = safe_item_path(item.path, sizeof item.path);
  if (path.empty()) return kCaseNoPicture;
  // Copies the file of the zoomed copy at the current zoom, not the stored picture.
  return put_picture_file(
      platform::native_path(draw::zoomed_copy_name(store::store_root(), path, zoom_)));
}

int CaseWidget::copy_picture_under_point(int px, int py) {
  if (record_ == nullptr) return kCaseNoPicture;
  if (kind_ == store::kCasePhoto || kind_ == store::kCaseMap) {
    // Starting from x_ - 1 and y_ - 1 makes the picture's top and left edges count as inside.
    if (!strictly_inside(px, py, x_ - 1, y_ - 1, x_ + pic_w_, y_ + pic_h_)) return kCaseNoPicture;
    return copy_picture();
  }
  int slot = picture_item_under_point(px, py);
  if (slot < 0) return kCaseNoPicture;
  std::string path = safe_item_path(record_->items[slot].path, sizeof record_->items[slot].path);
  if (path.empty()) return kCaseNoPicture;
  // For a picture line in a post, the stored picture file itself is copied.
  return put_picture_file(platform::native_path(store::store_root() + path));
}

// Hands a file or link to the desktop's opener as one argument, never through a shell. A
// target that starts with "-" (it would read as an option) is refused; links open only
// with http, https and file addresses.
static void open_target(const std::string& target, bool link = false) {
  if (target.empty() || target[0] == '-') return;
  if (link) {
    // Only the first eight characters are lowercased, which is enough for all three prefixes, so
    // the scheme matches in any case.
    std::string lower = target.substr(0, 8);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 &&
        lower.rfind("file://", 0) != 0) {
      return;
    }
  }
  if (g_case_desk.open_with_shell != nullptr)
    g_case_desk.open_with_shell(target.c_str());
  else
    platform::open_with_desktop(target.c_str());
}

void CaseWidget::open_picture() {
  if (picture_item_ < 0) return;
  const store::ContentItem& item = record_->items[picture_item_];
  std::string path = safe_item_path(item.path, sizeof item.path);
  if (!path.empty()) open_target(platform::native_path(store::store_root() + path));
}

void CaseWidget::open_item_at(int px, int py) {
  if (kind_ != store::kCasePost) return;
  if (!(content_x_ <= px && px < content_x_ + metrics_.content_width && content_y_ <= py &&
        py < content_y_ + metrics_.content_height)) {
    return;
  }
  // The row is divided by a line height of at least 1 and counted from the first visible row.
  int index = line_at_row(impl_, (py - content_y_) / std::max(1, metrics_.line_height));
  if (index < 0) return;
  size_t i = static_cast<size_t>(index);
  const ContentLine& line = impl_->lines[i];
  if (line.kind == kLineText || line.slot < 0) return;
  const store::ContentItem& item = record_->items[line.slot];
  std::string path(item.path, store::field_length(item.path, sizeof item.path));
  // Pictures open from the data folder through the checked path. Files open from their stored GBK
  // path converted to UTF-8. Every other item kind, a link still waiting for its title included,
  // opens as a link and must pass the scheme check.
  if (line.kind == kItemImage) {
    std::string safe = safe_item_path(item.path, sizeof item.path);
    if (!safe.empty()) open_target(platform::native_path(store::store_root() + safe));
  } else if (line.kind == kItemFile) {
    if (!path.empty() && path[0] != '-')
      open_target(platform::native_path(platform::gbk_to_utf8(path)));
  } else {
    open_target(platform::gbk_to_utf8(path), true);
  }
}

}  // namespace wf::cases
