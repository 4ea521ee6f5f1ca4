// The key = value reader shared by server.cfg and oss.cfg: comments, blank lines, trimming,
// repeated keys in order, the byte limit of a read, and the one port parser.
#include "platform/key_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace wf::platform {
namespace {

// Flattens the pairs into one "[key|value]" string so a whole parse compares in one check; an
// empty key or value leaves nothing between its brackets, as in "[|v]".
std::string joined(const std::vector<KeyValue>& pairs) {
  std::string out;
  for (const KeyValue& kv : pairs) out += "[" + kv.key + "|" + kv.value + "]";
  return out;
}

TEST(KeyValues, LinesAndTheirPairs) {
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {"", ""},
      {"a = 1\nb=2", "[a|1][b|2]"},
      {"# a = 1\n\n \t# b = 2\r\n", ""},
      {"  key\t=  some value  \r\n", "[key|some value]"},
      {"no equals sign\n= v\nk =\n", "[|v][k|]"},
      {"k = a = b\n", "[k|a = b]"},
      {"k = 1\nk = 2\n", "[k|1][k|2]"},
      {"k = v # not a comment\n", "[k|v # not a comment]"},
  };
  // Lines without "=" are dropped, a line splits at its first "=" only, and "#" starts a comment
  // only at the start of a line; the input is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(joined(parse_key_values(c.text)), c.pairs) << c.text;
}

TEST(KeyValues, ReadsAFileUpToItsLimit) {
  // The process id in the name keeps parallel runs of this test apart.
  const std::string path = "/tmp/wf_key_values_" + std::to_string(::getpid()) + ".cfg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("host = example.org\nport = 9910\n", f);
  std::fclose(f);
  std::vector<KeyValue> pairs;
  ASSERT_EQ(read_key_values(path, &pairs), kKeyValuesOk);
  EXPECT_EQ(joined(pairs), "[host|example.org][port|9910]");
  // The first line is 19 bytes and "port =" is 6 more, so a 25-byte limit leaves the port with an
  // empty value.
  ASSERT_EQ(read_key_values(path, &pairs, 25), kKeyValuesOk);  // cut after "port ="
  EXPECT_EQ(joined(pairs), "[host|example.org][port|]");
  std::remove(path.c_str());
  // A missing file also empties the pairs left from the previous read.
  EXPECT_EQ(read_key_values(path, &pairs), kKeyValuesMissing);
  EXPECT_TRUE(pairs.empty());
}

TEST(KeyValues, Ports) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{"1", 1},    {"9910", 9910}, {"65535", 65535}, {"00080", 80},
               {"0", -1},   {"65536", -1},  {"100000", -1},   {"", -1},
               {"12a", -1}, {"-5", -1},     {" 80", -1}};
  // Ports range over 1 to 65535 with leading zeros allowed; a sign, blank or letter gives -1.
  for (const Case& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;
}

TEST(KeyValues, TrimsBlanksAtBothEnds) {
  EXPECT_EQ(trim_blanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_blanks(" \t\r\n"), "");
}

}  // namespace
}  // namespace wf::platform
