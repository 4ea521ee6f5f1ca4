// The sync service's address: built-in defaults, overridden by "server.cfg" in the program
// folder (see service_address.h for the format).
#include "sync/service_address.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/paths.h"

namespace wf::sync {
namespace {

std::once_flag g_loaded;
std::mutex g_address_lock;  // serialises g_address: threads that connect read it
ServiceAddress g_address{};

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

// A port number 1 ... 65535 in decimal, else -1.
int parse_port(const std::string& v) {
  if (v.empty() || v.size() > 5) return -1;
  int port = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

void load_once() {
  std::call_once(g_loaded, [] {
    ServiceAddress a = default_service_address();
    read_service_address(platform::native_path(std::string(".\\") + kServiceFile), &a);
    std::lock_guard<std::mutex> hold(g_address_lock);
    g_address = a;
  });
}

}  // namespace

ServiceAddress default_service_address() {
  ServiceAddress a{};
  std::strncpy(a.host, kDefaultServiceHost, sizeof a.host - 1);
  a.lv1_port = kDefaultLv1Port;
  a.lv2_port = kDefaultLv2Port;
  return a;
}

int parse_service_address(const std::string& text, ServiceAddress* base) {
  std::istringstream in(text);
  std::string line;
  int taken = 0;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key == "host") {
      if (value.empty() || value.size() >= sizeof base->host) continue;
      std::memset(base->host, 0, sizeof base->host);
      std::memcpy(base->host, value.data(), value.size());
      ++taken;
    } else if (key == "lv1_port" || key == "lv2_port") {
      const int port = parse_port(value);
      if (port < 0) continue;
      (key == "lv1_port" ? base->lv1_port : base->lv2_port) = port;
      ++taken;
    }
  }
  return taken;
}

int read_service_address(const std::string& native_file, ServiceAddress* base) {
  std::ifstream in(native_file, std::ios::binary);
  if (!in) return -1;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_service_address(text.str(), base);
}

ServiceAddress service_address() {
  load_once();
  std::lock_guard<std::mutex> hold(g_address_lock);
  return g_address;
}

void set_service_address(const ServiceAddress& a) {
  load_once();  // a later first call must not overwrite what was set here
  std::lock_guard<std::mutex> hold(g_address_lock);
  g_address = a;
  g_address.host[sizeof g_address.host - 1] = '\0';
}

}  // namespace wf::sync
