// The server's request reader: cuts one request off the front of a connection's byte stream.
// Requests have no framing beyond their fixed layouts (sync/wire.h), so the reader knows from
// the command code what follows and from the embedded lengths how long the request is; it
// refuses an unknown code or a length beyond the limits before a single body byte is read, so
// a broken request is never stored and never makes the server hold more than the limit.
//
// The reader is pure (bytes in, request out): the network loop, the fuzz target and the tests
// all drive it the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sync/wire.h"

namespace wf::server {

enum class Parse { kNeedMore, kComplete, kBad };

struct ReadLimits {
  int64_t picture_max = 32 * 1024 * 1024;  // a picture body (bufPut, commit of a picture)
  // The largest request a channel that has not signed in may buffer. Sign-in requests are far
  // smaller; a larger one must sign with the user id and key of its fixed part first.
  int64_t unsigned_request_max = 4096;
};

// One request of the sync channel (second tier), fields as the command has them.
struct Lv2Request {
  uint16_t code = 0;
  wire::RequestHeader head{};    // commands with the 32-byte header
  wire::UserPair user{};         // commands led by the user pair
  wire::ChangeRecord record{};   // sync_commit, sync_commit2, sync_timelineCheck
  wire::AccountBlock account{};  // acc_register, acc_login
  std::string body1, body2;      // bodies: the put's content, the root's two parts, the texts
};

// One request of the first tier: the sign-in hello or the update program's hello (both carry
// the client-info block), or the update program's keep-alive.
struct Lv1Request {
  uint16_t code = 0;
  wire::ClientInfo info{};
};

// Reads one request from data[0..n). kComplete: *out holds it and *used its size.
// kNeedMore: at least *need bytes in all are required (the caller reads more). kBad: the
// stream is broken (unknown code, impossible length); the connection is to be closed.
Parse read_lv2_request(const uint8_t* data, size_t n, const ReadLimits& limits, Lv2Request* out,
                       size_t* used, size_t* need);
Parse read_lv1_request(const uint8_t* data, size_t n, Lv1Request* out, size_t* used, size_t* need);

// The user id and key that a request of the sync channel names (its header or its user pair).
// false: the command names none (keep-alive, local-account report, account requests).
// Also valid on a request cut short (kNeedMore) once its fixed part has been read.
bool named_user(const Lv2Request& r, int32_t* id, int32_t* key);

// True when the kind travels as a picture (unchanged) rather than as a block stream.
inline bool travels_raw(uint16_t kind) { return wire::is_picture_kind(kind); }

}  // namespace wf::server
