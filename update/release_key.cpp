// The built-in release public key: the key the update program trusts when no
// "release_keys" file lies beside it (update_config.h). The matching secret key stays with
// the operator's release command, outside the repository.
#include <cstdint>

#include "update/update_install.h"

namespace wf::update {
namespace {

constexpr uint8_t kReleaseKey[kPublicKeySize] = {
    0x59, 0x29, 0xd8, 0x90, 0x8e, 0xfb, 0x56, 0x14, 0xcc, 0x98, 0x53, 0xc6, 0xc0, 0x96, 0xb3, 0xc0,
    0x39, 0x15, 0x26, 0x52, 0x9e, 0x97, 0x86, 0x4e, 0x9e, 0x6d, 0x4c, 0x53, 0xf1, 0x4d, 0xb6, 0x2f};

}  // namespace

const uint8_t* release_public_key() { return kReleaseKey; }

}  // namespace wf::update
