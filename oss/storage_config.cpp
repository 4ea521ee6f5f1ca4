// Reading "oss.cfg" (see storage_config.h).
#include "oss/storage_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "platform/key_values.h"

namespace wf::oss {
namespace {

// Upper bound for key, secret and endpoint lengths; kMaxFile caps the bytes the key-value reader
// accepts.
constexpr size_t kMaxValue = 255;
constexpr size_t kMaxFile = 64 * 1024;

bool alphanumeric(const std::string& s) {
  if (s.empty() || s.size() > kMaxValue) return false;
  for (unsigned char c : s)
    if (!isalnum(c)) return false;
  return true;
}

}  // namespace

bool endpoint_is_valid(const std::string& endpoint) {
  std::string rest = endpoint;
  for (const char* proto : {"http://", "https://"})
    if (rest.rfind(proto, 0) == 0) rest = rest.substr(strlen(proto));
  if (rest.empty() || rest.size() > kMaxValue) return false;
  const size_t colon = rest.find(':');
  const std::string host = rest.substr(0, colon);
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!isalnum(c) && c != '.' && c != '-') return false;
  if (colon == std::string::npos) return true;
  return platform::parse_port(std::string_view(rest).substr(colon + 1)) > 0;
}

bool bucket_is_valid(const std::string& bucket) {
  // The length must be 3 to 63, with no '-' at either end. For example, "ab-1" passes, while "Ab1"
  // fails on the upper-case letter.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-')
    return false;
  for (unsigned char c : bucket)
    if (!(islower(c) || isdigit(c) || c == '-')) return false;
  return true;
}

bool bucket_is_configured(const StorageFile& file, const std::string& bucket) {
  return !bucket.empty() && (bucket == file.bucket_mainland || bucket == file.bucket_overseas);
}

// The file's settings from its pairs (a key given twice: the last one counts).
static int storage_config_of(const std::vector<platform::KeyValue>& lines, StorageFile* out) {
  *out = StorageFile();
  std::map<std::string, std::string> pairs;
  for (const platform::KeyValue& kv : lines) pairs[kv.key] = kv.value;
  const std::string both = pairs["endpoint"];
  out->key_id = pairs["access_key_id"];
  out->key_secret = pairs["access_key_secret"];
  // A language-specific endpoint overrides the shared "endpoint"; with neither, the field stays
  // empty. Buckets keep their defaults unless their key appears, and an empty value then fails
  // bucket_is_valid.
  out->endpoint_mainland = pairs.count("endpoint_mainland") ? pairs["endpoint_mainland"] : both;
  out->endpoint_overseas = pairs.count("endpoint_overseas") ? pairs["endpoint_overseas"] : both;
  if (pairs.count("bucket_mainland")) out->bucket_mainland = pairs["bucket_mainland"];
  if (pairs.count("bucket_overseas")) out->bucket_overseas = pairs["bucket_overseas"];
  // Missing keys are reported before malformed values, so a file with neither key gives
  // kStorageConfigNoKeys. Empty endpoints pass here; storage_target reports them per language.
  if (out->key_id.empty() || out->key_secret.empty()) return kStorageConfigNoKeys;
  if (!alphanumeric(out->key_id) || !alphanumeric(out->key_secret)) return kStorageConfigBadValue;
  for (const std::string* e : {&out->endpoint_mainland, &out->endpoint_overseas})
    if (!e->empty() && !endpoint_is_valid(*e)) return kStorageConfigBadValue;
  if (!bucket_is_valid(out->bucket_mainland) || !bucket_is_valid(out->bucket_overseas))
    return kStorageConfigBadValue;
  return kStorageConfigOk;
}

int parse_storage_config(const std::string& text, StorageFile* out) {
  return storage_config_of(platform::parse_key_values(text), out);
}

int read_storage_file(const std::string& path, StorageFile* out) {
  std::vector<platform::KeyValue> pairs;
  // Any reader failure counts as a missing file, and out is reset to defaults.
  if (platform::read_key_values(path, &pairs, kMaxFile) != platform::kKeyValuesOk) {
    *out = StorageFile();
    return kStorageConfigMissing;
  }
  return storage_config_of(pairs, out);
}

int storage_target(const StorageFile& file, bool mainland, StorageTarget* out) {
  out->key_id = file.key_id;
  out->key_secret = file.key_secret;
  out->endpoint = mainland ? file.endpoint_mainland : file.endpoint_overseas;
  out->bucket = mainland ? file.bucket_mainland : file.bucket_overseas;
  // Only the chosen language's endpoint is tested; the keys were already checked when the file was
  // parsed.
  return out->endpoint.empty() ? kStorageConfigNoEndpoint : kStorageConfigOk;
}

const char* storage_config_problem(int result) {
  switch (result) {
    case kStorageConfigOk: return "ready";
    case kStorageConfigMissing: return "no oss.cfg";
    case kStorageConfigNoKeys: return "oss.cfg lacks access_key_id or access_key_secret";
    case kStorageConfigBadValue: return "oss.cfg holds a malformed key, endpoint or bucket";
    case kStorageConfigNoEndpoint: return "oss.cfg names no endpoint";
    default: return "unknown";
  }
}

}  // namespace wf::oss
