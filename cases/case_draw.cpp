// Drawing of a case in each of its kinds, in its fixed order: shadows, armor strip,
// background or picture, focus frame, title or caption, content, pin mark, rubber band,
// tooltip, resize grip and scroll bar, with the alpha rules of dragged and marked cases.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cases/case_art.h"
#include "cases/case_internal.h"
#include "cases/case_widget.h"
#include "state/desk_state.h"
#include "store/stamp.h"

namespace wf::cases {
namespace {

// Title text offset from the case's top-left corner; inside the composed post image that corner is
// 0,0.
constexpr int kTitleTextX = 8, kTitleTextY = 7;
// Where the content sits inside the composed post image; the faded path places it at content_x_,
// content_y_ instead.
constexpr int kContentLeft = 10, kContentTop = 38;
constexpr int kTitleFontHeight = 16, kTitleFontWidth = 7;
constexpr int kPinDx = 5, kPinDy = -22;
constexpr int kTooltipDx = 10, kTooltipDy = 30;
constexpr int kGripInset = 11;
constexpr int kPhotoCaptionTextX = 15, kPhotoCaptionTextY = 14;
constexpr int kMapCaptionTextX = 8, kMapCaptionTextY = 7;
constexpr int kSignHalf = 5;
constexpr int kUnsignHalf = 10;
// Rubber-band colours by link mode, picked by mode_color; any mode other than up or down gets
// kLateralColor.
constexpr draw::color_t kUpColor = 0x000000;
constexpr draw::color_t kDownColor = 0xD70020;
constexpr draw::color_t kLateralColor = 0x00A800;
// Drawn one pixel below the rubber band as its shadow line.
constexpr draw::color_t kLineShadow = 0x8E8E8E;

// Maps an armor button function to the family prefix of its picture names; a function not listed
// returns null, so no button or tooltip picture is drawn for it.
const char* family_of(ArmorFunction f) {
  switch (f) {
    case ARMOR_KIND: return "ARMOR_RESIZE";
    case ARMOR_CUT: return "ARMOR_CUT";
    case ARMOR_COPY: return "ARMOR_COPY";
    case ARMOR_PASTE: return "ARMOR_PASTE";
    case ARMOR_UP: return "ARMOR_UP";
    case ARMOR_LATERAL: return "ARMOR_LINE";
    case ARMOR_DOWN: return "ARMOR_DOWN";
    case ARMOR_PIN: return "ARMOR_TACI";
    case ARMOR_ZOOM_IN: return "ARMOR_ZOOM_IN";
    case ARMOR_ZOOM_OUT: return "ARMOR_ZOOM_OUT";
    case ARMOR_SIGN: return "ARMOR_SIGN";
    case ARMOR_UNSIGN: return "ARMOR_UNSIGN";
    case ARMOR_LEVEL_DOWN: return "ARMOR_LEVEL_DOWN";
    case ARMOR_LEVEL_LOCK: return "ARMOR_LEVEL_LOCK";
    case ARMOR_LEVEL_UP: return "ARMOR_LEVEL_UP";
    default: return nullptr;
  }
}

// The picture of a button in a state; the kind switch and the pin have four looks, the
// others three.
draw::PIMAGE button_picture(ArmorFunction f, int state) {
  // The state is clamped to the last look: for ARMOR_CUT a state of 5 gives ARMOR_CUT_2, and for
  // ARMOR_KIND it gives ARMOR_RESIZE_3.
  const char* family = family_of(f);
  if (family == nullptr) return nullptr;
  int looks = (f == ARMOR_KIND || f == ARMOR_PIN) ? 4 : 3;
  char name[48];
  std::snprintf(name, sizeof name, "%s_%d", family, std::clamp(state, 0, looks - 1));
  return case_picture(name);
}

draw::PIMAGE tooltip_picture(ArmorFunction f, int kind) {
  // The kind switch's tooltip depends on the case: a title shows ARMOR_TO_POST, any other kind
  // ARMOR_TO_TITLE.
  if (f == ARMOR_KIND) {
    return case_picture(kind == store::kCaseTitle ? "ARMOR_TO_POST" : "ARMOR_TO_TITLE");
  }
  const char* family = family_of(f);
  if (family == nullptr) return nullptr;
  char name[48];
  // family + 6 skips the ARMOR_ prefix that every family name carries, so ARMOR_CUT gives
  // ARMOR_REM_CUT and ARMOR_PIN gives ARMOR_REM_TACI.
  std::snprintf(name, sizeof name, "ARMOR_REM_%s", family + 6);
  return case_picture(name);
}

draw::color_t mode_color(int mode) {
  if (mode == kModeUp) return kUpColor;
  if (mode == kModeDown) return kDownColor;
  return kLateralColor;
}

// The case title, bounded by its field, with control bytes shown as spaces.
void title_text(const store::CaseRecord* rec, char* out, size_t cap) {
  // The bound keeps n below both cap and the field size, which leaves room for the terminator
  // written after the loop.
  size_t n = store::field_length(rec->title, std::min(cap - 1, sizeof rec->title - 1));
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(rec->title[i]);
    out[i] = (c < 0x20) ? ' ' : static_cast<char>(c);
  }
  out[n] = 0;
}

// The program's own art: pure black is its colour key (transparent).
void blit(draw::PIMAGE target, draw::PIMAGE source, int x, int y, unsigned alpha) {
  if (source == nullptr) return;
  // Opaque art goes through the colour-keyed copy, and anything less through a keyed blend at that
  // alpha, with key 0 in both cases.
  if (alpha >= kAlphaOpaque)
    draw::putimage_transparent(target, source, x, y, 0);
  else
    draw::putimage_keyblend(target, source, x, y, 0, alpha);
}

// A post's content, which holds the user's pictures: every pixel shows as it is, pure
// black too (the colour key is only for the program's own art).
void put_content(draw::PIMAGE target, draw::PIMAGE content, int x, int y, unsigned alpha) {
  if (content == nullptr) return;
  if (alpha < kAlphaOpaque) {
    draw::putimage_alphablend(target, content, x, y, alpha);
    return;
  }
  // putimage draws on the current target, so the target is switched for the copy and the previous
  // one is put back; the same pattern recurs below.
  draw::PIMAGE keep = draw::gettarget();
  draw::drawtarget(target);
  draw::putimage(x, y, content);
  draw::drawtarget(keep);
}

}  // namespace

