// Images and their drawing state: creation and destruction with the live-image registry,
// the fatal paths, the current target, colours, clipping, and the plain primitives (lines,
// frames, fills, pixels).
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "draw/image.h"

namespace wf::draw {
namespace {

std::mutex g_registry_lock;
// Holds every image created and not yet destroyed. The registry lock guards only this set; g_page
// and g_target are read and written without it, on the drawing thread.
std::unordered_set<const IMAGE*> g_live;
IMAGE* g_page = nullptr;
// nullptr means drawing goes to the page.
IMAGE* g_target = nullptr;

constexpr int FATAL_EXIT_CODE = -11;
constexpr color_t RGB_MASK = 0x00FFFFFF;

// Membership is tested first, so the marker is read only for a registered image. destroy_image
// also zeroes the marker before deleting the image.
bool is_live(const IMAGE* image) {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  return g_live.count(image) != 0 && image->marker == IMAGE_MARKER;
}

}  // namespace

// Uses _exit, so atexit handlers and static destructors do not run; stderr is flushed by hand
// first for that reason.
void fatal_image(const void* image, const char* function) {
  std::fprintf(stderr, "DRAW ERROR message\nFatal error: read/write at 0x%p. At function '%s'\n",
               image, function);
  std::fflush(stderr);
  _exit(FATAL_EXIT_CODE);
}

void fatal_before_initgraph() {
  std::fprintf(stderr,
               "ERROR message\nFatal error: read/write at 0x%08x. At function 'newimage', "
               "construct PIMAGE before 'initgraph'?\n",
               0u);
  std::fflush(stderr);
  _exit(FATAL_EXIT_CODE);
}

// Unlike resolve, an explicit nullptr here ends the process.
IMAGE* checked(PIMAGE image, const char* function) {
  if (image == nullptr || !is_live(image)) fatal_image(image, function);
  return image;
}

// Looks at the explicit image first, then the current target, then the page. With none of them set
// (before initgraph) the process ends.
IMAGE* resolve(PIMAGE image, const char* function) {
  if (image != nullptr) return checked(image, function);
  if (g_target != nullptr) return checked(g_target, function);
  if (g_page == nullptr) fatal_before_initgraph();
  return g_page;
}

// A positive height of 16 is a cell height by the FONTDESC rule; charset 1 is the default set.
FONTDESC default_font() {
  FONTDESC f{};
  f.height = 16;
  f.charset = 1;
  std::strcpy(f.face, "宋体");
  return f;
}

void reset_clip(IMAGE* image) {
  image->state.clip_left = 0;
  image->state.clip_top = 0;
  image->state.clip_right = image->width;
  image->state.clip_bottom = image->height;
}

void resize_image(IMAGE* image, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  DrawState& st = image->state;
  bool whole = st.clip_left == 0 && st.clip_top == 0 && st.clip_right == image->width &&
               st.clip_bottom == image->height;
  image->width = width;
  image->height = height;
  // Runs before the clip adjustment, which relies on the new width and height.
  image->pixels.assign(static_cast<size_t>(width) * height, st.back);
  if (whole) {
    reset_clip(image);
  } else {
    st.clip_right = std::min(st.clip_right, width);
    st.clip_bottom = std::min(st.clip_bottom, height);
    st.clip_left = std::min(st.clip_left, st.clip_right);
    st.clip_top = std::min(st.clip_top, st.clip_bottom);
  }
}

// The image is registered last, so no other thread can accept it before its size, font and pixels
// are set.
IMAGE* create_image(int width, int height) {
  auto* image = new IMAGE;
  image->width = std::max(width, 1);
  image->height = std::max(height, 1);
  image->state.font = default_font();
  image->pixels.assign(static_cast<size_t>(image->width) * image->height, image->state.back);
  reset_clip(image);
  std::lock_guard<std::mutex> hold(g_registry_lock);
  g_live.insert(image);
  return image;
}

// Clearing the target makes later nullptr calls fall back to the page instead of ending the
// process. The page pointer is not touched here; dropimage keeps the page out.
void destroy_image(IMAGE* image) {
  {
    std::lock_guard<std::mutex> hold(g_registry_lock);
    g_live.erase(image);
  }
  if (g_target == image) g_target = nullptr;
  image->marker = 0;
  delete image;
}

// The set is taken out under the lock and the images are deleted outside it. Markers are not
// cleared, but once an image is out of the set, is_live rejects it anyway.
void destroy_all_images() {
  std::unordered_set<const IMAGE*> all;
  {
    std::lock_guard<std::mutex> hold(g_registry_lock);
    all.swap(g_live);
  }
  for (const IMAGE* im : all) delete im;
  g_target = nullptr;
  g_page = nullptr;
}

IMAGE* page_image() { return g_page; }
// Clearing the page also clears the target, so resolve cannot return a stale target without a
// page.
void set_page_image(IMAGE* page) {
  g_page = page;
  if (page == nullptr) g_target = nullptr;
}
bool graph_started() { return g_page != nullptr; }

PIMAGE newimage() { return newimage(1, 1); }

// Creating an image before initgraph ends the process.
PIMAGE newimage(int width, int height) {
  if (!graph_started()) fatal_before_initgraph();
  return create_image(width, height);
}

// Stores the colour with its top byte, unlike the drawing primitives, which mask it off.
PIMAGE newfilledimage(int width, int height, color_t color) {
  IMAGE* image = static_cast<IMAGE*>(newimage(width, height));
  std::fill(image->pixels.begin(), image->pixels.end(), color);
  return image;
}

// The page passes the check and is then left alone.
void dropimage(PIMAGE image) {
  if (image == nullptr) return;
  checked(image, "IMAGE::dropimage");
  if (image == g_page) return;  // the page belongs to the window
  destroy_image(image);
}

int imagewidth(PIMAGE image) { return resolve(image, "IMAGE::imagewidth")->width; }
int imageheight(PIMAGE image) { return resolve(image, "IMAGE::imageheight")->height; }
// vector::swap exchanges buffers, so after swappage this pointer addresses the other image's
// pixels. A resize invalidates it.
uint32_t* imagebuffer(PIMAGE image) { return resolve(image, "IMAGE::imagebuffer")->pixels.data(); }

// The page equals itself. With no page, any other image compares unequal. Otherwise sizes are
// compared first, then all 32-bit pixel values.
bool samepage(PIMAGE image) {
  const IMAGE* a = checked(image, "IMAGE::samepage");
  if (g_page == nullptr || a == g_page) return a == g_page;
  return a->width == g_page->width && a->height == g_page->height && a->pixels == g_page->pixels;
}

// Only the buffers change hands; width, height and state stay with each image, which is why the
// sizes must match.
bool swappage(PIMAGE image) {
  IMAGE* a = checked(image, "IMAGE::swappage");
  if (g_page == nullptr || a == g_page || a->width != g_page->width || a->height != g_page->height)
    return false;
  a->pixels.swap(g_page->pixels);
  return true;
}

// The order follows the unordered set, so it is unspecified.
std::vector<ImageSize> liveimages() {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  std::vector<ImageSize> out;
  out.reserve(g_live.size());
  for (const IMAGE* im : g_live) out.push_back({im->width, im->height});
  return out;
}

void drawtarget(PIMAGE image) {
  if (image != nullptr) checked(image, "IMAGE::drawtarget");
  g_target = image;
}
PIMAGE gettarget() { return g_target; }

// Ignores the clip rectangle.
void clearimage(PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::clearimage");
  std::fill(im->pixels.begin(), im->pixels.end(), im->state.back);
}

// Also resets the text background. Every pixel equal to the old background, compared on all 32
// bits and ignoring the clip, is recoloured. For example, old 0 and new 0xFFFFFF turn every black
// pixel white, including black that was drawn on purpose.
void backcolor(color_t color, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::backcolor");
  color_t old = im->state.back;
  im->state.back = color;
  im->state.textback = color;
  if (old == color) return;
  for (uint32_t& p : im->pixels)
    if (p == old) p = color;
}

void linecolor(color_t color, PIMAGE image) {
  resolve(image, "IMAGE::linecolor")->state.line = color;
}
void fillcolor(color_t color, PIMAGE image) {
  resolve(image, "IMAGE::fillcolor")->state.fill = color;
}
void textbackcolor(color_t color, PIMAGE image) {
  resolve(image, "IMAGE::textbackcolor")->state.textback = color;
}
void textbackmode(int mode, PIMAGE image) {
  // An unknown mode returns before resolve, so it cannot end the process even for a dropped image.
  if (mode != TEXT_TRANSPARENT && mode != TEXT_OPAQUE) return;
  resolve(image, "IMAGE::textbackmode")->state.textmode = mode;
}
color_t getbackcolor(PIMAGE image) { return resolve(image, "IMAGE::getbackcolor")->state.back; }
color_t getlinecolor(PIMAGE image) { return resolve(image, "IMAGE::getlinecolor")->state.line; }
color_t getfillcolor(PIMAGE image) { return resolve(image, "IMAGE::getfillcolor")->state.fill; }

// Each edge is clamped on its own. right < left is kept and yields an empty clip. The clip's
// top-left becomes the origin for pixels, lines and rectangles.
void cliprect(int left, int top, int right, int bottom, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::cliprect");
  DrawState& st = im->state;
  st.clip_left = std::clamp(left, 0, im->width);
  st.clip_top = std::clamp(top, 0, im->height);
  st.clip_right = std::clamp(right, 0, im->width);
  st.clip_bottom = std::clamp(bottom, 0, im->height);
}

namespace {

// Sets one pixel given in absolute image coordinates, if it lies inside the clip rectangle.
inline void put_clipped(IMAGE* im, int ax, int ay, color_t c) {
  const DrawState& st = im->state;
  // The clip rectangle is half-open: right and bottom are excluded.
  if (ax < st.clip_left || ax >= st.clip_right || ay < st.clip_top || ay >= st.clip_bottom) return;
  im->pixels[static_cast<size_t>(ay) * im->width + ax] = c;
}

// Fills the half-open absolute rectangle, cut to the clip rectangle.
void fill_abs(IMAGE* im, long left, long top, long right, long bottom, color_t c) {
  const DrawState& st = im->state;
  left = std::max<long>(left, st.clip_left);
  top = std::max<long>(top, st.clip_top);
  right = std::min<long>(right, st.clip_right);
  bottom = std::min<long>(bottom, st.clip_bottom);
  if (left >= right || top >= bottom) return;
  for (long y = top; y < bottom; ++y) {
    uint32_t* row = im->pixels.data() + static_cast<size_t>(y) * im->width;
    std::fill(row + left, row + right, c);
  }
}

}  // namespace

void plotpixel(int x, int y, color_t color, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::plotpixel");
  // Coordinates are relative to the clip origin, and the top byte is dropped.
  put_clipped(im, x + im->state.clip_left, y + im->state.clip_top, color & RGB_MASK);
}

color_t getpixel(int x, int y, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::getpixel");
  long ax = static_cast<long>(x) + im->state.clip_left;
  long ay = static_cast<long>(y) + im->state.clip_top;
  // Checks against the whole image, not the clip. With clip_left 10, x = -5 still reads column 5.
  if (ax < 0 || ay < 0 || ax >= im->width || ay >= im->height) return 0;
  return im->pixels[static_cast<size_t>(ay) * im->width + ax];
}

// Every line omits its end point. x1 = 2, x2 = 5 fills columns 2..4, and x1 = 5, x2 = 2 fills
// 3..5. A zero-length line draws nothing.
void drawline(int x1, int y1, int x2, int y2, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::drawline");
  const color_t c = im->state.line & RGB_MASK;
  long ox = im->state.clip_left, oy = im->state.clip_top;
  long x = x1 + ox, y = y1 + oy, ex = x2 + ox, ey = y2 + oy;
  if (y == ey) {  // horizontal: one fill, the last point excluded
    if (x <= ex)
      fill_abs(im, x, y, ex, y + 1, c);
    else
      fill_abs(im, ex + 1, y, x + 1, y + 1, c);
    return;
  }
  if (x == ex) {
    if (y <= ey)
      fill_abs(im, x, y, x + 1, ey, c);
    else
      fill_abs(im, x, ey + 1, x + 1, y + 1, c);
    return;
  }
  // Standard Bresenham error terms, with dy negative so that err starts at dx - |dy|.
  long dx = std::labs(ex - x), dy = -std::labs(ey - y);
  int sx = x < ex ? 1 : -1, sy = y < ey ? 1 : -1;
  long err = dx + dy;
  // Bresenham; points far outside the image are walked but not written. Long lines are
  // bounded by the integer range of the arguments.
  while (x != ex || y != ey) {
    // The image bounds check keeps the int conversion in range; put_clipped then applies the clip.
    if (x >= 0 && y >= 0 && x < im->width && y < im->height) put_clipped(im, int(x), int(y), c);
    long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void framerect(int left, int top, int right, int bottom, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::framerect");
  // right and bottom are exclusive: (0,0,4,3) frames columns 0..3 and rows 0..2. Empty or inverted
  // rectangles draw nothing.
  if (right <= left || bottom <= top) return;
  const color_t c = im->state.line & RGB_MASK;
  long l = left + long(im->state.clip_left), t = top + long(im->state.clip_top);
  long r = right + long(im->state.clip_left), b = bottom + long(im->state.clip_top);
  // Drawn as four one-pixel strips, so the corners are written twice.
  fill_abs(im, l, t, r, t + 1, c);
  fill_abs(im, l, b - 1, r, b, c);
  fill_abs(im, l, t, l + 1, b, c);
  fill_abs(im, r - 1, t, r, b, c);
}

void fillrect(int left, int top, int right, int bottom, PIMAGE image) {
  IMAGE* im = resolve(image, "IMAGE::fillrect");
  long ox = im->state.clip_left, oy = im->state.clip_top;
  // An empty or inverted rectangle falls out in fill_abs.
  fill_abs(im, left + ox, top + oy, right + ox, bottom + oy, im->state.fill & RGB_MASK);
}

}  // namespace wf::draw
