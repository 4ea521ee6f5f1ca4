// The object store's configuration next to the update program: "oss.cfg" with the access key
// id and secret, and optionally the endpoints. Lines are `key = value`; unknown keys are
// ignored. (The sign-in server's address comes from "server.cfg", sync/service_address.h.)
#pragma once
#include <string>

#include "update/update_session.h"

namespace wf::update {

inline constexpr char kStorageConfigFile[] = "oss.cfg";

inline constexpr char kBucketMainland[] = "vantorel-update-1";
inline constexpr char kBucketOverseas[] = "vuzede-da-1";
inline constexpr char kEndpointMainland[] = "oss-cn-hangzhou.vantorel.com";
inline constexpr char kEndpointOverseas[] = "oss-eu-central-1.vantorel.com";

struct StorageConfig {
  std::string key_id;
  std::string key_secret;
  std::string endpoint;  // of the session's language
  std::string bucket;
};

// Reads "oss.cfg" for the session's language. 0, or -1 when the keys are missing or any
// value holds characters that do not belong in it (keys: letters and digits; endpoints:
// an optional "http://" or "https://", then letters, digits, '.', '-' and one ":port").
int read_storage_config(const Session& s, StorageConfig* out);

// Whether a configured endpoint is acceptable (see read_storage_config).
bool endpoint_is_valid(const std::string& endpoint);

}  // namespace wf::update
