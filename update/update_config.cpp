// Reading "oss.cfg" for the session and the trusted release keys.
#include "update/update_config.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/key_values.h"
#include "platform/paths.h"
#include "update/update_install.h"

namespace wf::update {
namespace {

// Upper bound on the bytes read from the key file; a longer file is cut here, so a line split at
// the cut counts as bad and later lines are never seen.
constexpr size_t kMaxKeyFile = 64 * 1024;

// Accepts exactly 64 hex digits or exactly 44 Base64 characters, both decoding to 32 bytes; for
// Base64 the parse must also end at the last character, so trailing text fails the line.
bool decode_key(const std::string& text, PublicKey* key) {
  size_t n = 0;
  if (text.size() == 2 * kKeySize) {
    return sodium_hex2bin(key->data(), key->size(), text.c_str(), text.size(), nullptr, &n,
                          nullptr) == 0 &&
           n == kKeySize;
  }
  const char* end = nullptr;
  return text.size() == 44 &&
         sodium_base642bin(key->data(), key->size(), text.c_str(), text.size(), nullptr, &n, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         n == kKeySize && end == text.c_str() + text.size();
}

}  // namespace

// Passes chinese(s) to choose the target; a read failure code is returned unchanged and out is not
// filled.
int read_storage_config(const Session& s, StorageConfig* out) {
  oss::StorageFile file;
  const int r = oss::read_storage_file(platform::native_path(oss::kStorageConfigFile), &file);
  if (r != oss::kStorageConfigOk) return r;
  return oss::storage_target(file, chinese(s), out);
}

std::vector<PublicKey> parse_release_keys(const std::string& text, int* bad) {
  std::vector<PublicKey> keys;
  int rejected = 0;
  std::istringstream in(text);
  std::string line;
  // If libsodium cannot start, no key is returned and *bad is left as it was.
  if (sodium_init() < 0) return keys;
  while (std::getline(in, line)) {
    // Everything from the first '#' on is dropped before trimming, so a key followed by a comment
    // still decodes.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = platform::trim_blanks(line);
    if (line.empty()) continue;
    PublicKey key{};
    if (decode_key(line, &key))
      keys.push_back(key);
    else
      ++rejected;
  }
  if (bad != nullptr) *bad = rejected;
  return keys;
}

std::vector<PublicKey> trusted_release_keys() {
  std::ifstream in(platform::native_path(kReleaseKeysFile), std::ios::binary);
  // Only a file that cannot be opened falls back to the built-in key; an empty or all-bad file
  // yields no key at all.
  if (!in) {
    PublicKey built_in;
    memcpy(built_in.data(), release_public_key(), kKeySize);
    return {built_in};
  }
  std::string text(kMaxKeyFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  int bad = 0;
  std::vector<PublicKey> keys = parse_release_keys(text, &bad);
  if (bad > 0)
    fprintf(stderr, "update: %s: %d lines are not keys (ignored)\n", kReleaseKeysFile, bad);
  if (keys.empty())
    fprintf(stderr, "update: %s lists no key: no release can be installed\n", kReleaseKeysFile);
  return keys;
}

}  // namespace wf::update
