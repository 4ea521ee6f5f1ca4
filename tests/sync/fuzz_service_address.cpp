// Fuzz target of the "server.cfg" parser: any text must leave a terminated host and ports in
// 1 ... 65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sync/service_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wf::sync::ServiceAddress a = wf::sync::default_service_address();
  wf::sync::parse_service_address(std::string(reinterpret_cast<const char*>(data), size), &a);
  if (strnlen(a.host, sizeof a.host) >= sizeof a.host) std::abort();
  if (a.lv1_port < 1 || a.lv1_port > 65535 || a.lv2_port < 1 || a.lv2_port > 65535) std::abort();
  return 0;
}
