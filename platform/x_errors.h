// The X protocol errors the window layer tolerates (see x_errors.cpp).
#pragma once

namespace wf::platform {

// Installs the tolerant handler in front of the current one; call after the display
// library's own set-up (which installs handlers of its own).
void tolerate_stale_window_wakeups();

}  // namespace wf::platform
