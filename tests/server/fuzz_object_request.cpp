// The object endpoint's request check and range reading on arbitrary requests: the bytes are
// cut into the request's fields at line feeds. Whatever they hold, the check must end with a
// result that names its reply, and accept only names of release objects in a configured
// bucket; a range must stay inside the object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/object_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::server;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> f;
  size_t from = 0;
  while (f.size() < 8) {
    const size_t nl = bytes.find('\n', from);
    f.push_back(bytes.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  f.resize(8);
  ObjectRequest r;
  r.method = f[0].empty() ? "GET" : f[0];
  r.target = f[1];
  r.host = f[2];
  r.date = f[3].empty() ? "Sun, 06 Nov 1994 08:49:37 GMT" : f[3];
  r.authorization = f[4];
  r.oss_headers.emplace_back("x-oss-" + f[5], f[6]);
  ObjectAccess access;
  access.key_id = "LTAI5tQ9wRf3Km2x";
  access.key_secret = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
  access.buckets = {"vantorel-update-1", "vuzede-da-1"};
  const ObjectCheck c = check_object_request(r, access, 784111777);
  if (c.status < 200 || c.status > 599 || c.code == nullptr) __builtin_trap();
  if (c.result == kObjectOk) {
    int major, minor, patch;
    if (!is_release_object(c.key, &major, &minor, &patch)) __builtin_trap();
    if (c.bucket != "vantorel-update-1" && c.bucket != "vuzede-da-1") __builtin_trap();
    if (c.key.find("..") != std::string::npos) __builtin_trap();
  }
  const int64_t object_size = static_cast<int64_t>(size % 1000);
  int64_t first = -1, last = -1;
  if (resolve_range(f[7], object_size, &first, &last) == kRangePart &&
      (first < 0 || last < first || last >= object_size))
    __builtin_trap();
  object_error_body(c.code, c.message, f[2]);
  return 0;
}
