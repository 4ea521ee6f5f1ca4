// Reading the update sign-in server's messages.
#include "update/update_protocol.h"

#include <cstring>
#include <thread>

#include "platform/clock.h"

namespace wf::update {
namespace {

// Little-endian: bytes 34 12 give 0x1234; false when the stream ends first.
bool read_u16(const ReadExact& read, uint16_t* v) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  *v = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool read_u32(const ReadExact& read, uint32_t* v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// Marks the report refused with a reason and returns kReceiveRefused, so callers can return it
// directly.
int refuse(ReceiveReport* r, const char* reason) {
  r->result = kReceiveRefused;
  r->reason = reason;
  return r->result;
}

}  // namespace

// Reads until one message ends the conversation: a version, a bye, a refusal or a closed stream.
// Image pieces are read and thrown away, since no signature comes with them.
int read_server_messages(const ReadExact& read, ReceiveReport* r) {
  bool in_image = false;
  uint32_t total = 0;
  uint32_t received = 0;
  uint8_t piece[kMaxPiece];
  for (;;) {
    uint16_t code;
    if (!read_u16(read, &code)) return r->result = kReceiveClosed;
    switch (code) {
      case kMsgVersion: {
        uint32_t v[wire::kUpdateVersionSize / 4];
        // The version arrives as 32-bit little-endian words; the first three form the version, the
        // fourth goes to size_value.
        for (uint32_t& x : v)
          if (!read_u32(read, &x)) return r->result = kReceiveClosed;
        Version announced{v[0], v[1], v[2]};
        if (!version_is_sane(announced)) return refuse(r, "version out of range");
        r->announced = announced;
        r->size_value = v[3];
        return r->result = kReceiveVersion;
      }
      case kMsgImageStart:
        if (in_image) return refuse(r, "image started twice");
        if (!read_u32(read, &total)) return r->result = kReceiveClosed;
        in_image = true;
        received = 0;
        break;
      case kMsgImagePiece:
      case kMsgImageLast: {
        uint32_t n;
        if (!read_u32(read, &n)) return r->result = kReceiveClosed;
        // Lengths are checked before the payload is read, so it fits piece; n > total - received
        // cannot wrap because received never exceeds total.
        if (n > kMaxPiece) return refuse(r, "piece too long");
        if (!in_image) return refuse(r, "piece without an image");
        if (n > total - received) return refuse(r, "pieces exceed the total");
        if (!read(piece, n)) return r->result = kReceiveClosed;
        received += n;
        const bool last = code == kMsgImageLast;
        if (last && received != total) return refuse(r, "pieces short of the total");
        // An image ends at its last message or when the total is reached; total 10 with pieces 6
        // and 4 ends on the second piece even if it is not marked last.
        if (last || received == total) {
          in_image = false;  // complete, but unsigned: never installed
          ++r->images_discarded;
        }
        break;
      }
      case kMsgBye: {
        uint16_t n;
        if (!read_u16(read, &n)) return r->result = kReceiveClosed;
        // The bye text, up to 65535 bytes, is read only to consume it.
        uint8_t text[0xFFFF];
        if (!read(text, n)) return r->result = kReceiveClosed;
        return r->result = kReceiveBye;
      }
      default:
        // The length of an unknown message is unknown: the stream cannot be followed.
        return refuse(r, "unknown message");
    }
  }
}

int32_t apply_version(Session* s, const Version& announced) {
  // On a packaged installation a newer version is only announced. Otherwise the object key is set
  // before the state, so the download thread, which waits for kStateDownload, finds the key in
  // place.
  if (version_code(announced) > version_code(s->installed) && s->packaged) {
    s->announced = announced;
    s->set_message(text_packaged(*s, announced));
    s->state = kStatePackaged;
  } else if (version_code(announced) > version_code(s->installed)) {
    s->set_message(text_newer(*s, announced));
    if (s->receive_pause_ms > 0) platform::wait_ms(s->receive_pause_ms);
    s->announced = announced;
    snprintf(s->object_key, sizeof s->object_key, "%s", object_key(announced).c_str());
    s->percent = 0;
    s->state = kStateDownload;
  } else {
    s->set_message(text_no_newer(*s));
    s->state = kStateCurrent;
  }
  return s->state;
}

int receive_and_apply(Session* s, const ReadExact& read) {
  ReceiveReport report;
  const int result = read_server_messages(read, &report);
  // A closed stream or a bye leaves the state unchanged, so the download thread's wait ends in
  // kStateNoServer.
  if (result == kReceiveVersion) {
    apply_version(s, report.announced);
  } else if (result == kReceiveRefused) {
    s->set_message(text_server_fault(*s));
    s->state = kStateRefused;
  }
  return result;
}

// Message code first, low byte then high, then the client-info block as it stands.
void hello_message(const Session& s, uint8_t out[2 + kClientInfoSize]) {
  out[0] = static_cast<uint8_t>(kMsgHello & 0xFF);
  out[1] = static_cast<uint8_t>(kMsgHello >> 8);
  memcpy(out + 2, s.client_info, kClientInfoSize);
}

}  // namespace wf::update
