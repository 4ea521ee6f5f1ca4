// Whole-buffer writes and sends (see io.h).
#include "platform/io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wf::platform {

// Both loops keep a count of the bytes already moved and call again for the remainder until all n
// are through, retrying on EINTR. write_all advances the pwrite offset by that same count, and
// send_all caps each call at piece bytes.
int write_all(int fd, const void* data, size_t n, long long offset) {
  if (fd < 0) return kIoFailed;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = offset >= 0 ? ::pwrite(fd, p + done, n - done,
                                       static_cast<off_t>(offset + static_cast<long long>(done)))
                            : ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that moves zero bytes would loop forever, so it becomes a failure with ENOSPC as the
    // reason.
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return kIoFailed;
    done += static_cast<size_t>(w);
  }
  return kIoOk;
}

int send_all(int fd, const void* data, size_t n, size_t piece) {
  if (fd < 0) return kIoFailed;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::send(fd, p + done, std::min(piece, n - done), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return kIoFailed;
    done += static_cast<size_t>(w);
  }
  return kIoOk;
}

}  // namespace wf::platform
