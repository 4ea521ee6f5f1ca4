// The PNG export of a whiteboard: the cases' extent is measured with their widgets, then
// every case is drawn back to front at an origin that puts the extent's corner (less a
// margin for the shadows) at the picture's corner; at 2x each pixel is then doubled both
// ways. The picture is written with libpng through the drawing layer.
#include "export/board_png.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cases/case_widget.h"
#include "draw/graphics.h"
#include "platform/gbk.h"
#include "state/desk_state.h"
#include "store/datastore.h"

namespace wf::exporter {
namespace {

constexpr int kMargin = 8;  // room for the shadows and the outline around the cases

struct Extent {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  bool empty() const { return left > right; }
};

// The screen rectangle of every case drawn at origin (0, 0).
Extent measure(int dir, int frame) {
  Extent e;
  const int n = store::case_count(dir, frame);
  for (int k = 0; k < n; ++k) {
    cases::CaseWidget w;
    if (w.create(store::Position{dir, frame, k}, k, 0, 0) != cases::kCaseOk) continue;
    e.left = std::min(e.left, w.x());
    e.top = std::min(e.top, w.y());
    e.right = std::max(e.right, w.x() + w.width());
    e.bottom = std::max(e.bottom, w.y() + w.height());
    w.destroy();
  }
  return e;
}

// Every pixel of source as a 2 x 2 block of a new image.
draw::PIMAGE doubled(draw::PIMAGE source) {
  const int w = draw::imagewidth(source), h = draw::imageheight(source);
  draw::PIMAGE out = draw::newimage(2 * w, 2 * h);
  const uint32_t* from = draw::imagebuffer(source);
  uint32_t* to = draw::imagebuffer(out);
  const size_t row = size_t(2) * size_t(w);
  for (int y = 0; y < h; ++y) {
    uint32_t* line = to + size_t(2 * y) * row;
    const uint32_t* src = from + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) line[2 * x] = line[2 * x + 1] = src[x];
    std::memcpy(line + row, line, row * sizeof(uint32_t));
  }
  return out;
}

}  // namespace

bool find_board(const std::string& name, int* dir, int* frame) {
  const std::string gbk = platform::utf8_to_gbk(name);
  for (int d = 0; d < store::dir_count(); ++d) {
    for (int f = 0; f < store::frame_count(d); ++f) {
      const store::FrameRecord* r = store::frame_record(d, f);
      if (r == nullptr || gbk != std::string(r->name, store::field_length(r->name, sizeof r->name)))
        continue;
      *dir = d;
      *frame = f;
      return true;
    }
  }
  return false;
}

int write_board_png(int dir, int frame, int scale, const std::string& file, int* width,
                    int* height) {
  if (store::frame_record(dir, frame) == nullptr) return kBoardPngNoBoard;
  scale = std::clamp(scale, 1, 2);
  Extent e = measure(dir, frame);
  if (e.empty()) e = Extent{0, 0, 0, 0};
  const int w = e.right - e.left + 2 * kMargin, h = e.bottom - e.top + 2 * kMargin;
  *width = scale * w;
  *height = scale * h;
  if (static_cast<long long>(*width) * *height > kBoardPngMaxPixels) return kBoardPngTooLarge;
  // The widgets ask the desk which case is in front: here none is, so none draws its
  // buttons or focus frame.
  const cases::CaseDesk kept = cases::g_case_desk;
  cases::g_case_desk = cases::CaseDesk{};
  cases::g_case_desk.pin_mark = kept.pin_mark;
  cases::g_case_desk.end_mark = kept.end_mark;
  cases::g_case_desk.color_theme = kept.color_theme;
  draw::PIMAGE previous = draw::gettarget();
  draw::PIMAGE canvas = draw::newimage(w, h);
  draw::backcolor(desk::kThemeBackground[0], canvas);
  draw::clearimage(canvas);
  const int n = store::case_count(dir, frame);
  for (int k = 0; k < n; ++k) {  // list order is drawing order: the front case last
    cases::CaseWidget c;
    if (c.create(store::Position{dir, frame, k}, k, kMargin - e.left, kMargin - e.top) !=
        cases::kCaseOk)
      continue;
    c.draw(canvas, false);
    c.destroy();
  }
  cases::g_case_desk = kept;
  if (scale == 2) {
    draw::PIMAGE big = doubled(canvas);
    draw::dropimage(canvas);
    canvas = big;
  }
  const int rc = draw::writeimagepng(canvas, file.c_str());
  draw::dropimage(canvas);
  draw::drawtarget(previous);
  return rc == draw::PICTURE_OK ? kBoardPngOk : kBoardPngUnwritable;
}

int export_board_png(int dir, int frame, const std::string& file, int* width, int* height,
                     int scale) {
  if (store::frame_record(dir, frame) == nullptr) return kBoardPngNoBoard;
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(16, 16);
  const int rc = write_board_png(dir, frame, scale, file, width, height);
  draw::closegraph();
  return rc;
}

}  // namespace wf::exporter
