// The PNG export of a whiteboard: the cases' extent is measured with their widgets, then
// every case is drawn back to front at an origin that puts the extent's corner (less a
// margin for the shadows) at the picture's corner, and the picture is written with libpng
// through the drawing layer.
#include "export/board_png.h"

#include <algorithm>
#include <climits>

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

int export_board_png(int dir, int frame, const std::string& file, int* width, int* height) {
  if (store::frame_record(dir, frame) == nullptr) return kBoardPngNoBoard;
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(16, 16);
  Extent e = measure(dir, frame);
  if (e.empty()) e = Extent{0, 0, 0, 0};
  *width = e.right - e.left + 2 * kMargin;
  *height = e.bottom - e.top + 2 * kMargin;
  draw::PIMAGE canvas = draw::newimage(*width, *height);
  draw::backcolor(desk::kThemeBackground[0], canvas);
  draw::clearimage(canvas);
  const int n = store::case_count(dir, frame);
  for (int k = 0; k < n; ++k) {  // list order is drawing order: the front case last
    cases::CaseWidget w;
    if (w.create(store::Position{dir, frame, k}, k, kMargin - e.left, kMargin - e.top) !=
        cases::kCaseOk)
      continue;
    w.draw(canvas, false);
    w.destroy();
  }
  const int rc = draw::writeimagepng(canvas, file.c_str());
  draw::dropimage(canvas);
  draw::closegraph();
  return rc == draw::PICTURE_OK ? kBoardPngOk : kBoardPngUnwritable;
}

}  // namespace wf::exporter
