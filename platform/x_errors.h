// The process's one X error handler (see x_errors.cpp).
#pragma once

namespace wf::platform {

// Installs the handler, once per process. Call it before the display library starts (the
// window layer does so before every start of its video subsystem): that library puts its own
// handler in front and, when it shuts down, puts back the one it found, which is then ours.
void install_x_error_handler();

// Every error on this connection is ignored (the clipboard's: a requestor's window may vanish
// at any time). nullptr clears it.
void ignore_x_errors_on(void* display);  // an Xlib Display*

}  // namespace wf::platform
