// The update sign-in server's messages as the update program reads them. Every message is a
// u16 code and a body (little-endian). The server's bytes are untrusted: a piece longer than
// 8192 bytes, pieces that disagree with the announced total, an unknown code or a version
// with absurd numbers end the conversation as refused. A program image sent directly over
// the connection carries no signature; it is read, checked for consistency and discarded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "sync/wire.h"
#include "update/update_session.h"

namespace wf::update {

// The codes and limits of the wire header, by shorter names.
inline constexpr uint16_t kMsgHello = wire::cmd::upd_hello;
inline constexpr uint16_t kMsgKeepAlive = wire::cmd::upd_keepAlive;
inline constexpr uint16_t kMsgVersion = wire::cmd::upd_version;
inline constexpr uint16_t kMsgImageStart = wire::cmd::upd_imageBegin;
inline constexpr uint16_t kMsgImagePiece = wire::cmd::upd_imagePiece;
inline constexpr uint16_t kMsgImageLast = wire::cmd::upd_imageLast;
inline constexpr uint16_t kMsgBye = wire::cmd::upd_bye;
inline constexpr uint32_t kMaxPiece = wire::kUpdatePieceMax;
inline constexpr int kKeepAliveMs = 1000;
inline constexpr int kReconnectMs = 1000;

// How a receive loop ended.
inline constexpr int kReceiveVersion = 0;   // a version message arrived (in report.announced)
inline constexpr int kReceiveBye = 1;       // the server ended the conversation
inline constexpr int kReceiveClosed = 2;    // the connection ended (a read failed)
inline constexpr int kReceiveRefused = -1;  // the messages were refused (report.reason)

struct ReceiveReport {
  int result = kReceiveClosed;
  Version announced;
  uint32_t size_value = 0;
  int images_discarded = 0;
  const char* reason = "";
};

// Reads exactly n bytes into dest; false when the connection ends first.
using ReadExact = std::function<bool(void* dest, size_t n)>;

// Reads messages until one ends the loop; fills the report and returns its result.
int read_server_messages(const ReadExact& read, ReceiveReport* report);

// The version message's effect on the session: the newer-version text, the object key and
// state 2 when the announced version is newer than the installed one, else the
// no-newer-version text and state 0. Returns the new state.
int32_t apply_version(Session* s, const Version& announced);

// The whole receive step on a session: read, then apply the version or mark the refusal.
int receive_and_apply(Session* s, const ReadExact& read);

// The hello message (code and client-info block) into out (2 + 164 bytes).
void hello_message(const Session& s, uint8_t out[2 + kClientInfoSize]);

}  // namespace wf::update
