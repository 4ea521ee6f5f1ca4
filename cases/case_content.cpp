// The content of a post as the widget shows it: the closing newlines, the display lines
// (text lines wrapped to the content width, item lines for the "**img:", "**fle:" and
// "**htp:" markers), the picture previews (kept in memory and as "_preview.jpg" files next
// to the pictures), the content image with selection and caret, caret synchronisation and
// the scroll position.
//
// Every read of the text and the item slots is bounded by its field, whatever the record
// holds: a marker whose slot number is not two digits naming a slot 0..29 is an
// ordinary text line, and picture paths that leave the data folder are never read.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "cases/case_internal.h"
#include "platform/paths.h"
#include "store/stamp.h"

namespace wf::cases {
namespace {

constexpr draw::color_t kFileColor = 0x0000A8;
constexpr draw::color_t kLinkColor = 0x5454FC;
constexpr draw::color_t kLinkWaitColor = 0xA80000;
constexpr draw::color_t kSelectedBack = 0x161418;
constexpr int kBoldWeight = 700;
constexpr int kPreviewQuality = 85;

bool file_exists(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the text end with three newlines (the closing newlines the caret never enters):
// as many are appended as the run of newlines at its end lacks. Never past the field.
void close_text(store::CaseRecord* rec) {
  int len = content_length(rec);
  int have = 0;
  while (have < kClosingNewlines && len - 1 - have >= 0 && rec->text[len - 1 - have] == '\n') {
    ++have;
  }
  const int add = kClosingNewlines - have;
  if (add == 0) return;
  under_desk_lock([&] {
    for (int i = 0; i < add && len + 1 < store::kTextField; ++i) rec->text[len++] = '\n';
    rec->text[len] = 0;
  });
}

// The bytes of the character at p: two for a byte 0x80-0xFF followed by a byte that is not
// a newline, else one.
inline int char_bytes(const char* text, int p, int len) {
  return (static_cast<unsigned char>(text[p]) >= 0x80 && p + 1 < len && text[p + 1] != '\n') ? 2
                                                                                             : 1;
}

// Collects one text line from `at`; returns its byte count (at least 1). Control bytes
// other than the newline become spaces in the text itself.
int take_text_line(store::CaseRecord* rec, int at, int len, int width, int char_width) {
  char* text = rec->text;
  int r = width;
  int p = at;
  while (p < len) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (c == '\n') {
      if (r > 6) ++p;
      break;
    }
    if (c >= 0x80) {
      if (r <= 13) break;
      p += char_bytes(text, p, len);
      r -= 2 * char_width;
      continue;
    }
    if (r <= 6) break;
    if (c < 0x20) under_desk_lock([&] { text[p] = ' '; });
    ++p;
    r -= char_width;
  }
  if (p == at) p += char_bytes(text, at, len);  // always make progress
  return p - at;
}

std::string preview_name(const std::string& picture_native) {
  return picture_native + "_preview.jpg";
}

// Builds the preview of a picture: scaled (never enlarged) to fit the content box, written
// as "<picture>_preview.jpg". nullptr when the picture cannot be read.
draw::PIMAGE build_preview(const std::string& picture, const CaseMetrics& m) {
  draw::PIMAGE source = draw::newimage();
  if (draw::getimage(source, picture.c_str()) != 0) {
    draw::dropimage(source);
    return nullptr;
  }
  const int W = draw::imagewidth(source), H = draw::imageheight(source);
  const int cw = std::max(1, m.content_width), ch = std::max(1, m.content_height);
  double s = std::min({1.0, static_cast<double>(cw) / W, static_cast<double>(ch) / H});
  int dw = std::clamp(static_cast<int>(W * s), 1, cw);
  int dh = std::clamp(static_cast<int>(H * s), 1, ch);
  draw::PIMAGE preview = draw::newimage(dw, dh);
  draw::PIMAGE keep = draw::gettarget();
  draw::drawtarget(preview);
  draw::putimage(0, 0, dw, dh, source, W, H, draw::PUT_COPY);
  draw::drawtarget(keep);
  draw::dropimage(source);
  draw::writeimagejpeg(preview, preview_name(picture).c_str(), kPreviewQuality);
  return preview;
}

// Fills the display size of a picture line from the cached preview, the preview file or a
// new preview. Returns false when the picture file is gone (the caller invalidates it).
bool picture_line(store::CaseRecord* rec, const CaseMetrics& m, CaseWidget::Impl* impl, int slot,
                  int mode, ContentLine* line) {
  line->kind = kItemImage;
  line->pic_w = line->pic_h = 0;
  const store::ContentItem& item = rec->items[slot];
  std::string path = safe_item_path(item.path, sizeof item.path);
  if (path.empty()) return true;  // nothing to show, nothing read
  if (impl->previews[slot] != nullptr && mode != kLayoutFull) {
    line->pic_w = impl->preview_w[slot];
    line->pic_h = impl->preview_h[slot];
    return true;
  }
  std::string native = platform::native_path(store::store_root() + path);
  if (!file_exists(native)) return false;
  drop_image(impl->previews[slot]);
  draw::PIMAGE preview = draw::newimage();
  std::string name = preview_name(native);
  if (!file_exists(name) || draw::getimage(preview, name.c_str()) != 0) {
    draw::dropimage(preview);
    preview = build_preview(native, m);
  }
  if (preview == nullptr) return true;
  impl->previews[slot] = preview;
  impl->preview_w[slot] = line->pic_w = draw::imagewidth(preview);
  impl->preview_h[slot] = line->pic_h = draw::imageheight(preview);
  return true;
}

// A picture whose file is missing: its slot is freed and its marker becomes the text
// "图片无效".
void invalidate_picture(store::CaseRecord* rec, CaseWidget::Impl* impl, int at, int bytes,
                        int slot) {
  under_desk_lock([&] {
    std::memset(&rec->items[slot], 0, sizeof rec->items[slot]);
    if (bytes >= 8) std::memcpy(rec->text + at, kInvalidPicture, 8);
  });
  drop_image(impl->previews[slot]);
}

size_t name_length(const store::ContentItem& item) {
  return store::field_length(item.name, sizeof item.name - 1);
}

void measure_scroll_bar(const CaseMetrics& m, CaseWidget::Impl* impl) {
  int track = m.track_height;
  int rows = impl->total_rows > 0 ? impl->total_rows : 1;
  int visible = m.rows > 0 ? m.rows : 1;
  double pages = static_cast<double>(rows) / visible;
  int thumb = pages > 0 ? static_cast<int>(track / pages) : track;
  if (thumb > track || thumb < 0) thumb = track;
  impl->thumb_height = std::max(thumb, 1);
  impl->pixels_per_row = track / rows;
}

}  // namespace

int content_length(const store::CaseRecord* rec) {
  return static_cast<int>(store::field_length(rec->text, store::kTextField - 1));
}

int marker_at(const char* text, int at, int len, uint32_t* kind, int* bytes) {
  if (len - at < 7 || text[at] != '*' || text[at + 1] != '*' || text[at + 5] != ':') return -1;
  if (std::memcmp(text + at + 2, "img", 3) == 0)
    *kind = kItemImage;
  else if (std::memcmp(text + at + 2, "fle", 3) == 0)
    *kind = kItemFile;
  else if (std::memcmp(text + at + 2, "htp", 3) == 0)
    *kind = kItemLink;
  else
    return -1;
  // Exactly two digits (as the markers are written), then the newline or the end.
  const char d0 = text[at + 6], d1 = at + 7 < len ? text[at + 7] : 0;
  if (d0 < '0' || d0 > '9' || d1 < '0' || d1 > '9') return -1;
  if (at + 8 < len && text[at + 8] != '\n') return -1;
  const int value = (d0 - '0') * 10 + (d1 - '0');
  if (value >= store::kContentItems) return -1;
  *bytes = std::min(kMarkerBytes, len - at);
  return value;
}

void drop_previews(CaseWidget::Impl* impl) {
  for (int i = 0; i < store::kContentItems; ++i) {
    drop_image(impl->previews[i]);
    impl->preview_w[i] = impl->preview_h[i] = 0;
  }
}

void layout_content(store::CaseRecord* rec, const CaseMetrics& m, CaseWidget::Impl* impl,
                    int mode) {
  if (mode == kLayoutDrop || mode == kLayoutFull) drop_previews(impl);
  const int lh = std::max(1, m.line_height);
  bool again = true;
  while (again) {
    again = false;
    close_text(rec);
    const char* text = rec->text;
    const int len = content_length(rec);
    impl->length = len;
    impl->lines.clear();
    int at = 0;
    while (at < len && static_cast<int>(impl->lines.size()) < kMaxLines) {
      ContentLine line;
      line.start = at;
      line.height = lh;
      uint32_t kind = 0;
      int bytes = 0;
      int slot = marker_at(text, at, len, &kind, &bytes);
      if (slot >= 0) {
        const store::ContentItem& item = rec->items[slot];
        line.slot = slot;
        line.bytes = bytes;
        if (kind == kItemImage) {
          if (!picture_line(rec, m, impl, slot, mode, &line)) {
            invalidate_picture(rec, impl, at, bytes, slot);
            again = true;
            break;
          }
          line.length = static_cast<int>(name_length(item));
          line.height = line.pic_h;
          line.rows = line.pic_h / lh + 1;
        } else if (kind == kItemLink) {
          line.kind = item.kind == kItemLinkWait ? kItemLinkWait : kItemLink;
          line.length =
              line.kind == kItemLinkWait ? kWaitingNameLength : static_cast<int>(name_length(item));
        } else {
          line.kind = kItemFile;
          line.length = static_cast<int>(name_length(item));
        }
      } else {
        line.bytes = line.length = take_text_line(rec, at, len, m.content_width, m.char_width);
      }
      at += line.bytes;
      impl->lines.push_back(line);
    }
  }
  int rows = 0;
  for (const ContentLine& l : impl->lines) rows += l.rows;
  impl->total_rows = rows;
  measure_scroll_bar(m, impl);
  set_first_row(m, impl, impl->first_row, false);
  impl->content_dirty = true;
}

void set_first_row(const CaseMetrics& m, CaseWidget::Impl* impl, int row, bool move_thumb) {
  row = std::clamp(row, 0, std::max(0, impl->total_rows - 1));
  impl->first_row = row;
  int line = 0, acc = 0;
  const int n = static_cast<int>(impl->lines.size());
  while (line < n && acc + impl->lines[line].rows <= row) acc += impl->lines[line++].rows;
  if (line >= n) line = std::max(0, n - 1), acc = row;
  impl->first_line = line;
  impl->row_offset = row - acc;
  const int top = std::max(0, m.track_height - impl->thumb_height);
  if (move_thumb || impl->thumb_offset > top) {
    impl->thumb_offset = std::clamp(row * impl->pixels_per_row, 0, top);
  }
  if (row == 0) impl->thumb_offset = 0;
  impl->content_dirty = true;
}

int line_at_row(const CaseWidget::Impl* impl, int row) {
  if (row < 0) return -1;
  int target = impl->first_row + row;
  int acc = 0;
  for (size_t i = 0; i < impl->lines.size(); ++i) {
    acc += impl->lines[i].rows;
    if (target < acc) return static_cast<int>(i);
  }
  return -1;
}

void store_view(store::CaseRecord* rec, const CaseWidget::Impl* impl) {
  under_desk_lock([&] {
    rec->caret_offset = impl->caret;
    rec->caret_line = impl->caret_line;
    rec->caret_column = impl->caret_column;
    rec->preferred_column = impl->preferred;
    rec->first_row = impl->first_row;
    rec->first_line = impl->first_line;
    rec->last_line = impl->last_line;
    rec->row_offset = impl->row_offset;
    rec->pixels_per_row = impl->pixels_per_row;
    rec->thumb_offset = impl->thumb_offset;
    rec->thumb_height = impl->thumb_height;
    rec->thumb_drag = impl->thumb_drag;
    rec->thumb_drag_start = impl->thumb_start;
  });
}

void sync_caret(store::CaseRecord* rec, const CaseMetrics& m, CaseWidget::Impl* impl) {
  const int n = static_cast<int>(impl->lines.size());
  if (n == 0) {
    impl->caret = impl->caret_line = impl->caret_column = 0;
    store_view(rec, impl);
    return;
  }
  // The caret stays out of the closing newlines and inside what the lines cover.
  const ContentLine& last = impl->lines[static_cast<size_t>(n - 1)];
  int covered = last.start + last.bytes;
  int top = std::max(0, std::min(impl->length - kClosingNewlines, covered - 1));
  impl->caret = std::clamp(impl->caret, 0, top);
  int i = 0;
  while (i + 1 < n && impl->caret >= impl->lines[i].start + impl->lines[i].bytes) ++i;
  const ContentLine& line = impl->lines[static_cast<size_t>(i)];
  impl->caret_line = i;
  if (line.kind != kLineText) {
    impl->caret = line.start;
    impl->caret_column = 0;
  } else {
    // Back to the start of a two-byte character the offset would split.
    int p = line.start;
    const int end = line.start + line.bytes;
    while (p < impl->caret) {
      int step = char_bytes(rec->text, p, end);
      if (p + step > impl->caret) break;
      p += step;
    }
    impl->caret = p;
    impl->caret_column = p - line.start;
  }
  // Rows up to the caret line, and up to the last line the caret can reach (the closing
  // newlines below it hold no text).
  int row = 0, text_rows = 0;
  for (int k = 0; k < n; ++k) {
    const ContentLine& l = impl->lines[static_cast<size_t>(k)];
    if (k < i) row += l.rows;
    if (k == 0 || l.start <= top) text_rows += l.rows;
  }
  const int visible = std::max(1, m.rows);
  // No view starts lower than the one that ends with the last row of text: below it the
  // post would show less of its text than fits.
  const int lowest = std::max(0, text_rows - visible);
  if (impl->first_row > lowest) set_first_row(m, impl, lowest, true);
  // A caret line above the view becomes its first row; one below it its last rows, so that
  // the text above the caret stays in sight (Ctrl+End onto a last, empty line).
  if (row < impl->first_row) {
    set_first_row(m, impl, row, true);
  } else if (row >= impl->first_row + visible) {
    const int caret_rows = std::max(1, line.rows);
    set_first_row(m, impl, std::max(0, std::min(row, row + caret_rows - visible)), true);
  }
  impl->content_dirty = true;
  store_view(rec, impl);
}

void draw_content(const store::CaseRecord* rec, const CaseMetrics& m, int skin,
                  CaseWidget::Impl* impl, bool caret_shown) {
  draw::PIMAGE img = impl->content;
  if (img == nullptr) return;
  const CaseColors& colors = case_colors(skin);
  draw::backcolor(colors.body, img);
  draw::clearimage(img);
  draw::textbackmode(draw::TEXT_TRANSPARENT, img);
  draw::textbackcolor(kSelectedBack, img);
  draw::choosefont(m.font_height, 0, "宋体", img);
  draw::FONTDESC plain = draw::currentfont(img);
  draw::FONTDESC bold = plain;
  bold.weight = kBoldWeight;
  const int cw = m.char_width;

  char buffer[store::kTextField + 1];
  const int n = static_cast<int>(impl->lines.size());
  int y = -impl->row_offset * m.line_height;
  int i = impl->first_line;
  impl->last_line = i;
  for (; i < n && y < m.content_height; ++i) {
    const ContentLine& line = impl->lines[static_cast<size_t>(i)];
    impl->last_line = i;
    const bool selected = impl->sel_first >= 0 && i >= impl->sel_first && i <= impl->sel_last;
    const bool caret_here = i == impl->caret_line;
    if (line.kind == kLineText) {
      int shown = line.bytes;
      if (shown > 0 && rec->text[line.start + shown - 1] == '\n') --shown;
      std::memcpy(buffer, rec->text + line.start, static_cast<size_t>(shown));
      buffer[shown] = 0;
      if (shown > 0) {
        draw::linecolor(colors.body_text, img);
        draw::drawtext(0, y, buffer, img);
      }
      if (selected) {
        int from = i == impl->sel_first ? impl->sel_first_column : 0;
        int to = i == impl->sel_last ? impl->sel_last_column : std::max(0, line.bytes - 1);
        if (i == impl->sel_first && i == impl->sel_last && from > to) std::swap(from, to);
        if (to == line.bytes - 1) ++to;
        from = std::clamp(from, 0, shown);
        to = std::clamp(to, from, shown);
        if (to > from) {
          std::memcpy(buffer, rec->text + line.start + from, static_cast<size_t>(to - from));
          buffer[to - from] = 0;
          draw::textbackmode(draw::TEXT_OPAQUE, img);
          draw::linecolor(colors.selected_text, img);
          draw::drawtext(cw * from, y, buffer, img);
          draw::textbackmode(draw::TEXT_TRANSPARENT, img);
        }
      }
      if (caret_shown && caret_here) {
        int x = cw * impl->caret_column;
        draw::linecolor(colors.body_text, img);
        draw::drawline(x, y, x, y + m.font_height, img);
        draw::drawline(x + 1, y, x + 1, y + m.font_height, img);
      }
      y += m.line_height;
      continue;
    }
    if (line.kind == kItemImage) {
      draw::PIMAGE preview = line.slot >= 0 ? impl->previews[line.slot] : nullptr;
      if (preview != nullptr) {
        draw::PIMAGE keep = draw::gettarget();
        draw::drawtarget(img);
        draw::putimage(0, y, line.pic_w, line.pic_h, preview, line.pic_w, line.pic_h,
                       (caret_here || selected) ? draw::PUT_INVERT : draw::PUT_COPY);
        draw::drawtarget(keep);
      }
      y += line.rows * m.line_height;
      continue;
    }
    const store::ContentItem& item = rec->items[line.slot];
    const char* label = buffer;
    draw::color_t color = kFileColor;
    if (line.kind == kItemLinkWait) {
      label = kWaitingTitle;
      color = kLinkWaitColor;
    } else {
      size_t k = name_length(item);
      std::memcpy(buffer, item.name, k);
      buffer[k] = 0;
      for (size_t c = 0; c < k; ++c)
        if (static_cast<unsigned char>(buffer[c]) < 0x20) buffer[c] = ' ';
      color = line.kind == kItemLink ? kLinkColor : kFileColor;
    }
    draw::choosefont(&bold, img);
    if (caret_here || selected) {
      draw::textbackmode(draw::TEXT_OPAQUE, img);
      draw::linecolor(colors.selected_text, img);
    } else {
      draw::linecolor(color, img);
    }
    if (label[0] != 0) draw::drawtext(0, y, label, img);
    draw::textbackmode(draw::TEXT_TRANSPARENT, img);
    draw::choosefont(&plain, img);
    y += m.line_height;
  }
  impl->content_dirty = false;
  impl->composed_dirty = true;
}

int picture_slot_at_row(const store::CaseRecord* rec, const CaseWidget::Impl* impl, int row) {
  int i = line_at_row(impl, row);
  if (i < 0) return -1;
  const ContentLine& line = impl->lines[static_cast<size_t>(i)];
  if (line.kind != kItemImage || line.slot < 0) return -1;
  if (rec->items[line.slot].kind != kItemImage) return -1;
  return line.slot;
}

std::string safe_item_path(const char* field, size_t cap) {
  std::string path(field, store::field_length(field, cap));
  if (path.empty()) return {};
  if (path[0] == '\\' || path[0] == '/' || path.find(':') != std::string::npos) return {};
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  return path;
}

}  // namespace wf::cases
