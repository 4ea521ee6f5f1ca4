// The readers of every reply the sync client receives, over a byte source (net.h): on the
// sync channel's socket in the program, on plain memory in tests and in the fuzz target.
//
// Every length, count and stamp in a reply is untrusted: a negative length, or one above the
// limit of its reply (wire.h), fails the read before anything is allocated for it; stamps
// whose date or time fields are out of range fail it too. Readers never write through their
// output beyond the room given, and leave the caller's stamp alone on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/net.h"
#include "sync/wire.h"

namespace wf::sync {

// Results shared by the readers and the requests of the sync channel (client.h). Success is
// 0 or a non-negative count. Requests list their own codes -2 to -5 (see client.h).
inline constexpr int kFailSend = -1;    // the channel is closed or a write failed
inline constexpr int kFailReply = -6;   // a reply read failed (peer closed, timeout)
inline constexpr int kFailLength = -7;  // a reply length or stamp out of bounds
inline constexpr int kFailExpand = -8;  // a compressed reply did not expand as it must

// ---- lv1_hello ----------------------------------------------------------------------------

inline constexpr size_t kNoticeTextSize = wire::kNoticeMax + 1;
struct HelloReply {
  wire::ServerBlock server;
  int32_t notice_id;  // wire::kNoNotice when the notice step failed
  uint16_t notice_length;
  char notice[kNoticeTextSize];  // the notice text, terminated
};
inline constexpr int kHelloReplyFailed = -2;
// Reads the u16 lead and the server block (kHelloReplyFailed when either read fails), then
// the notice: its id stays kNoNotice unless the id, the length (at most 4095) and the text
// were all read. The notice never makes the read fail.
int read_hello_reply(const ByteSource& in, HelloReply* out);

// ---- Fixed replies ------------------------------------------------------------------------

// acc_login / acc_register: 0 or kFailReply.
int read_account_reply(const ByteSource& in, wire::AccountBlock* out);
// sync_hasData: the u16 (0 ... 65535), or kFailReply.
int read_has_data(const ByteSource& in);
// sync_timeGet / sync_timeConfer: 0, kFailReply, or kFailLength (a stamp out of range).
int read_stamp_reply(const ByteSource& in, wire::Stamp* out);
// sync_statGet: 0 or kFailReply.
int read_stat_reply(const ByteSource& in, wire::StatBlock* out);

// ---- Length-prefixed bodies ----------------------------------------------------------------

// An i32 length n, then n bytes of block stream, expanded into out (room bytes). n above
// max_length or negative fails (kFailLength), as does n = 0 unless zero_ok (then the result
// is 0 and nothing more is read). Returns the expanded length, kFailReply, kFailLength or
// kFailExpand (the stream is damaged or expands beyond room).
long read_compressed(const ByteSource& in, int32_t max_length, bool zero_ok, uint8_t* out,
                     size_t room);
// The same, but the body must expand to exactly `size` bytes (the root images).
int read_compressed_exact(const ByteSource& in, int32_t max_length, uint8_t* out, size_t size);
// A picture: i32 n (1 ... kPictureMax), then n bytes unchanged into *out (resized to n once
// the length has been checked). Returns n, kFailReply or kFailLength.
long read_picture(const ByteSource& in, std::vector<uint8_t>* out);

// ---- Log batches ----------------------------------------------------------------------------

// get_first_log (next = false): i32 n, stamp, n bytes. get_next_log (next = true): i32 n and,
// when n is not 0, stamp and n bytes. n must lie in 0 ... kLogBatchMax and the stamp and every
// record's stamp in range. On success *position takes the new stamp (unchanged when
// get_next_log ends the series), *records the n / 128 whole records, and the result is n
// (0 for get_next_log means the series has ended). On failure nothing is changed.
long read_log_batch(const ByteSource& in, bool next, wire::Stamp* position,
                    std::vector<wire::ChangeRecord>* records);

}  // namespace wf::sync
