// Fuzz target of the sync client's reply readers: the first byte picks a reader, the rest is
// what the peer sent. Every reader must refuse bad lengths and stamps without reading or
// writing outside its buffers and without allocating for a length it has not checked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/replies.h"

using namespace wf::sync;
namespace wire = wf::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemoryCursor cursor{data + 1, size - 1};
  const ByteSource in = memory_source(&cursor);
  std::vector<uint8_t> out;
  switch (data[0] % 10) {
    case 0: {
      HelloReply reply;
      read_hello_reply(in, &reply);
      break;
    }
    case 1: {
      wire::AccountBlock block;
      read_account_reply(in, &block);
      read_has_data(in);
      wire::StatBlock stat;
      read_stat_reply(in, &stat);
      break;
    }
    case 2: {
      wire::Stamp s{};
      read_stamp_reply(in, &s);
      break;
    }
    case 3:
      out.resize(wire::kConfigImageSize);
      read_compressed(in, wire::kCfgMax, false, out.data(), out.size());
      break;
    case 4:
      out.resize(wire::kDownloadBufferSize);
      read_compressed(in, wire::kFileGetMax, true, out.data(), out.size());
      break;
    case 5: {
      std::vector<uint8_t> frame(wire::kRootFrameSize), timeline(wire::kRootTimelineSize);
      if (read_compressed_exact(in, wire::kRootPartMax, frame.data(), frame.size()) == 0) {
        read_compressed_exact(in, wire::kRootPartMax, timeline.data(), timeline.size());
      }
      break;
    }
    case 6: read_picture(in, &out); break;
    case 7:
    case 8: {
      wire::Stamp p{};
      std::vector<wire::ChangeRecord> records;
      while (read_log_batch(in, data[0] % 10 == 8, &p, &records) > 0) {
      }
      break;
    }
    default: {
      wire::Stamp s{};
      read_stamp_reply(in, &s);
      out.resize(wire::kDownloadBufferSize);
      read_compressed(in, wire::kFileGetMax, true, out.data(), out.size());
      break;
    }
  }
  return 0;
}
