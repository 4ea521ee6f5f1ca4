// The loops that move a whole buffer through a file descriptor: write_all for files (at an
// offset or at the descriptor's position) and send_all for sockets. A call that moves only
// part is repeated for the rest; a signal (EINTR) is not a failure. Every writer and sender
// of the programs uses these two.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wf::platform {

enum IoResult {
  kIoOk = 0,
  kIoFailed = -1,  // a failed call, a call that moved nothing (errno ENOSPC), or fd < 0
};

// Writes all n bytes: at `offset` (pwrite) when it is 0 or more, else at the descriptor's
// position (write).
int write_all(int fd, const void* data, size_t n, long long offset = -1);

// Sends all n bytes on a socket without raising SIGPIPE, each send call taking at most
// `piece` bytes.
int send_all(int fd, const void* data, size_t n, size_t piece = SIZE_MAX);

}  // namespace wf::platform
