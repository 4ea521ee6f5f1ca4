// Request reader: one cursor walks the fixed layout of the command; every variable part is
// checked against its limit before its bytes are asked for.
#include "server/request.h"

#include <cstring>

namespace wf::server {
namespace {

using namespace wire;

// Walks the bytes of one request. take() fails with kNeedMore when the bytes run out.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t n) : data_(data), n_(n) {}
  bool take(void* out, size_t size) {
    // at_ never passes n_, so the subtraction cannot wrap. need_ counts from the request's start:
    // with n_ 10, at_ 2 and size 32, need_ becomes 34.
    if (n_ - at_ < size) {
      need_ = at_ + size;
      return false;
    }
    // The bytes are copied as they lie in the stream, with no byte-order change.
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  bool take_string(std::string* out, size_t size) {
    if (n_ - at_ < size) {
      need_ = at_ + size;
      return false;
    }
    out->assign(reinterpret_cast<const char*>(data_ + at_), size);
    at_ += size;
    return true;
  }
  // An i32 length in [min, max]; false with *bad set when it is outside.
  bool take_length(int32_t min, int64_t max, int32_t* out, bool* bad) {
    if (!take(out, sizeof(int32_t))) return false;
    // A negative length is caught here by min, so the size_t casts in read_fields never see one.
    if (*out < min || *out > max) {
      *bad = true;
      return false;
    }
    return true;
  }
  size_t at() const { return at_; }
  size_t need() const { return need_; }

 private:
  const uint8_t* data_;
  size_t n_;
  size_t at_ = 0;
  size_t need_ = 0;
};

// The largest body a put or a commit may carry for an object of this kind.
int64_t body_max(uint16_t kind, const ReadLimits& limits) {
  // Pictures travel raw and have their own configurable ceiling; every other kind uses the fixed
  // put limit.
  return travels_raw(kind) ? limits.picture_max : kPutBodyMax;
}

// Reads the command's fields after the code. false: more bytes needed, or *bad.
bool read_fields(Cursor& c, const ReadLimits& limits, Lv2Request* r, bool* bad) {
  switch (r->code) {
    // Keep-alive and the local-account report carry nothing after the code.
    case cmd::sync_keepAlive:
    case cmd::acc_localNew: return true;
    case cmd::acc_register:
    case cmd::acc_login: return c.take(&r->account, kAccountBlockSize);
    case cmd::sync_hasData:
    case cmd::sync_rootGet:
    case cmd::sync_cfgGet:
    case cmd::sync_fileGet:
    case cmd::sync_timeGet:
    case cmd::sync_timeConfer:
    case cmd::sync_timeConfirm:
    case cmd::get_first_log:
    case cmd::get_next_log: return c.take(&r->head, kRequestHeaderSize);
    case cmd::sync_rootPut: {
      int32_t l1, l2;
      // The && chain stops at the first piece that is missing or out of range, so need() names the
      // first gap and no body is asked for before its length has passed its limit.
      return c.take(&r->head, kRequestHeaderSize) && c.take_length(0, kRootPartMax, &l1, bad) &&
             c.take_string(&r->body1, static_cast<size_t>(l1)) &&
             c.take_length(0, kRootPartMax, &l2, bad) &&
             c.take_string(&r->body2, static_cast<size_t>(l2));
    }
    case cmd::sync_cfgPut: {
      int32_t n;
      return c.take(&r->head, kRequestHeaderSize) && c.take_length(0, kCfgMax, &n, bad) &&
             c.take_string(&r->body1, static_cast<size_t>(n));
    }
    case cmd::sync_filePut:
    case cmd::sync_bufPut: {
      if (!c.take(&r->head, kRequestHeaderSize)) return false;
      // The length is checked against the kind's limit before any body byte is asked for, so an
      // oversized put is refused while most of it is still unsent; the header is already in r,
      // which lets named_user work on a request cut short here.
      if (r->head.length > body_max(r->head.stamp.kind, limits)) {
        *bad = true;
        return false;
      }
      return c.take_string(&r->body1, r->head.length);
    }
    case cmd::sync_timelineCheck:
    case cmd::sync_commit2:
      return c.take(&r->user, kUserPairSize) && c.take(&r->record, kChangeRecordSize);
    case cmd::sync_commit: {
      if (!c.take(&r->user, kUserPairSize) || !c.take(&r->record, kChangeRecordSize)) return false;
      // Same check on the record's content size, with the kind taken from the record's stamp.
      if (r->record.content_size > body_max(r->record.stamp.kind, limits)) {
        *bad = true;
        return false;
      }
      return c.take_string(&r->body1, r->record.content_size);
    }
    case cmd::sync_statGet: return c.take(&r->user, kUserPairSize);
    case cmd::sync_feedback: {
      int32_t l1, l2;
      if (!c.take(&r->user, kUserPairSize) || !c.take_length(0, kFeedbackTextMax, &l1, bad))
        return false;
      return c.take_string(&r->body1, static_cast<size_t>(l1)) &&
             c.take_length(0, kFeedbackTextMax, &l2, bad) &&
             c.take_string(&r->body2, static_cast<size_t>(l2));
    }
    // An unknown code leaves the length of what follows unknowable, so the stream cannot be read
    // on.
    default: *bad = true; return false;
  }
}

}  // namespace

Parse read_lv2_request(const uint8_t* data, size_t n, const ReadLimits& limits, Lv2Request* out,
                       size_t* used, size_t* need) {
  Cursor c(data, n);
  *out = Lv2Request();
  bool bad = false;
  if (c.take(&out->code, kCodeSize) && read_fields(c, limits, out, &bad)) {
    *used = c.at();
    return Parse::kComplete;
  }
  // bad is tested first: a refused length also makes the cursor path return false and must not be
  // taken for a short read.
  if (bad) return Parse::kBad;
  *need = c.need();
  return Parse::kNeedMore;
}

bool named_user(const Lv2Request& r, int32_t* id, int32_t* key) {
  // The groups mirror read_fields: commands led by a user pair take it from user, header commands
  // from head.
  switch (r.code) {
    case cmd::sync_keepAlive:
    case cmd::acc_localNew:
    case cmd::acc_register:
    case cmd::acc_login: return false;
    case cmd::sync_timelineCheck:
    case cmd::sync_commit:
    case cmd::sync_commit2:
    case cmd::sync_statGet:
    case cmd::sync_feedback:
      *id = r.user.user_id;
      *key = r.user.user_key;
      return true;
    default:
      *id = r.head.user_id;
      *key = r.head.user_key;
      return true;
  }
}

Parse read_lv1_request(const uint8_t* data, size_t n, Lv1Request* out, size_t* used, size_t* need) {
  Cursor c(data, n);
  *out = Lv1Request();
  // *used is set only on kComplete and *need only on kNeedMore.
  if (!c.take(&out->code, kCodeSize)) {
    *need = c.need();
    return Parse::kNeedMore;
  }
  // The update keep-alive is the code alone.
  if (out->code == cmd::upd_keepAlive) {
    *used = c.at();
    return Parse::kComplete;
  }
  // Only the two hellos carry the fixed-size client-info block; any other code breaks the
  // first-tier stream.
  if (out->code != cmd::lv1_hello && out->code != cmd::upd_hello) return Parse::kBad;
  if (!c.take(&out->info, kClientInfoSize)) {
    *need = c.need();
    return Parse::kNeedMore;
  }
  *used = c.at();
  return Parse::kComplete;
}

}  // namespace wf::server
