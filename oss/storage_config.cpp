// Reading "oss.cfg" (see storage_config.h).
#include "oss/storage_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace wf::oss {
namespace {

constexpr size_t kMaxValue = 255;
constexpr size_t kMaxFile = 64 * 1024;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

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
  const std::string port = rest.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (unsigned char c : port)
    if (!isdigit(c)) return false;
  const int n = atoi(port.c_str());
  return n > 0 && n < 65536;
}

bool bucket_is_valid(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-')
    return false;
  for (unsigned char c : bucket)
    if (!(islower(c) || isdigit(c) || c == '-')) return false;
  return true;
}

bool bucket_is_configured(const StorageFile& file, const std::string& bucket) {
  return !bucket.empty() && (bucket == file.bucket_mainland || bucket == file.bucket_overseas);
}

int parse_storage_config(const std::string& text, StorageFile* out) {
  *out = StorageFile();
  std::map<std::string, std::string> pairs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    pairs[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  const std::string both = pairs["endpoint"];
  out->key_id = pairs["access_key_id"];
  out->key_secret = pairs["access_key_secret"];
  out->endpoint_mainland = pairs.count("endpoint_mainland") ? pairs["endpoint_mainland"] : both;
  out->endpoint_overseas = pairs.count("endpoint_overseas") ? pairs["endpoint_overseas"] : both;
  if (pairs.count("bucket_mainland")) out->bucket_mainland = pairs["bucket_mainland"];
  if (pairs.count("bucket_overseas")) out->bucket_overseas = pairs["bucket_overseas"];
  if (out->key_id.empty() || out->key_secret.empty()) return kStorageConfigNoKeys;
  if (!alphanumeric(out->key_id) || !alphanumeric(out->key_secret)) return kStorageConfigBadValue;
  for (const std::string* e : {&out->endpoint_mainland, &out->endpoint_overseas})
    if (!e->empty() && !endpoint_is_valid(*e)) return kStorageConfigBadValue;
  if (!bucket_is_valid(out->bucket_mainland) || !bucket_is_valid(out->bucket_overseas))
    return kStorageConfigBadValue;
  return kStorageConfigOk;
}

int read_storage_file(const std::string& path, StorageFile* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *out = StorageFile();
    return kStorageConfigMissing;
  }
  std::string text(kMaxFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return parse_storage_config(text, out);
}

int storage_target(const StorageFile& file, bool mainland, StorageTarget* out) {
  out->key_id = file.key_id;
  out->key_secret = file.key_secret;
  out->endpoint = mainland ? file.endpoint_mainland : file.endpoint_overseas;
  out->bucket = mainland ? file.bucket_mainland : file.bucket_overseas;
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
