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

TEST(ServiceAddress, TooLongHostIsRefused) {
  ServiceAddress a = default_service_address();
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
  EXPECT_EQ(read_service_address("/nonexistent/server.cfg", &a), -1);
}

}  // namespace
}  // namespace wf::sync
