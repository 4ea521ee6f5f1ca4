// Fuzz target of the web address and URL readers: an echo page's text as the public
// address, a pasted link as the URL that goes on the wire (percent-escaped UTF-8), and the
// web-link test of a case text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "web/fetch.h"
#include "web/web.h"

using namespace wf::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char address[kAddressSize];
  std::memset(address, 0x7F, sizeof address);
  if (address_from_text(std::optional<std::string>(text), address) &&
      std::memchr(address, 0, sizeof address) == nullptr)
    std::abort();  // an accepted address always fits its field with its terminator
  const std::string url = request_url(text.c_str());
  for (unsigned char c : url)
    if (c == ' ' || c >= 0x80) std::abort();  // blanks and non-ASCII go out escaped
  is_web_link(text.c_str());
  return 0;
}