unsigned CaseWidget::case_alpha() const {
  // A drag fades only the front-most case, and the dragged look wins over the clipboard look.
  if (dragging_ && front_most()) return kAlphaDragged;
  if (in_clipboard()) return kAlphaClipboard;
  return kAlphaOpaque;
}

void CaseWidget::draw_shadows(draw::PIMAGE target, int W, int H) {
  // Both shadows depend on shadow_h being set. They are offset 3 pixels so they show below and
  // right of the case, and W and H let picture cases pass their picture size.
  if (impl_->shadow_h == nullptr) return;
  draw::putimage_alphablend(target, impl_->shadow_h, x_ + 3, y_ + H, kAlphaShadow);
  draw::putimage_alphablend(target, impl_->shadow_v, x_ + W, y_ + 3, kAlphaShadow);
}

void CaseWidget::draw_armor(draw::PIMAGE target) {
  // Photo and map strips are translucent, with one alpha while a button is hovered and another
  // when none is; a case in the clipboard uses the clipboard alpha whatever its kind.
  const bool picture_kind = kind_ == store::kCasePhoto || kind_ == store::kCaseMap;
  unsigned alpha = kAlphaOpaque;
  if (in_clipboard())
    alpha = kAlphaClipboard;
  else if (picture_kind)
    alpha = hovered_ >= 0 ? kAlphaStripHover : kAlphaStripIdle;
  int n = armor_button_count(kind_);
  // button_state_ and button_x_ are indexed by the same button position as armor_function.
  for (int i = 0; i < n; ++i) {
    draw::PIMAGE pic = button_picture(armor_function(kind_, i), button_state_[i]);
    blit(target, pic, button_x_[i], strip_y_, alpha);
  }
}

void CaseWidget::draw_tooltip(draw::PIMAGE target) {
  // hovered_ is a button index and is negative when no button is hovered; the tip sits kTooltipDx,
  // kTooltipDy from that button's left edge and the strip top.
  if (hovered_ < 0) return;
  draw::PIMAGE tip = tooltip_picture(armor_function(kind_, hovered_), kind_);
  if (tip == nullptr) return;
  draw::PIMAGE keep = draw::gettarget();
  draw::drawtarget(target);
  draw::putimage(button_x_[hovered_] + kTooltipDx, strip_y_ + kTooltipDy, tip);
  draw::drawtarget(keep);
}

