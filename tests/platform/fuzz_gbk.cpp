// Fuzz target of the text conversions: any bytes as UTF-8 (pasted text, X11 replies, file
// names) to GBK and back, and as GBK (stored texts) to UTF-8 and UTF-16 and back. Every
// result must be whole: no conversion may cut a character or read past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gbk.h"

using namespace wf::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string gbk = utf8_to_gbk(in);
  const std::string utf8 = gbk_to_utf8(gbk);
  // Text that was converted once converts again to the same GBK bytes.
  if (utf8_to_gbk(utf8) != gbk) std::abort();
  const std::u16string wide = gbk_to_utf16(in);
  utf16_to_gbk(wide);
  gbk_to_utf8(in);
  if (size >= 2) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    utf16_to_gbk(units);
  }
  return 0;
}
