// The service address: defaults, "server.cfg" in the program folder, and values that do not
// fit keeping the defaults.
#include "sync/service_address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace wf::sync {
namespace {

TEST(ServiceAddress, ParsesKeysAndKeepsDefaultsForBadValues) {
  struct Case {
    const char* text;
    const char* host;
    // taken is the count of accepted key lines; 9910 and 9911 are the default ports.
    int lv1, lv2, taken;
  } cases[] = {
      {"", kDefaultServiceHost, 9910, 9911, 0},
      {"host = 10.0.0.7\nlv1_port = 19910\nlv2_port=19911\n", "10.0.0.7", 19910, 19911, 3},
      {"# comment\n\n  host\t=  example.org  \r\n", "example.org", 9910, 9911, 1},
      {"host =\nlv1_port = 0\nlv2_port = 70000\n", kDefaultServiceHost, 9910, 9911, 0},
      {"lv1_port = 12a\nport = 5\nnonsense line\n", kDefaultServiceHost, 9910, 9911, 0},
      {"host = a\nhost = b\n", "b", 9910, 9911, 2},
  };
  for (const Case& c : cases) {
    ServiceAddress a = default_service_address();
    EXPECT_EQ(parse_service_address(c.text, &a), c.taken) << c.text;
    EXPECT_STREQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.lv1_port, c.lv1) << c.text;
    EXPECT_EQ(a.lv2_port, c.lv2) << c.text;
  }
}

TEST(ServiceAddress, TlsKeysAndBadValuesKeepingTheDefaults) {
  const std::string pin(64, 'a');
  // Removing the colon and lowering the case turns this into 64 'a', the form the pin is stored
  // in.
  const std::string pin_written = "AA:" + std::string(62, 'a');  // upper case, pairs with ':'
  struct Case {
    std::string text;
    bool tls;
    std::string pin, ca;
    int taken;
  } cases[] = {
      {"", true, "", "", 0},  // TLS is the default
      {"tls = off\n", false, "", "", 1},
      {"tls = maybe\n", true, "", "", 0},
      {"tls_pin = " + pin_written + "\n", true, pin, "", 1},
      {"tls_pin = " + pin + "0\n", true, "", "", 0},                   // 65 digits
      {"tls_pin = " + std::string(63, 'a') + "g\n", true, "", "", 0},  // not hex
      {"tls_ca = /etc/wf/ca.pem\ntls = on\n", true, "", "/etc/wf/ca.pem", 2},
  };
  for (const Case& c : cases) {
    ServiceAddress a = default_service_address();
    EXPECT_EQ(parse_service_address(c.text, &a), c.taken) << c.text;
    EXPECT_EQ(a.tls, c.tls) << c.text;
    EXPECT_EQ(a.tls_pin, c.pin) << c.text;
    EXPECT_EQ(a.tls_ca, c.ca) << c.text;
  }
}

TEST(ServiceAddress, TooLongHostIsRefused) {
  ServiceAddress a = default_service_address();
  // kServiceHostSize characters leave no room for the terminator, so the host is refused and the
  // default stays.
  const std::string text = "host = " + std::string(kServiceHostSize, 'x') + "\n";
  EXPECT_EQ(parse_service_address(text, &a), 0);
  EXPECT_STREQ(a.host, kDefaultServiceHost);
}

TEST(ServiceAddress, SetReplacesTheAddressInForce) {
  ServiceAddress a = default_service_address();
  std::strcpy(a.host, "127.0.0.1");
  a.lv1_port = 40001;
  a.lv2_port = 40002;
  set_service_address(a);
  EXPECT_STREQ(service_address().host, "127.0.0.1");
  EXPECT_EQ(service_address().lv1_port, 40001);
  EXPECT_EQ(service_address().lv2_port, 40002);
  // A missing file gives -1.
  EXPECT_EQ(read_service_address("/nonexistent/server.cfg", &a), -1);
}

}  // namespace
}  // namespace wf::sync
