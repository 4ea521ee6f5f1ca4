// A small X11 client for the real-window typing test: types the given keysyms (names as
// XStringToKeysym reads them, "U4E2D" for a Unicode character) into the focused window.
// Every keysym is first bound to a spare keycode of the server's keyboard map and stays bound;
// after a pause for the window to read the new map, each is pressed and released through the
// XTEST extension. (xdotool binds one scratch key for
// every character and unbinds it right after the press, before the window has read the
// press, so characters outside the keyboard map get lost now and then.)
// Exit code 0 when every keysym was typed, 1 otherwise, 2 without a display or XTEST.
//   x11_type <delay ms> <keysym>...
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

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
