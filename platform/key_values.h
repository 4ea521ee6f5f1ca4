// The one reader of the programs' small `key = value` text files (server.cfg, oss.cfg):
// blank lines and lines starting with '#' are skipped, as are lines without '='; key and
// value are trimmed of spaces, tabs and line ends. The readers of those files take the
// pairs in file order and keep their own meaning of each key. Port numbers in them are
// read by parse_port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf::platform {

enum KeyValuesResult {
  kKeyValuesOk = 0,
  kKeyValuesMissing = -1,  // no file, or it cannot be read
};

struct KeyValue {
  std::string key;
  std::string value;
};

// The text without the spaces, tabs, CRs and LFs at either end.
std::string trim_blanks(std::string_view text);

// The pairs of the text, in order (a key given twice appears twice).
std::vector<KeyValue> parse_key_values(const std::string& text);

// Reads at most max_bytes of the file (native path) and parses them.
int read_key_values(const std::string& native_path, std::vector<KeyValue>* out,
                    size_t max_bytes = SIZE_MAX);

// A port number 1 ... 65535 in at most five decimal digits, else -1.
int parse_port(std::string_view text);

}  // namespace wf::platform
