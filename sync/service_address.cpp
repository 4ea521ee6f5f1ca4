// The sync service's address: built-in defaults, overridden by "server.cfg" in the program
// folder (see service_address.h for the format).
#include "sync/service_address.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/key_values.h"
#include "platform/paths.h"

namespace wf::sync {
namespace {

// Lets load_once read "server.cfg" exactly once, even when several threads ask for the address at
// the same time.
std::once_flag g_loaded;
std::mutex g_address_lock;  // serialises g_address: threads that connect read it
ServiceAddress g_address{};

void load_once() {
  // The defaults are built first and the file is read over them, so keys it lacks or refuses keep
  // their defaults. A file that cannot be read returns -1, which is ignored here. The lock is
  // taken only for the final assignment.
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
  // The last byte stays zero from a{}, because strncpy copies at most size - 1 bytes.
  std::strncpy(a.host, kDefaultServiceHost, sizeof a.host - 1);
  a.lv1_port = kDefaultLv1Port;
  a.lv2_port = kDefaultLv2Port;
  a.tls = true;
  return a;
}

// Takes the pairs of a "server.cfg" over `base`; the number of values taken.
static int take_service_address(const std::vector<platform::KeyValue>& pairs,
                                ServiceAddress* base) {
  int taken = 0;
  for (const platform::KeyValue& kv : pairs) {
    const std::string& key = kv.key;
    const std::string& value = kv.value;
    if (key == "host") {
      // The value must leave room for the terminator, so the 256-byte field takes at most 255
      // bytes. The memset clears the tail of a longer earlier host.
      if (value.empty() || value.size() >= sizeof base->host) continue;
      std::memset(base->host, 0, sizeof base->host);
      std::memcpy(base->host, value.data(), value.size());
      ++taken;
    } else if (key == "lv1_port" || key == "lv2_port") {
      const int port = platform::parse_port(value);
      // A negative result means the port was refused, so the current value stays.
      if (port < 0) continue;
      (key == "lv1_port" ? base->lv1_port : base->lv2_port) = port;
      ++taken;
    } else if (key == "tls") {
      if (value != "on" && value != "off") continue;
      base->tls = value == "on";
      ++taken;
    } else if (key == "tls_ca") {
      if (value.empty()) continue;
      // A value starting with '/' is kept as given. Any other value, such as "ca.pem", becomes
      // ".\ca.pem" in the program folder.
      base->tls_ca = value[0] == '/' ? value : platform::native_path(".\\" + value);
      ++taken;
    } else if (key == "tls_pin") {
      std::string pin;
      if (platform::normalize_tls_pin(value, &pin) != 0) continue;
      base->tls_pin = pin;
      ++taken;
    }
  }
  // Each accepted line counts, so a key given twice counts twice, and its last value wins.
  return taken;
}

int parse_service_address(const std::string& text, ServiceAddress* base) {
  return take_service_address(platform::parse_key_values(text), base);
}

int read_service_address(const std::string& native_file, ServiceAddress* base) {
  std::vector<platform::KeyValue> pairs;
  if (platform::read_key_values(native_file, &pairs) != platform::kKeyValuesOk) return -1;
  return take_service_address(pairs, base);
}

platform::TlsTrust tls_trust(const ServiceAddress& a) {
  platform::TlsTrust t;
  t.ca_file = a.tls_ca;
  t.pin = a.tls_pin;
  return t;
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
  // Terminates the host even when the caller's copy filled the whole field.
  g_address.host[sizeof g_address.host - 1] = '\0';
}

}  // namespace wf::sync
