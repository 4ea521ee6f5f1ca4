// A small X11 client for the real-window typing test: binds each given keysym (names as
// XStringToKeysym reads them, "U4E2D" for a Unicode character) to a spare keycode of the
// server's keyboard map, so that xdotool types those characters with keys that stay bound
// (xdotool's own binding of a scratch key for each character is undone before the window
// has read its key press). Exit code 0 when every keysym is bound, 1 otherwise, 2 without a
// display.
//   x11_keymap <keysym>...
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  int rc = 0;
  int code = high;
  for (int a = 1; a < argc; ++a) {
    KeySym sym = XStringToKeysym(argv[a]);
    if (sym == NoSymbol) {
      rc = 1;
      continue;
    }
    // The highest keycode that has no symbol yet.
    while (code >= low) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty &= map[(code - low) * per + i] == NoSymbol;
      if (empty) break;
      --code;
    }
    if (code < low) {
      rc = 1;
      break;
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, code, 2, syms, 1);
    map[(code - low) * per] = sym;
    --code;
  }
  XSync(d, False);
  XFree(map);
  XCloseDisplay(d);
  return rc;
}
