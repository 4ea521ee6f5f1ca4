// The release public key the update program trusts. The matching secret key stays with the
// operator's release command, outside the repository.
//
// Test builds only (compiled with WF_UPDATE_TEST_KEY, a separate program file that is never
// shipped) read a replacement key from "release_test.pub" next to the program, so that tests
// can sign with a key pair of their own. The shipped program has no such code path: whoever
// can write files into its folder cannot make it trust another key.
#include <cstdint>

#include "update/update_install.h"

#ifdef WF_UPDATE_TEST_KEY
#include <fstream>
#include <string>

#include "platform/paths.h"
#endif

namespace wf::update {
namespace {

constexpr uint8_t kReleaseKey[kPublicKeySize] = {
    0x59, 0x29, 0xd8, 0x90, 0x8e, 0xfb, 0x56, 0x14, 0xcc, 0x98, 0x53, 0xc6, 0xc0, 0x96, 0xb3, 0xc0,
    0x39, 0x15, 0x26, 0x52, 0x9e, 0x97, 0x86, 0x4e, 0x9e, 0x6d, 0x4c, 0x53, 0xf1, 0x4d, 0xb6, 0x2f};

#ifdef WF_UPDATE_TEST_KEY
constexpr char kTestKeyFile[] = "release_test.pub";

bool read_test_key(uint8_t key[kPublicKeySize]) {
  std::ifstream in(platform::native_path(kTestKeyFile));
  std::string hex;
  if (!(in >> hex) || hex.size() != 2 * kPublicKeySize) return false;
  for (int i = 0; i < kPublicKeySize; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    key[i] = static_cast<uint8_t>(v);
  }
  return true;
}
#endif

}  // namespace

const uint8_t* release_public_key() {
#ifdef WF_UPDATE_TEST_KEY
  static uint8_t test_key[kPublicKeySize];
  static const bool has_test_key = read_test_key(test_key);
  if (has_test_key) return test_key;
#endif
  return kReleaseKey;
}

}  // namespace wf::update
