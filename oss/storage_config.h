// "oss.cfg": where the update program finds its release objects. One text file in the
// program folder, `key = value` lines ('#' starts a comment line), read by the update
// program, by the main program's update entry (is an update possible at all?) and by the
// server's release commands and object endpoint (same access keys, same buckets), so that
// every side agrees on one configuration:
//
//   access_key_id = LTAI5tQ9wRf3Km2x           letters and digits
//   access_key_secret = Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW
//   endpoint = 127.0.0.1:9920                  both languages (or endpoint_mainland /
//                                              endpoint_overseas for one language)
//   bucket_mainland = vantorel-update-1        optional: these two are the defaults
//   bucket_overseas = vuzede-da-1
//
// There are no built-in endpoints: without one the update program does not try to download.
// The lines are read by platform/key_values.h, the reader of every such file.
#pragma once
#include <string>

namespace wf::oss {

inline constexpr char kStorageConfigFile[] = "oss.cfg";
inline constexpr char kDefaultBucketMainland[] = "vantorel-update-1";
inline constexpr char kDefaultBucketOverseas[] = "vuzede-da-1";

// Results of reading the file.
enum StorageConfigResult {
  kStorageConfigOk = 0,
  kStorageConfigMissing = -1,     // no file (or it cannot be read)
  kStorageConfigNoKeys = -2,      // access key id or secret absent
  kStorageConfigBadValue = -3,    // a value holds characters that do not belong in it
  kStorageConfigNoEndpoint = -4,  // no endpoint for the language asked for
};

struct StorageFile {
  std::string key_id;
  std::string key_secret;
  std::string endpoint_mainland;  // empty when not configured
  std::string endpoint_overseas;
  std::string bucket_mainland = kDefaultBucketMainland;
  std::string bucket_overseas = kDefaultBucketOverseas;
};

// Parses the text of the file (the same rules as read_storage_file, without the endpoint
// requirement). kStorageConfigOk, kStorageConfigNoKeys or kStorageConfigBadValue.
int parse_storage_config(const std::string& text, StorageFile* out);
// Reads and parses the file at a native path.
int read_storage_file(const std::string& path, StorageFile* out);

// What one language's requests use: kStorageConfigNoEndpoint when its endpoint is empty.
struct StorageTarget {
  std::string key_id, key_secret, endpoint, bucket;
};
int storage_target(const StorageFile& file, bool mainland, StorageTarget* out);

// An endpoint: an optional "http://" or "https://", a host of letters, digits, '.' and '-',
// and an optional ":port" (1 to 65535).
bool endpoint_is_valid(const std::string& endpoint);
// A bucket name: 3 to 63 lower-case letters, digits and '-', not starting or ending in '-'.
bool bucket_is_valid(const std::string& bucket);
// True when the file names this bucket for either language.
bool bucket_is_configured(const StorageFile& file, const std::string& bucket);

// One line that says what is wrong, for operators and logs (English).
const char* storage_config_problem(int result);

}  // namespace wf::oss