void CaseWidget::draw_title_text(draw::PIMAGE target) {
  char title[store::kNameField + 1];
  title_text(record_, title, sizeof title);
  // An empty title draws nothing; the font, transparent back mode and skin colour are set on the
  // target on each call.
  if (title[0] == 0) return;
  draw::choosefont(kTitleFontHeight, kTitleFontWidth, "Consolas", target);
  draw::textbackmode(draw::TEXT_TRANSPARENT, target);
  draw::linecolor(case_colors(skin_).title_text, target);
  draw::drawtext(x_ + kTitleTextX, y_ + kTitleTextY, title, target);
}

void CaseWidget::draw_pin(draw::PIMAGE target, unsigned alpha) {
  if (!pinned()) return;
  // A pin_mark hook on the desk supplies the mark; without one the TACI_MARK picture is used.
  draw::PIMAGE mark =
      g_case_desk.pin_mark != nullptr ? g_case_desk.pin_mark() : case_picture("TACI_MARK");
  if (mark != nullptr) draw::putimage_keyblend(target, mark, x_ + kPinDx, y_ + kPinDy, 0, alpha);
}

void CaseWidget::draw_rubber_band(draw::PIMAGE target) {
  // The band shows only while the desk's link mode lies between kModeUp and kModeDown and is
  // latched on this case, and only on the link's source case, matched by dir, frame and kase.
  int mode = desk::DESK_LINK;
  if (mode < kModeUp || mode > kModeDown || !latched_[mode]) return;
  const store::Position& src = g_case_desk.link_source;
  if (src.dir != pos_.dir || src.frame != pos_.frame || src.kase != pos_.kase) return;
  int ax = anchor_x_, ay = anchor_y_;
  int ex = g_case_desk.pointer_x, ey = g_case_desk.pointer_y;
  draw::linecolor(mode_color(mode), target);
  // Four lines whose ends differ by one pixel in x make the band two pixels wide; the grey line
  // one pixel lower reads as its shadow.
  draw::drawline(ax, ay, ex, ey, target);
  draw::drawline(ax, ay, ex + 1, ey, target);
  draw::drawline(ax + 1, ay, ex, ey, target);
  draw::drawline(ax + 1, ay, ex + 1, ey, target);
  draw::linecolor(kLineShadow, target);
  draw::drawline(ax, ay + 1, ex, ey + 1, target);
}

void CaseWidget::draw_focus_frame(draw::PIMAGE target, int right, int bottom) {
  // No frame unless DESK_DIALOG is -1. Without a color_theme hook the theme counts as 0, so only
  // theme 2 gets its own colour.
  if (!focused() || desk::DESK_DIALOG != -1) return;
  int theme = g_case_desk.color_theme != nullptr ? g_case_desk.color_theme() : 0;
  draw::linecolor(theme == 2 ? kFocusColorTheme2 : kFocusColor, target);
  draw::framerect(x_, y_, right, bottom, target);
}

// Background, title and content of a post in one image: the background keyed as the
// program's art, the content (pictures with their black) copied as it is.
void CaseWidget::compose_post() {
  // Content is brought up to date first. The composition is rebuilt only when it is missing or
  // marked dirty, or when the title bytes differ from the copy kept at the last composition, so a
  // renamed post recomposes without any other signal.
  redraw_content_if_needed();
  if (impl_->composed != nullptr && !impl_->composed_dirty &&
      std::memcmp(impl_->composed_title, record_->title, sizeof record_->title) == 0) {
    return;
  }
  // The image is made once, at w_ by h_.
  if (impl_->composed == nullptr) impl_->composed = draw::newimage(w_, h_);
  draw::PIMAGE img = impl_->composed;
  draw::putimage_transparent(img, impl_->background, 0, 0, 0);
  put_content(img, impl_->content, kContentLeft, kContentTop, kAlphaOpaque);
  // draw_title_text draws at x_, y_; zeroing them puts the title at the image's own origin, and
  // both must be restored before anything else reads the position.
  int keep_x = x_, keep_y = y_;
  x_ = y_ = 0;
  draw_title_text(img);
  x_ = keep_x;
  y_ = keep_y;
  // The kept title copy and the cleared flag make the next call return early until something
  // changes.
  std::memcpy(impl_->composed_title, record_->title, sizeof record_->title);
  impl_->composed_dirty = false;
}

