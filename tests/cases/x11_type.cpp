// A small X11 client for the real-window typing test: types the given keysyms (names as
// XStringToKeysym reads them, "U4E2D" for a Unicode character) into the focused window.
// Every keysym is first bound to a spare keycode of the server's keyboard map and stays bound;
// after a pause for the window to read the new map, each is pressed and released through the
// XTEST extension. (xdotool binds one scratch key for
// every character and unbinds it right after the press, before the window has read the
// press, so characters outside the keyboard map get lost now and then.)
// Two more modes drive what a person cannot do by hand: a burst of ordinary keys far faster
// than any frame rate (as an input method or a text expander sends them), and a click whose
// press and release reach the window together (held 0 ms).
// Exit code 0 when every keysym was typed, 1 otherwise, 2 without a display or XTEST.
//   x11_type <delay ms> <keysym>...
//   x11_type burst <count> <delay us> <characters>   types count keys, cycling through the
//                                                    characters (each in the keyboard map)
//   x11_type click <window id> <x> <y>               a 0 ms left click at (x, y) of the window
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
using FakeMotion = int (*)(Display*, int, int, int, unsigned long);

// count keys, delay_us apart, cycling through the characters of `chars` (all in the map).
int burst(Display* d, FakeKey fake, long count, long delay_us, const char* chars) {
  std::vector<int> codes;
  for (const char* c = chars; *c; ++c) {
    char name[2] = {*c, 0};
    KeySym sym = XStringToKeysym(name);
    int code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return 1;
    codes.push_back(code);
  }
  if (codes.empty()) return 1;
  for (long i = 0; i < count; ++i) {
    const unsigned code = static_cast<unsigned>(codes[static_cast<size_t>(i) % codes.size()]);
    fake(d, code, True, 0);
    fake(d, code, False, 0);
    XFlush(d);
    if (delay_us > 0) usleep(static_cast<useconds_t>(delay_us));
  }
  XSync(d, False);
  return 0;
}

// A left click at (x, y) of the window: the pointer moves there, then press and release go
// out together.
int click(Display* d, void* xtst, unsigned long window, int x, int y) {
  auto button = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
  auto motion = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
  if (!button || !motion) return 2;
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rx, &ry, &child)) return 1;
  motion(d, DefaultScreen(d), rx, ry, 0);
  XSync(d, False);
  button(d, 1, True, 0);
  button(d, 1, False, 0);
  XSync(d, False);
  return 0;
}

// The highest keycode without any symbol, below `from`; 0 when none is left.
int spare_keycode(Display* d, int low, int from) {
  int per = 0;
  for (int code = from; code >= low; --code) {
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per);
    bool empty = true;
    for (int i = 0; i < per; ++i) empty &= syms[i] == NoSymbol;
    XFree(syms);
    if (empty) return code;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  FakeKey fake = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (!d || !fake) return 2;
  if (std::strcmp(argv[1], "burst") == 0 && argc == 5) {
    int rc = burst(d, fake, std::atol(argv[2]), std::atol(argv[3]), argv[4]);
    XCloseDisplay(d);
    return rc;
  }
  if (std::strcmp(argv[1], "click") == 0 && argc == 5) {
    int rc =
        click(d, xtst, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]));
    XCloseDisplay(d);
    return rc;
  }
  const useconds_t delay = static_cast<useconds_t>(std::atoi(argv[1])) * 1000;
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  // Bind every keysym first and give the window time to read the new map (a loaded machine
  // may take a while), then type them.
  int rc = 0, next = high;
  std::vector<int> codes;
  for (int a = 2; a < argc; ++a) {
    KeySym sym = XStringToKeysym(argv[a]);
    int code = sym == NoSymbol ? 0 : spare_keycode(d, low, next);
    if (code == 0) {
      rc = 1;
      continue;
    }
    next = code - 1;
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, code, 2, syms, 1);
    codes.push_back(code);
  }
  XSync(d, False);
  usleep(std::max<useconds_t>(delay * 4, 1000000));
  for (int code : codes) {
    fake(d, static_cast<unsigned>(code), True, 0);
    fake(d, static_cast<unsigned>(code), False, 0);
    XSync(d, False);
    usleep(delay);
  }
  XCloseDisplay(d);
  return rc;
}
