// Reading "oss.cfg".
#include "update/update_config.h"

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/paths.h"

namespace wf::update {
namespace {

constexpr size_t kMaxValue = 255;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::map<std::string, std::string> read_pairs(const char* file) {
  std::map<std::string, std::string> pairs;
  std::ifstream in(platform::native_path(file));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    pairs[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return pairs;
}

bool alphanumeric(const std::string& s) {
  if (s.empty() || s.size() > kMaxValue) return false;
  for (unsigned char c : s)
    if (!isalnum(c)) return false;
  return true;
}

bool host_name_char(unsigned char c) { return isalnum(c) || c == '.' || c == '-'; }

}  // namespace

bool endpoint_is_valid(const std::string& endpoint) {
  std::string rest = endpoint;
  for (const char* proto : {"http://", "https://"})
    if (rest.rfind(proto, 0) == 0) rest = rest.substr(strlen(proto));
  if (rest.empty() || rest.size() > kMaxValue) return false;
  size_t colon = rest.find(':');
  std::string host = rest.substr(0, colon);
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!host_name_char(c)) return false;
  if (colon == std::string::npos) return true;
  std::string port = rest.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (unsigned char c : port)
    if (!isdigit(c)) return false;
  return atoi(port.c_str()) > 0 && atoi(port.c_str()) < 65536;
}

int read_storage_config(const Session& s, StorageConfig* out) {
  auto pairs = read_pairs(kStorageConfigFile);
  const bool mainland = chinese(s);
  out->key_id = pairs["access_key_id"];
  out->key_secret = pairs["access_key_secret"];
  out->bucket = mainland ? kBucketMainland : kBucketOverseas;
  const std::string& endpoint = pairs[mainland ? "endpoint_mainland" : "endpoint_overseas"];
  out->endpoint = endpoint.empty() ? (mainland ? kEndpointMainland : kEndpointOverseas) : endpoint;
  if (!alphanumeric(out->key_id) || !alphanumeric(out->key_secret)) return -1;
  return endpoint_is_valid(out->endpoint) ? 0 : -1;
}

}  // namespace wf::update