void CaseWidget::draw_post(draw::PIMAGE target) {
  const bool focus = focused();
  const unsigned alpha = case_alpha();
  draw_shadows(target, w_, h_);
  if (focus) draw_armor(target);
  // An opaque post blits the cached composition. A faded one, dragged or in the clipboard, draws
  // background, frame, title and content one by one, so the content takes the case alpha.
  if (alpha >= kAlphaOpaque) {
    compose_post();
    give_up_parts();
    draw::PIMAGE keep = draw::gettarget();
    draw::drawtarget(target);
    draw::putimage(x_, y_, impl_->composed);
    draw::drawtarget(keep);
    draw_focus_frame(target, x_ + w_, y_ + h_);
  } else {
    draw::putimage_transparent(target, impl_->background, x_, y_, 0);
    draw_focus_frame(target, x_ + w_, y_ + h_);
    draw_title_text(target);
    redraw_content_if_needed();
    put_content(target, impl_->content, content_x_, content_y_, alpha);
  }
  draw_pin(target, alpha);
  draw_rubber_band(target);
  if (focus) draw_tooltip(target);
  if (front_most()) {
    char name[16];
    // The grip picture is chosen by skin, so skin 3 uses PULL_3, and it sits kGripInset pixels in
    // from the bottom-right corner.
    std::snprintf(name, sizeof name, "PULL_%d", skin_);
    draw::putimage_transparent(target, case_picture(name), x_ + w_ - kGripInset,
                               y_ + h_ - kGripInset, 0);
    if (resizing_) {
      // While resizing, an outline runs from the case's top-left corner to the pointer.
      draw::linecolor(kOutlineColor, target);
      draw::framerect(x_, y_, g_case_desk.pointer_x, g_case_desk.pointer_y, target);
    }
  }
  // Scroll bar: only while the content is longer than the view or the pointer is on it.
  const bool active = thumb_drag_ || thumb_hover_;
  if (impl_->thumb_height < metrics_.track_height || active) {
    if (active)
      draw::putimage_alphablend(target, impl_->track, scroll_x_, scroll_y_, kAlphaClipboard);
    int look = active ? (skin_ == 9 ? 1 : 2) : 0;  // hovered or dragged: dark, skin 9 lighter
    // The thumb is cut where it would pass the track's end: with a track of 200, an offset of 180
    // and a thumb of 40, only 20 pixels are drawn.
    int h = std::min(impl_->thumb_height, metrics_.track_height - impl_->thumb_offset);
    if (h > 0) {
      draw::PIMAGE keep = draw::gettarget();
      draw::drawtarget(target);
      draw::putimage(scroll_x_, scroll_y_ + impl_->thumb_offset, 10, h, impl_->thumbs[look], 10, h);
      draw::drawtarget(keep);
    }
  }
}

void CaseWidget::draw_title(draw::PIMAGE target, bool raised) {
  const bool focus = focused();
  const unsigned alpha = case_alpha();
  if (focus) draw_armor(target);
  // A raised title shows its full background, content and shadows. Otherwise only the title bar is
  // drawn, and its focus frame is kTitleWidth by kTitleBarHeight.
  if (raised) {
    draw::putimage_transparent(target, impl_->background, x_, y_, 0);
    draw_focus_frame(target, x_ + w_, y_ + h_);
  } else {
    char name[16];
    std::snprintf(name, sizeof name, "NOTEPAD_1%d", skin_);
    // A skin's own bar picture replaces the built-in title_bar when it exists; skin 2, for
    // example, looks for NOTEPAD_12.
    draw::PIMAGE bar = case_picture_found(name) ? case_picture(name) : impl_->title_bar;
    draw::putimage_transparent(target, bar, x_, y_, 0);
    draw_focus_frame(target, x_ + kTitleWidth, y_ + kTitleBarHeight);
  }
  draw_title_text(target);
  if (raised) {
    redraw_content_if_needed();
    put_content(target, impl_->content, content_x_, content_y_, alpha);
    draw_shadows(target, w_, h_);
  }
  draw_pin(target, alpha);
  draw_rubber_band(target);
  if (focus) draw_tooltip(target);
}

