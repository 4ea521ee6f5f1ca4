// The reader of the trusted keys file "release_keys" on arbitrary contents: it must end, and
// every line it does not take as a key is counted as bad, never half-read into a key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/update_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::update;
  int bad = 0;
  const auto keys =
      parse_release_keys(std::string(reinterpret_cast<const char*>(data), size), &bad);
  if (bad < 0 || keys.size() * 44 > size + 44) __builtin_trap();
  return 0;
}
