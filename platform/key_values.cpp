// The `key = value` file reader and the port parser (see key_values.h).
#include "platform/key_values.h"

#include <fstream>
#include <sstream>

namespace wf::platform {

// Reads small key = value texts. trim_blanks cuts blanks from both ends, and parse_key_values
// splits each kept line at its first '=', so later '=' signs stay in the value. read_key_values
// loads up to max_bytes of a file before parsing it, and parse_port checks a decimal port.
std::string trim_blanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t a = text.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  const size_t b = text.find_last_not_of(blanks);
  return std::string(text.substr(a, b - a + 1));
}

std::vector<KeyValue> parse_key_values(const std::string& text) {
  std::vector<KeyValue> pairs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim_blanks(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    pairs.push_back({trim_blanks(std::string_view(line).substr(0, eq)),
                     trim_blanks(std::string_view(line).substr(eq + 1))});
  }
  return pairs;
}

int read_key_values(const std::string& native_path, std::vector<KeyValue>* out, size_t max_bytes) {
  out->clear();
  std::ifstream in(native_path, std::ios::binary);
  if (!in) return kKeyValuesMissing;
  std::string text;
  char block[4096];
  // Reading stops once max_bytes is reached, but the last 4096-byte block can overshoot it; the
  // resize below cuts the text back.
  while (text.size() < max_bytes && in.read(block, sizeof block).gcount() > 0)
    text.append(block, static_cast<size_t>(in.gcount()));
  if (text.size() > max_bytes) text.resize(max_bytes);
  *out = parse_key_values(text);
  return kKeyValuesOk;
}

int parse_port(std::string_view text) {
  // Five digits bound the value at 99999, so the loop cannot overflow. "65536" passes the digit
  // loop and is then refused by the range check, while "080" gives 80.
  if (text.empty() || text.size() > 5) return -1;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

}  // namespace wf::platform