void CaseWidget::draw_picture_case(draw::PIMAGE target) {
  const bool photo = kind_ == store::kCasePhoto;
  const bool focus = focused();
  const unsigned alpha = case_alpha();
  // Picture cases have no cached composition: the picture is blended at the case alpha on every
  // frame, and the shadows use the picture size, not w_ and h_.
  draw::putimage_alphablend(target, impl_->picture, x_, y_, alpha);
  draw_shadows(target, pic_w_, pic_h_);
  // A photo's caption strip sits inside its frame border, while a map's starts at the corner.
  int cx = photo ? x_ + kPhotoFrameBorder : x_;
  int cy = photo ? y_ + kPhotoFrameBorder : y_;
  draw::putimage_alphablend(target, impl_->caption, cx, cy, kAlphaCaption);

  // Caption text, clipped to the caption strip.
  char title[store::kNameField + 1];
  title_text(record_, title, sizeof title);
  char caption[store::kNameField + 24];
  // A focused case adds its zoom, so the title Park at zoom 150 gives Park | 150%.
  if (focus)
    std::snprintf(caption, sizeof caption, "%s | %d%%", title, zoom_);
  else
    std::snprintf(caption, sizeof caption, "%s", title);
  int tx = x_ + (photo ? kPhotoCaptionTextX : kMapCaptionTextX);
  int ty = y_ + (photo ? kPhotoCaptionTextY : kMapCaptionTextY);
  int right = photo ? x_ + pic_w_ - kPhotoFrameBorder : x_ + pic_w_;
  int bottom = y_ + kCaptionHeight;
  int tw = draw::imagewidth(target), th = draw::imageheight(target);
  int cl = std::max(0, tx), ct = std::max(0, ty);
  // Text is drawn only when the caption is not empty and its start lies before the strip's right
  // and bottom edges and inside the target; the clip is reset to the whole target afterwards.
  if (caption[0] != 0 && cl < right && ct < bottom && cl < tw && ct < th) {
    draw::choosefont(16, 7, "Consolas", target);
    draw::textbackmode(draw::TEXT_TRANSPARENT, target);
    draw::linecolor(photo ? kCaptionTextColor : kMapCaptionTextColor, target);
    draw::cliprect(tx, ty, right, bottom, target);
    draw::drawtext(tx - cl, ty - ct, caption, target);
    draw::cliprect(0, 0, tw, th, target);
  }
  draw_pin(target, alpha);
  if (!photo) {
    // The stored count is capped at kMapSigns, so a larger count cannot read past map_signs.
    int signs = std::min<int>(record_->map_sign_count, store::kMapSigns);
    draw::PIMAGE point = case_picture("MAP_POINT");
    // Each sign is centred on its stored offset from the case corner, kSignHalf pixels each way.
    for (int i = 0; i < signs; ++i) {
      const store::MapSign& s = record_->map_signs[i];
      draw::putimage_keyblend(target, point, x_ + s.x - kSignHalf, y_ + s.y - kSignHalf, 0,
                              kAlphaShadow);
    }
    // Only the case named by sign_slot previews the pending action at the pointer: a point when
    // adding, MAP_UNSIGN when removing.
    if (g_case_desk.sign_slot == slot_ && desk::DESK_SIGN == kModeAddSign) {
      draw::putimage_keyblend(target, point, g_case_desk.pointer_x - kSignHalf,
                              g_case_desk.pointer_y - kSignHalf, 0, kAlphaShadow);
    } else if (g_case_desk.sign_slot == slot_ && desk::DESK_SIGN == kModeRemoveSign) {
      draw::putimage_transparent(target, case_picture("MAP_UNSIGN"),
                                 g_case_desk.pointer_x - kUnsignHalf,
                                 g_case_desk.pointer_y - kUnsignHalf, 0);
    }
  }
  // Strip and tooltip come last so they sit above the picture, caption and signs; of the picture
  // cases, only photos show the rubber band.
  if (focus) {
    draw_armor(target);
    draw_tooltip(target);
  }
  if (photo) draw_rubber_band(target);
}

void CaseWidget::draw(draw::PIMAGE target, bool raised) {
  // A widget without a record draws nothing. Images are ensured before any kind-specific drawing,
  // and associations are drawn after it, over the case.
  if (record_ == nullptr) return;
  ensure_images();
  switch (kind_) {
    case store::kCaseTitle: draw_title(target, raised); break;
    case store::kCasePhoto:
    case store::kCaseMap: draw_picture_case(target); break;
    default: draw_post(target); break;
  }
  draw_associations(target);
}

}  // namespace wf::cases
