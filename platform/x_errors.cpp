// One X protocol error the window layer expects and tolerates. SDL wakes its window thread
// by sending an event to the window over a second display connection; when the window is
// destroyed on the first connection at the same moment, the server may see the destruction
// first and answer the wake-up with BadWindow. Xlib's default handler would end the process
// for it; every other error still goes to the handler that was there before.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

#include "platform/x_errors.h"

namespace wf::platform {
namespace {

XErrorHandler g_previous = nullptr;

int tolerate_stale_wakeup(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous != nullptr ? g_previous(display, error) : 0;
}

}  // namespace

void tolerate_stale_window_wakeups() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  XErrorHandler current = XSetErrorHandler(tolerate_stale_wakeup);
  if (current != tolerate_stale_wakeup) g_previous = current;
}

}  // namespace wf::platform
