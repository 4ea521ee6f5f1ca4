// The reader of "oss.cfg" on arbitrary file contents: whatever it holds, an accepted file
// has keys of letters and digits, valid endpoints (or none) and valid bucket names.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "oss/storage_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::oss;
  StorageFile f;
  const int rc = parse_storage_config(std::string(reinterpret_cast<const char*>(data), size), &f);
  if (rc != kStorageConfigOk) return 0;
  for (const std::string* key : {&f.key_id, &f.key_secret})
    for (unsigned char c : *key)
      if (!isalnum(c)) __builtin_trap();
  for (const std::string* e : {&f.endpoint_mainland, &f.endpoint_overseas})
    if (!e->empty() && !endpoint_is_valid(*e)) __builtin_trap();
  if (!bucket_is_valid(f.bucket_mainland) || !bucket_is_valid(f.bucket_overseas)) __builtin_trap();
  StorageTarget t;
  storage_target(f, size % 2 == 0, &t);
  return 0;
}
