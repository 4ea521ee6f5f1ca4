// Where the sync service lives: the first tier's host name (or IPv4 address) and the ports of
// both tiers. The defaults are built in; a user changes them without rebuilding through the
// small text file "server.cfg" in the program folder, lines "key = value":
//
//   host = sync.wrenfield.net   (a name or dotted IPv4 address, at most 255 bytes)
//   lv1_port = 9910
//   lv2_port = 9911
//   tls = on                    (on by default; "off" speaks plain TCP, for old servers)
//   tls_ca = FILE               PEM file of the CAs to trust instead of the system's
//   tls_pin = HEX               SHA-256 fingerprint of the server's certificate (64 hex
//                               digits, ':' between pairs allowed): trust that one only
//
// Blank lines and lines starting with '#' are skipped; unknown keys, and values that do not
// fit (an empty or too long host, a port outside 1 to 65535) keep the default. The file is
// read once, at the first call of service_address(). Tests and scripts point the client
// elsewhere with set_service_address, also while a connecting thread reads it (both take a
// lock; readers get a copy).
//
// The first tier hands out only an IPv4 address for the second; the client connects to it on
// lv2_port. The update program reaches its sign-in server at host:lv1_port. Both tiers and
// the update program's hello run through TLS unless "tls = off"; a certificate must then
// verify by the pin, else the CA file, else the system's CAs, and carry `host` (a relative
// tls_ca is taken from the program folder).
#pragma once
#include <string>

#include "platform/tls_link.h"

namespace wf::sync {

inline constexpr char kDefaultServiceHost[] = "sync.wrenfield.net";
inline constexpr int kDefaultLv1Port = 9910;
inline constexpr int kDefaultLv2Port = 9911;
inline constexpr char kServiceFile[] = "server.cfg";  // in the program folder
inline constexpr int kServiceHostSize = 256;

struct ServiceAddress {
  char host[kServiceHostSize];
  int lv1_port;
  int lv2_port;
  bool tls;
  std::string tls_ca;   // native path; empty: the system's CAs
  std::string tls_pin;  // 64 lowercase hex digits; empty: no pin
};

// How a connection to the service trusts its certificate.
platform::TlsTrust tls_trust(const ServiceAddress& a);

// Read once from "server.cfg" in the program folder, else the defaults (a copy).
ServiceAddress service_address();
// Replaces the address in force (tests and scripts).
void set_service_address(const ServiceAddress&);

// The built-in defaults.
ServiceAddress default_service_address();
// Parses the text of a "server.cfg" over `base` (values not given keep base's). Returns the
// number of keys taken.
int parse_service_address(const std::string& text, ServiceAddress* base);
// Reads a "server.cfg" (native path) over `base`. Returns the keys taken, -1 when the file
// cannot be read.
int read_service_address(const std::string& native_file, ServiceAddress* base);

}  // namespace wf::sync
