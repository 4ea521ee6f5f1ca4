// The headless window: no display at all. It keeps its size, position and state in memory
// and copies every presented frame, so that tests can read back what reached the "screen".
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/headless_window.h"
#include "platform/window_backend.h"

namespace wf::platform {
namespace {

// Simulates a window entirely in memory for tests. Each HeadlessWindow keeps its own size,
// position, visibility and last presented frame. The facts a test sets from outside (work area,
// foreground, held keys) and the row band of the latest present live in file-scope globals, shared
// by every window and guarded by g_facts_lock. present copies the caller's pixels into frame_
// under frame_lock_ and then records the band under g_facts_lock, taking the two locks in that
// order, and read_back hands the stored frame to a test.
std::mutex g_facts_lock;
int g_work_w = HEADLESS_WORKAREA_WIDTH;
int g_work_h = HEADLESS_WORKAREA_HEIGHT;
bool g_foreground = true;
bool g_key_held[256] = {};
RowBand g_last_rows;

class HeadlessWindow final : public WindowBackend {
 public:
  int open(const WindowOptions& o, WindowSink*) override {
    width_ = std::max(o.width, 1);
    height_ = std::max(o.height, 1);
    int ww, wh;
    work_area(&ww, &wh);
    // Centring uses the work area: an 800-pixel-wide window in the default 1920-pixel work area
    // gets x = (1920 - 800) / 2 = 560, and a window wider than the work area gets a negative x.
    x_ = o.centred ? (ww - width_) / 2 : o.x;
    y_ = o.centred ? (wh - height_) / 2 : o.y;
    visible_ = true;
    return 0;
  }
  void close() override { visible_ = false; }
  void resize(int w, int h) override {
    width_ = std::max(w, 1);
    height_ = std::max(h, 1);
    visible_ = true;
    minimised_ = false;
  }
  void show() override {
    visible_ = true;
    minimised_ = false;
  }
  void hide() override { visible_ = false; }
  bool visible() override { return visible_; }
  void set_title(const std::string& t) override { title_ = t; }
  // Like the real window, only the rows that differ from the shown frame are copied.
  void present(const uint32_t* px, int w, int h) override {
    std::lock_guard<std::mutex> hold(frame_lock_);
    RowBand band{0, h};
    // Only a frame of the stored size can be patched. A new size replaces the whole buffer and
    // reports every row as sent, band {0, h}.
    if (w == frame_w_ && h == frame_h_) {
      band = changed_rows(frame_.data(), px, w, h);
      // band.end is exclusive, as the full band {0, h} shows, so rows 2 to 5 of a 10-pixel-wide
      // frame copy pixels 20 to 49.
      const size_t from = static_cast<size_t>(band.first) * w,
                   to = static_cast<size_t>(band.end) * w;
      std::copy(px + from, px + to, frame_.begin() + static_cast<std::ptrdiff_t>(from));
    } else {
      frame_.assign(px, px + static_cast<size_t>(w) * h);
      frame_w_ = w;
      frame_h_ = h;
    }
    std::lock_guard<std::mutex> facts(g_facts_lock);
    g_last_rows = band;
  }
  int read_back(std::vector<uint32_t>* px, int* w, int* h) override {
    std::lock_guard<std::mutex> hold(frame_lock_);
    // Before the first present there is nothing to read back, so -1 tells the test that no frame
    // has reached the screen.
    if (frame_.empty()) return -1;
    *px = frame_;
    *w = frame_w_;
    *h = frame_h_;
    return 0;
  }
  void client_size(int* w, int* h) override {
    *w = width_;
    *h = height_;
  }
  void move(int x, int y) override {
    x_ = x;
    y_ = y;
  }
  void position(int* x, int* y) override {
    *x = x_;
    *y = y_;
  }
  void minimise() override { minimised_ = true; }
  void restore() override { minimised_ = false; }
  void to_front() override {
    minimised_ = false;
    visible_ = true;
    headless_set_foreground(true);
  }
  bool foreground() override {
    std::lock_guard<std::mutex> hold(g_facts_lock);
    // The foreground fact set by tests counts only while this window is also shown and not
    // minimised.
    return g_foreground && visible_ && !minimised_;
  }
  bool minimised() override { return minimised_; }
  void work_area(int* w, int* h) override {
    std::lock_guard<std::mutex> hold(g_facts_lock);
    *w = g_work_w;
    *h = g_work_h;
  }
  int key_held(int vk) override {
    if (vk < 0 || vk > 255) return -1;
    std::lock_guard<std::mutex> hold(g_facts_lock);
    return g_key_held[vk] ? 1 : 0;
  }

 private:
  int width_ = 1, height_ = 1, x_ = 0, y_ = 0;
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimised_{false};
  std::string title_;
  std::mutex frame_lock_;
  std::vector<uint32_t> frame_;
  int frame_w_ = 0, frame_h_ = 0;
};

}  // namespace

void headless_set_work_area(int width, int height) {
  std::lock_guard<std::mutex> hold(g_facts_lock);
  g_work_w = std::max(width, 1);
  g_work_h = std::max(height, 1);
}

void headless_set_foreground(bool foreground) {
  std::lock_guard<std::mutex> hold(g_facts_lock);
  g_foreground = foreground;
}

void headless_set_key_held(int vk, bool held) {
  if (vk < 0 || vk > 255) return;
  std::lock_guard<std::mutex> hold(g_facts_lock);
  g_key_held[vk] = held;
}

RowBand headless_last_rows() {
  std::lock_guard<std::mutex> hold(g_facts_lock);
  return g_last_rows;
}

std::unique_ptr<WindowBackend> make_headless_window() { return std::make_unique<HeadlessWindow>(); }

}  // namespace wf::platform
