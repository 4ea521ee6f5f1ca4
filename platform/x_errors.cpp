// The process's one X error handler. Xlib has a single handler for every connection, and its
// default ends the process, so the window layer and the clipboard share this one:
// - SDL wakes its window thread by sending an event to the window over a second display
//   connection; when the window is destroyed on the first connection at the same moment, the
//   server may answer the wake-up with BadWindow, and the answer may only be read when SDL
//   closes that connection at shut-down, after it has put back the handler it found. Hence
//   the handler is installed before SDL starts, so that the one SDL puts back is this one.
// - The clipboard's own connection talks to other programs' windows, which may vanish at any
//   moment: every error on it is ignored.
// Every other error goes to the handler Xlib had before (its default: report and end).
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>

#include "platform/x_errors.h"

namespace wf::platform {
namespace {

XErrorHandler g_previous = nullptr;
std::atomic<void*> g_quiet{nullptr};

int handle_x_error(Display* display, XErrorEvent* error) {
  if (static_cast<void*>(display) == g_quiet.load()) return 0;
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous != nullptr ? g_previous(display, error) : 0;
}

}  // namespace

void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(handle_x_error); });
}

void ignore_x_errors_on(void* display) {
  install_x_error_handler();
  g_quiet.store(display);
}

}  // namespace wf::platform
