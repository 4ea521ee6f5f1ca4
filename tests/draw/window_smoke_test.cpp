// The real window: starts its own Xvfb on a free display, opens a window, presents a frame
// and reads it back, from the window and from the X server's own screen. Skipped when no X
// server can be started.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include "draw/graphics.h"
#include "platform/clock.h"
#include "tests/support/wait_until.h"

// After the test framework: Xlib defines macros (None, Bool, ...) its headers also use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace wf::draw::testing {
namespace {

// An Xvfb of our own; display() is empty when none could be started. It does not reset when
// its last client leaves, so a test may connect again after its window has gone.
class Xvfb {
 public:
  // The server picks a free display number itself and writes it to the pipe (-displayfd): two
  // tests starting side by side can never pick the same one, as a scan for lock files could.
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // In this order: the read end may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    pid_t pid;
    const int r = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (r != 0) {  // not installed
      close(fds[0]);
      return;
    }
    pid_ = pid;
    // Up to 30 s for the server to come up and name its display.
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, size_t(n));
    }
    close(fds[0]);
    if (!number.empty() && number[0] >= '0' && number[0] <= '9')
      display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The window's part runs in a child process that ends with _exit: the desktop libraries
// keep global state that a sanitizer build's leak check would report at a normal exit.
#define SMOKE_CHECK(cond)                                      \
  do {                                                         \
    if (!(cond)) {                                             \
      std::fprintf(stderr, "smoke check failed: %s\n", #cond); \
      _exit(1);                                                \
    }                                                          \
  } while (0)

// Whether the X server's screen shows the page where the window is, waiting up to a second
// for the window thread to send it.
bool x_screen_shows_page() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  int wx = 0, wy = 0;
  window_position(windowhandle(), &wx, &wy);
  const int w = imagewidth(nullptr), h = imageheight(nullptr);
  const uint32_t* page = imagebuffer(nullptr);
  const bool same = wf::test_support::wait_until(
      [&] {
        XImage* shot = XGetImage(x, DefaultRootWindow(x), wx, wy, unsigned(w), unsigned(h),
                                 AllPlanes, ZPixmap);
        if (!shot) return false;
        bool equal = true;
        for (int y = 0; y < h && equal; ++y)
          for (int i = 0; i < w && equal; ++i)
            equal = (XGetPixel(shot, i, y) & 0xFFFFFF) == (page[size_t(y) * w + i] & 0xFFFFFF);
        XDestroyImage(shot);
        return equal;
      },
      wf::test_support::kWaitMs, 20);
  XCloseDisplay(x);
  return same;
}

// Sends a wake-up to a window that does not exist and closes the connection, which reads the
// server's BadWindow answer: true when the process is still here.
bool stale_wakeup_survives() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  XEvent wake{};
  wake.xclient.type = ClientMessage;
  wake.xclient.window = 0x1FFFFF;
  wake.xclient.format = 32;
  XSendEvent(x, wake.xclient.window, False, NoEventMask, &wake);
  XCloseDisplay(x);
  return true;
}

void present_and_read_back() {
  platform::use_virtual_clock(false);
  usebackend(BACKEND_WINDOW);
  graphmode(GRAPH_MANUAL, 40, 30);
  initgraph(160, 120);
  SMOKE_CHECK(currentbackend() == BACKEND_WINDOW);
  graphtitle("窗口");
  backcolor(0x204080);
  fillcolor(0xFF8000);
  fillrect(10, 10, 20, 20);
  framepace(60);
  std::vector<uint32_t> screen;
  int w = 0, h = 0;
  SMOKE_CHECK(screenpixels(&screen, &w, &h) == 0);
  SMOKE_CHECK(w == 160 && h == 120);
  SMOKE_CHECK((screen[15 * 160 + 15] & 0xFFFFFF) == 0xFF8000u);
  SMOKE_CHECK((screen[100 * 160 + 100] & 0xFFFFFF) == 0x204080u);
  // A frame that changes a band of rows: only the band is sent, and the screen then holds
  // exactly the page, above, in and below the band.
  fillcolor(0x10E020);
  fillrect(30, 50, 90, 60);
  framepace(60);
  SMOKE_CHECK(screenpixels(&screen, &w, &h) == 0);
  const uint32_t* page = imagebuffer(nullptr);
  bool same = true;
  for (size_t i = 0; i < screen.size(); ++i)
    same = same && (screen[i] & 0xFFFFFF) == (page[i] & 0xFFFFFF);
  SMOKE_CHECK(same);
  SMOKE_CHECK(x_screen_shows_page());
  int ww = 0, wh = 0;
  desktop_workarea(&ww, &wh);
  SMOKE_CHECK(ww > 0 && ww <= 1280);
  initgraph(200, 100);  // resizes the same window
  framepace(60);
  SMOKE_CHECK(screenpixels(&screen, &w, &h) == 0);
  SMOKE_CHECK(w == 200);
  hidegraph();
  closegraph();
  // The window layer's video subsystem has shut down and put back the X error handler it
  // found: a wake-up's late BadWindow answer must still not end the process.
  SMOKE_CHECK(stale_wakeup_survives());
  std::fprintf(stderr, "smoke: presented and read back\n");
  _exit(0);
}

// Each test's window runs in a child of its own, on an Xvfb of the test's own.
class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->display().empty())
        << "Xvfb could not be started: no display for the window test";
    setenv("DISPLAY", server_->display().c_str(), 1);
    // A plain fork: the child must use this test's X server, not start one of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  std::unique_ptr<Xvfb> server_;
};

TEST_F(WindowSmokeTest, PresentsAFrameOnARealDisplay) {
  EXPECT_EXIT(present_and_read_back(), ::testing::ExitedWithCode(0),
              "smoke: presented and read back");
}

// Any other X error still reaches Xlib's own handler, which reports it and ends the process.
void other_x_error_after_a_window() {
  platform::use_virtual_clock(false);
  usebackend(BACKEND_WINDOW);
  initgraph(80, 60);
  closegraph();
  Display* x = XOpenDisplay(nullptr);
  SMOKE_CHECK(x != nullptr);
  XMapWindow(x, 0x1FFFFF);
  XSync(x, False);
  std::fprintf(stderr, "smoke: error ignored\n");
  _exit(0);
}

TEST_F(WindowSmokeTest, OtherXErrorsAreStillReported) {
  EXPECT_EXIT(other_x_error_after_a_window(), ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
}  // namespace wf::draw::testing
