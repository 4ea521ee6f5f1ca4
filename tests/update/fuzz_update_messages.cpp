// The receive loop's message reader on arbitrary server bytes: it must end (read, refuse or
// run out) without reading past what it was given and leave the session consistent.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "update/update_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::update;
  static Session s;
  s.state = kStateWaiting;
  s.installed = Version{1, 1, 0};
  s.receive_pause_ms = 0;
  size_t at = 0;
  ReadExact read = [&](void* dest, size_t n) {
    if (size - at < n) return false;
    memcpy(dest, data + at, n);
    at += n;
    return true;
  };
  const int result = receive_and_apply(&s, read);
  if (result == kReceiveVersion && s.state == kStateDownload && !version_is_sane(s.announced))
    __builtin_trap();
  if (at > size) __builtin_trap();
  return 0;
}
