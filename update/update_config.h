// The object store's configuration next to the update program: "oss.cfg" (access key id and
// secret, endpoints, bucket names; oss/storage_config.h reads it for every program), and the
// trusted release keys: "release_keys" (one Ed25519 public key a line, 64 hex digits or 44
// Base64 characters, '#' starts a comment). A release installs only when its signature
// verifies under one of the listed keys; without the file the built-in key is the one
// trusted. (The sign-in server's address comes from "server.cfg", sync/service_address.h.)
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "oss/storage_config.h"
#include "update/update_session.h"

namespace wf::update {

inline constexpr char kReleaseKeysFile[] = "release_keys";
inline constexpr int kKeySize = 32;
using PublicKey = std::array<uint8_t, kKeySize>;

using StorageConfig = oss::StorageTarget;

// Reads "oss.cfg" for the session's language: oss::kStorageConfigOk or one of its failures
// (missing file, no keys, a bad value, no endpoint for the language).
int read_storage_config(const Session& s, StorageConfig* out);

// Keys of a key file's text: one a line, hex or Base64, blanks around it ignored, '#'
// comments. A line that is not a key counts in *bad (the key file is then still used: only
// the well-formed keys are trusted).
std::vector<PublicKey> parse_release_keys(const std::string& text, int* bad = nullptr);
// The keys this program trusts: those of "release_keys" when the file exists (possibly none),
// else the built-in key.
std::vector<PublicKey> trusted_release_keys();

}  // namespace wf::update
