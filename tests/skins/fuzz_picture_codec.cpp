// Fuzz target of the zoomed copies: arbitrary bytes as a picture file, loaded and scaled as
// a photo or map case's zoomed copy is (the first byte picks the zoom percent). Nothing may
// read or write outside its buffers, whatever size the header claims.
#include <cstddef>
#include <cstdint>

#include "draw/graphics.h"
#include "draw/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    wf::draw::usebackend(wf::draw::BACKEND_HEADLESS);
    wf::draw::initgraph(64, 48);
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  int zoom = 10 + data[0] % 241;  // 10 .. 250, the zoom range of the cases
  wf::draw::PIMAGE pic = wf::draw::newimage();
  if (wf::draw::getimage_memory(pic, data + 1, size - 1) == wf::draw::PICTURE_OK) {
    int64_t w = int64_t{wf::draw::imagewidth(pic)} * zoom / 100;
    int64_t h = int64_t{wf::draw::imageheight(pic)} * zoom / 100;
    if (w * h <= (int64_t{1} << 22)) wf::draw::dropimage(wf::draw::scale_for_zoom(pic, zoom));
  }
  wf::draw::dropimage(pic);
  return 0;
}
