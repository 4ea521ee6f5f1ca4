// Reply readers of the sync client: each reads its reply in table order and checks every
// length and stamp before it is used.
#include "sync/replies.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/compress.h"

namespace wf::sync {
namespace {

// Reads n bytes into *out, growing it as the bytes arrive: memory follows what the peer has
// really sent, never a length it only announced.
int read_growing(const ByteSource& in, size_t n, std::vector<uint8_t>* out) {
  // Reads the replies of the sync client from a byte source. Each announced length is checked
  // against its limit before memory is allocated for it, and stamps are checked with
  // wire::stamp_in_range. Bodies of untrusted size grow in steps through read_growing. Compressed
  // bodies are read whole, then expanded by store::expand_stream into the room the caller gives.
  // The stamp and log-batch readers write their outputs only after every check has passed.
  constexpr size_t kStep = 65536;
  out->clear();
  while (out->size() < n) {
    const size_t at = out->size();
    // For n = 150000 the buffer grows to 65536, 131072 and then 150000 bytes. A peer that stops
    // after 70000 bytes costs at most 131072 bytes.
    const size_t piece = std::min(kStep, n - at);
    out->resize(at + piece);
    if (in.get(out->data() + at, piece) != 0) return -1;
  }
  return 0;
}

bool records_in_range(const std::vector<wire::ChangeRecord>& records) {
  for (const wire::ChangeRecord& r : records) {
    if (!wire::stamp_in_range(r.stamp)) return false;
  }
  return true;
}

}  // namespace

int read_hello_reply(const ByteSource& in, HelloReply* out) {
  uint16_t lead = 0;
  out->notice_id = wire::kNoNotice;
  out->notice_length = 0;
  out->notice[0] = '\0';
  if (in.get(&lead, sizeof lead) != 0) return kHelloReplyFailed;
  if (in.get(&out->server, sizeof out->server) != 0) return kHelloReplyFailed;
  int32_t id = 0;
  uint16_t length = 0;
  // Once the server block has been read, the reply counts as read. A missing or damaged notice
  // still returns 0, with its id left at kNoNotice.
  if (in.get(&id, sizeof id) != 0 || in.get(&length, sizeof length) != 0) return 0;
  // A length of exactly kNoticeMax fits, because the array holds kNoticeMax + 1 bytes for the
  // terminator.
  if (length > wire::kNoticeMax) return 0;
  if (in.get(out->notice, length) != 0) return 0;
  out->notice[length] = '\0';
  out->notice_length = length;
  out->notice_id = id;
  return 0;
}

int read_account_reply(const ByteSource& in, wire::AccountBlock* out) {
  return in.get(out, sizeof *out) == 0 ? 0 : kFailReply;
}

int read_has_data(const ByteSource& in) {
  uint16_t v = 0;
  return in.get(&v, sizeof v) == 0 ? static_cast<int>(v) : kFailReply;
}

int read_stamp_reply(const ByteSource& in, wire::Stamp* out) {
  wire::Stamp s{};
  if (in.get(&s, sizeof s) != 0) return kFailReply;
  if (!wire::stamp_in_range(s)) return kFailLength;
  *out = s;
  return 0;
}

int read_stat_reply(const ByteSource& in, wire::StatBlock* out) {
  return in.get(out, sizeof *out) == 0 ? 0 : kFailReply;
}

long read_compressed(const ByteSource& in, int32_t max_length, bool zero_ok, uint8_t* out,
                     size_t room) {
  int32_t n = 0;
  if (in.get(&n, sizeof n) != 0) return kFailReply;
  // The length is checked before the body buffer is allocated.
  if (n < 0 || n > max_length || (n == 0 && !zero_ok)) return kFailLength;
  if (n == 0) return 0;
  std::unique_ptr<uint8_t[]> body(new uint8_t[static_cast<size_t>(n)]);
  if (in.get(body.get(), static_cast<size_t>(n)) != 0) return kFailReply;
  const long expanded = store::expand_stream(body.get(), static_cast<size_t>(n), out, room);
  return expanded < 0 ? kFailExpand : expanded;
}

int read_compressed_exact(const ByteSource& in, int32_t max_length, uint8_t* out, size_t size) {
  const long r = read_compressed(in, max_length, false, out, size);
  if (r < 0) return static_cast<int>(r);
  // An expansion that comes out shorter fails: a 4096-byte image that expands to 4000 bytes gives
  // kFailExpand.
  return static_cast<size_t>(r) == size ? 0 : kFailExpand;
}

long read_picture(const ByteSource& in, std::vector<uint8_t>* out) {
  int32_t n = 0;
  if (in.get(&n, sizeof n) != 0) return kFailReply;
  if (n <= 0 || n > wire::kPictureMax) return kFailLength;
  std::vector<uint8_t> body;
  if (read_growing(in, static_cast<size_t>(n), &body) != 0) return kFailReply;
  *out = std::move(body);
  return n;
}

long read_log_batch(const ByteSource& in, bool next, wire::Stamp* position,
                    std::vector<wire::ChangeRecord>* records) {
  int32_t n = 0;
  if (in.get(&n, sizeof n) != 0) return kFailReply;
  if (n < 0 || n > wire::kLogBatchMax) return kFailLength;
  // For get_next_log, n = 0 ends the series: no stamp is read and *position stays unchanged.
  if (next && n == 0) {
    records->clear();
    return 0;
  }
  wire::Stamp p{};
  if (in.get(&p, sizeof p) != 0) return kFailReply;
  if (!wire::stamp_in_range(p)) return kFailLength;
  std::vector<uint8_t> bytes;
  if (read_growing(in, static_cast<size_t>(n), &bytes) != 0) return kFailReply;
  // Bytes past the last whole record are read but dropped: 300 bytes of 128-byte records give 2
  // records, yet the result is still 300.
  std::vector<wire::ChangeRecord> batch(bytes.size() / wire::kChangeRecordSize);
  if (!batch.empty()) std::memcpy(batch.data(), bytes.data(), batch.size() * sizeof batch[0]);
  if (!records_in_range(batch)) return kFailLength;
  *position = p;
  *records = std::move(batch);
  return n;
}

}  // namespace wf::sync
