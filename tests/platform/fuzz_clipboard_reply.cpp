// Fuzz target of the readers of another program's clipboard replies: a TARGETS list, an
// incremental (INCR) transfer in pieces, a PNG picture, a URI list and a copied-files list.
// The first byte picks the reader; for INCR each piece is a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clipboard_desktop.h"
#include "platform/clipboard_uri.h"

using namespace wf::platform;
using namespace wf::platform::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      const auto atoms = targets_from_reply(rest);
      if (atoms.size() * sizeof(unsigned long) > rest.size()) std::abort();
      break;
    }
    case 1: {
      IncrTransfer incr(1024);
      size_t at = 0;
      while (at < rest.size()) {
        const size_t n = static_cast<uint8_t>(rest[at++]);
        const std::string piece = rest.substr(at, n);
        at += piece.size();
        const int step = incr.add(piece);
        if (incr.whole.size() > incr.limit) std::abort();
        if (step != 0) break;
      }
      break;
    }
    case 2: {
      ClipBitmap b;
      png_reply_to_bitmap(rest, &b);
      break;
    }
    case 3: parse_uri_list(rest); break;
    case 4: {
      std::vector<std::string> files;
      parse_copied_files(rest, &files);
      break;
    }
  }
  return 0;
}
