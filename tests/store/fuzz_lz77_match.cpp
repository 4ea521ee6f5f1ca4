// Fuzz target: the coder's match finder against the plain reference search. The input is
// unfolded into a block (each byte pair read as "repeat the last n bytes r times" or a plain
// byte) so that the fuzzer reaches the periodic and run-heavy blocks where the search chains
// take their shortcuts; the coded bytes must equal the reference's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/lz77.h"
#include "tests/store/lz77_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::store;
  std::vector<uint8_t> block;
  for (size_t i = 0; i + 1 < size && block.size() < 8192; i += 2) {
    if (data[i] < 0xC0 || block.empty()) {
      block.push_back(data[i]);
      block.push_back(data[i + 1]);
      continue;
    }
    size_t period = 1 + (data[i] & 0x3F) % block.size();
    size_t repeat = 1 + data[i + 1] * 4u;
    for (size_t r = 0; r < repeat && block.size() < 8192; ++r)
      block.push_back(block[block.size() - period]);
  }
  int length = static_cast<int>(block.size());
  std::vector<uint8_t> out(block.size() + kLz77OutputSlack);
  Lz77Coder coder;
  int n = coder.compress(block.data(), length, out.data());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (out != test::reference_lz77(block.data(), length)) __builtin_trap();
  return 0;
}
