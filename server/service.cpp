// The server's request handling: the first tier's hellos, accounts, the objects of the
// account image, commits and the log. See service.h for the commit rules.
#include "server/service.h"

#include <sodium.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/image.h"
#include "store/records.h"

namespace wf::server {
namespace {

using namespace wire;

// The most notice bytes a hello reply carries; a longer stored notice text is cut to this length
// before its uint16 length is written.
constexpr size_t kNoticeLimit = kNoticeMax;

// Whole seconds since the Unix epoch. confer compares these against the commit lease.
int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

// Appends the value's in-memory bytes in host layout and byte order, so every reply struct goes on
// the wire exactly as it sits in memory.
template <class T>
void append(std::string* out, const T& v) {
  out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads a fixed-size char field that need not be NUL-terminated. strnlen stops at cap, so an
// unterminated field yields exactly cap bytes and never reads past the field.
std::string field_text(const char* field, size_t cap) {
  return std::string(field, strnlen(field, cap));
}

// Turns a broken-down time into a time-point Stamp. tm_year counts from 1900 and tm_mon from 0,
// hence the offsets. A leap second (tm_sec 60) is clamped to 59, so a stamp never shows second 60.
Stamp stamp_from_tm(const std::tm& t) {
  Stamp s{};
  s.kind = kKindTimePoint;
  s.second = static_cast<uint8_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  s.year = static_cast<uint16_t>(t.tm_year + 1900);
  s.month = static_cast<uint8_t>(t.tm_mon + 1);
  s.day = static_cast<uint8_t>(t.tm_mday);
  s.hour = static_cast<uint8_t>(t.tm_hour);
  s.minute = static_cast<uint8_t>(t.tm_min);
  return s;
}

// The 16 raw bytes of the stamp. This is the form kept in an account's last_stamp and in a commit
// row's stamp, and it is served back verbatim by timeGet and the log.
std::string stamp_bytes(const Stamp& s) {
  return std::string(reinterpret_cast<const char*>(&s), 16);
}

// Only a string of exactly sizeof(Stamp) bytes is copied. Anything else yields an all-zero stamp,
// which is why callers check the size against kStampSize first.
Stamp stamp_of(const std::string& bytes) {
  Stamp s{};
  if (bytes.size() == sizeof s) std::memcpy(&s, bytes.data(), sizeof s);
  return s;
}

// The class must lie in kClassDir..kClassPicture and the kind must travel. The 0x7FFF mask drops
// the top bit, so the timeline kind is refused with or without that bit set.
bool valid_record_kind(const ChangeRecord& rec) {
  if (rec.cls < store::kClassDir || rec.cls > store::kClassPicture) return false;
  return is_travelling_kind(rec.stamp.kind) && (rec.stamp.kind & 0x7FFF) != store::kKindTimeline;
}

// Checks a body as the kind travels: a picture of 1 to cap bytes, or a block stream that
// expands to 1 to 65536 bytes.
bool valid_body(uint16_t kind, const std::string& body, int64_t picture_max) {
  // Raw-travelling kinds (pictures) are checked only for size, against the configured picture_max.
  // Every other kind must expand within kDownloadBufferSize.
  if (travels_raw(kind)) return !body.empty() && static_cast<int64_t>(body.size()) <= picture_max;
  std::string plain;
  return expand_body(body, kDownloadBufferSize, &plain);
}

// A reply with no bytes that makes the caller close the channel. why is stored as a bare pointer,
// so it is given string literals that outlive the reply.
Reply closing(const char* why) {
  Reply r;
  r.close = true;
  r.why = why;
  return r;
}

// A registration that fails inside the server. The client takes every code but "exists",
// "closed" and "bad code" for success (and would store an account the server never made), so
// a failure is answered as "the server accepts no registrations".
constexpr int32_t kRegisterFailed = kRegisterClosed;

// The account names of the sign-in guard: an e-mail for passwords, a user id for keys.
std::string mail_name(const std::string& email) { return "mail " + email; }
// For example, id 42 becomes "id 42". The "mail " and "id " prefixes keep an e-mail entry and a
// user-id entry of the guard apart.
std::string id_name(int32_t id) { return "id " + std::to_string(id); }

}  // namespace

// Uses localtime_r, so the stamp shows the server's local wall clock rather than UTC.
Stamp clock_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return stamp_from_tm(t);
}

// v packs the time as decimal YYYYMMDDhhmmss. Year is v/10^10, month the next two digits, and so
// on down to seconds as v%100.
Stamp stamp_after(int64_t v) {
  std::tm t{};
  t.tm_year = static_cast<int>(v / 10000000000LL) - 1900;
  t.tm_mon = static_cast<int>(v / 100000000LL % 100) - 1;
  t.tm_mday = static_cast<int>(v / 1000000LL % 100);
  t.tm_hour = static_cast<int>(v / 10000LL % 100);
  t.tm_min = static_cast<int>(v / 100LL % 100);
  t.tm_sec = static_cast<int>(v % 100);
  // timegm normalizes the fields and the +1 carries over. A value ending in hhmmss 235959 comes
  // back as 000000 with the day advanced, and the month and year advance too when the day was the
  // last of its month.
  std::time_t flat = timegm(&t) + 1;  // calendar arithmetic only; no zone is involved
  std::tm out{};
  gmtime_r(&flat, &out);
  return stamp_from_tm(out);
}

// Midnight on the first day of kNoSyncYear. timeGet answers it when the account holds no 16-byte
// last stamp.
Stamp no_sync_stamp() {
  Stamp s{};
  s.kind = kKindTimePoint;
  s.year = kNoSyncYear;
  s.month = 1;
  s.day = 1;
  return s;
}

// Draws up to 64 times, masked to 31 bits so the key is never negative, and rejects 0 and old.
int32_t new_user_key(int32_t old) {
  int32_t key = 0;
  for (int i = 0; i < 64 && (key == 0 || key == old); ++i)
    key = static_cast<int32_t>(randombytes_random() & 0x7FFFFFFF);
  // If the last draw still equals old, the key falls back to 1, or to 2 when old is 1.
  return key == old ? (old == 1 ? 2 : 1) : key;
}

// ---- Service ---------------------------------------------------------------------------------

Service::Service(Store& store, ServerConfig config)
    : store_(store), config_(std::move(config)), guard_(config_.signin) {
  // libsodium must be initialized before randombytes_random and the argon2id calls; without it the
  // process stops.
  if (sodium_init() < 0) std::abort();
  // Random upper 32 bits. new_owner ORs in a counter that is at least 1 after its increment, so
  // owner ids are never 0, and 0 in commit_owner can mean "no commit open".
  owner_base_ = static_cast<int64_t>(randombytes_random() & 0x7FFFFFFF) << 32;
}

// The line is counted even when quiet. vsnprintf cuts a longer line to 1023 characters.
void Service::log(const char* format, ...) const {
  ++log_lines_;
  if (config_.quiet) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  write_line(line);
}

// Lines refused by limited_ are neither counted nor written. left_out tells how many were refused
// before this one.
void Service::log_limited(const char* format, ...) const {
  int64_t left_out = 0;
  if (!limited_.allow(&left_out)) return;
  ++log_lines_;
  if (config_.quiet) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The count of left-out lines is appended only when the formatted line fit whole; a cut line
  // goes out without it.
  if (left_out > 0 && n >= 0 && static_cast<size_t>(n) < sizeof line)
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                  " (%lld lines of failed sign-ins and refusals left out before this one)",
                  static_cast<long long>(left_out));
  write_line(line);
}

// Every line goes to stderr, prefixed with the server's local date and time to the second.
void Service::write_line(const char* line) const {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::fprintf(stderr, "[%04d-%02d-%02d %02d:%02d:%02d] %s\n", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, line);
}

// The version defaults to 1.1.0. sscanf leaves any part it cannot parse at its default, so "2.5"
// gives 2.5.0. A notice is sent only when both its id and its text settings are read.
std::string Service::hello_reply(const ClientInfo& info, const std::string& local_ipv4) {
  int major = 1, minor = 1, build = 0;
  int32_t notice_id = kNoNotice;
  std::string notice, version;
  if (auto tx = store_.begin(Access::kRead)) {
    if (tx->get_setting(kSetNewestVersion, &version) == 0)
      std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &build);
    std::string id;
    if (tx->get_setting(kSetNoticeId, &id) == 0 && tx->get_setting(kSetNoticeText, &notice) == 0)
      notice_id = std::atoi(id.c_str());
  }
  ServerBlock block{};
  block.major = major;
  block.minor = minor;
  block.build = build;
  std::string lv2 = local_ipv4;
  // Without a configured list, the client is sent back the address it used to reach this server.
  if (!config_.lv2_list.empty()) {
    // A stable choice per e-mail (FNV-1a over the address text).
    std::string email = field_text(info.email, sizeof info.email);
    uint32_t h = 2166136261u;
    // FNV-1a 32-bit: the offset basis, then xor and multiply by the FNV prime for each byte. The
    // same e-mail therefore always lands on the same list entry.
    for (unsigned char c : email) h = (h ^ c) * 16777619u;
    lv2 = config_.lv2_list[h % config_.lv2_list.size()];
  }
  // The block is zero-initialized, so text shorter than kLv2AddressMax stays NUL-terminated.
  std::strncpy(block.lv2_address, lv2.c_str(), kLv2AddressMax);
  std::string out;
  // Reply layout: command, ServerBlock, int32 notice id, uint16 notice length, notice text.
  append(&out, cmd::lv1_hello);
  append(&out, block);
  // With no notice id, the length sent is 0 even when a text setting exists.
  if (notice_id == kNoNotice) notice.clear();
  if (notice.size() > kNoticeLimit) notice.resize(kNoticeLimit);
  append(&out, notice_id);
  append(&out, static_cast<uint16_t>(notice.size()));
  out += notice;
  return out;
}

// Reply layout: upd_version with the newest release, then upd_bye with a uint16 length and the bye
// text.
std::string Service::update_reply() {
  Release r;
  std::string bye = "bye";
  if (auto tx = store_.begin(Access::kRead)) {
    // When no release is read, all version fields and the size go out as those of a default
    // Release.
    if (tx->newest_release(&r) != 0) r = Release();
    tx->get_setting(kSetByeText, &bye);
  }
  UpdateVersion v{};
  v.major = static_cast<uint32_t>(r.major);
  v.minor = static_cast<uint32_t>(r.minor);
  v.patch = static_cast<uint32_t>(r.patch);
  v.size = static_cast<uint32_t>(r.size);
  std::string out;
  append(&out, cmd::upd_version);
  append(&out, v);
  // Clipped so the length fits its uint16 field.
  if (bye.size() > 0xFFFF) bye.resize(0xFFFF);
  append(&out, cmd::upd_bye);
  append(&out, static_cast<uint16_t>(bye.size()));
  out += bye;
  return out;
}

// The argon2id string form embeds the salt and the cost parameters, so check_password needs no
// configuration. fast_password_hash picks libsodium's minimum costs.
int Service::hash_password(const std::string& password, std::string* hash) const {
  char out[crypto_pwhash_argon2id_STRBYTES];
  unsigned long long ops = config_.fast_password_hash ? crypto_pwhash_argon2id_OPSLIMIT_MIN
                                                      : crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
  size_t mem = config_.fast_password_hash ? crypto_pwhash_argon2id_MEMLIMIT_MIN
                                          : crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
  // The counting semaphore lets at most kConcurrentHashes hashes run at once. Other callers block
  // here until a slot frees.
  hashing_.acquire();
  int rc = crypto_pwhash_argon2id_str(out, password.data(), password.size(), ops, mem);
  hashing_.release();
  if (rc != 0) return -1;
  *hash = out;
  return 0;
}

bool Service::check_password(const std::string& hash, const std::string& password) const {
  // An empty hash, or one with no room for the terminator in the buffer, fails without hashing.
  // The copy goes into a zero-filled buffer, so the verifier gets a NUL-terminated string.
  if (hash.empty() || hash.size() >= crypto_pwhash_argon2id_STRBYTES) return false;
  char h[crypto_pwhash_argon2id_STRBYTES] = {};
  std::memcpy(h, hash.data(), hash.size());
  hashing_.acquire();
  int rc = crypto_pwhash_argon2id_str_verify(h, password.data(), password.size());
  hashing_.release();
  return rc == 0;
}

// ---- Lv2Session ------------------------------------------------------------------------------

Lv2Session::Lv2Session(Service& service, std::string address, std::string peer)
    : service_(service),
      address_(std::move(address)),
      peer_(std::move(peer)),
      owner_(service.new_owner()) {}

// A channel dropped without end() still releases its commit and saves its traffic.
Lv2Session::~Lv2Session() { end(); }

// Idempotent through ended_. A second call, or the destructor after an explicit end(), does
// nothing.
void Lv2Session::end() {
  if (ended_) return;
  ended_ = true;
  if (account_ == 0) return;
  auto tx = service_.store().begin(Access::kWrite);
  if (!tx) return;
  Account a;
  if (tx->account_by_id(account_, &a, true) != 0) return;
  // The commit is released only while this session still owns it. A machine that took the commit
  // over after the lease keeps it.
  if (pending_.open && a.commit_owner == owner_) a.commit_owner = 0;
  a.bytes_up += up_;
  a.bytes_down += down_;
  // The counters are zeroed only once the store has taken them. The pending commit is dropped
  // either way.
  if (tx->update_account(a) == 0 && tx->commit() == 0) up_ = down_ = 0;
  pending_ = Pending();
}

// A signed channel accepts only the exact id and key it signed with; any other pair closes it.
bool Lv2Session::sign(int32_t id, int32_t key, Reply* reply) {
  if (account_ != 0) {
    if (id == account_ && key == key_) return true;
    *reply = closing("the request names another account");
    return false;
  }
  Account a;
  int rc = 1;
  {
    auto tx = service_.store().begin(Access::kRead);
    if (!tx) {
      *reply = closing("store unavailable");
      return false;
    }
    // An id of 0 or below is never looked up. rc stays 1 and it is treated as an unknown account.
    if (id > 0) rc = tx->account_by_id(id, &a, false);
  }
  // A store error closes the channel without counting a failed sign-in against the address.
  if (rc < 0) {
    *reply = closing("store unavailable");
    return false;
  }
  // An unknown id and a wrong key get the same reply and both count as a guard failure for this
  // address and id.
  if (rc != 0 || a.key != key) {
    service_.guard().failed(address_, id_name(id));
    *reply = closing("user id or key does not match an account");
    return false;
  }
  service_.guard().succeeded(address_, id_name(id));
  account_ = id;
  key_ = key;
  return true;
}

// A login is judged by the address and e-mail, a registration by the address alone (empty name),
// and a first request carrying a user id by the address and id.
Gate Lv2Session::gate(const Lv2Request& r) {
  int32_t id = 0, key = 0;
  switch (r.code) {
    case cmd::acc_login:
      return service_.guard().admit(address_,
                                    mail_name(field_text(r.account.email, sizeof r.account.email)));
    case cmd::acc_register: return service_.guard().admit(address_, std::string());
    default:
      // A signed channel's requests are checked against what it signed with, not guessed.
      if (account_ != 0 || !named_user(r, &id, &key)) return Gate();
      return service_.guard().admit(address_, id_name(id));
  }
}

// Counts the request like handle does, but writes no traffic.
Reply Lv2Session::refusal(const Lv2Request& r) {
  ++requests_;
  // Requests other than login and registration are closed rather than answered.
  if (r.code != cmd::acc_login && r.code != cmd::acc_register)
    return closing("sign-in refused: too many failures from this address");
  // Answered without a check: never "wrong password", and for a registration a code the
  // client takes for a failure.
  Reply reply;
  AccountBlock out{};
  std::memcpy(out.email, r.account.email, sizeof out.email);
  out.result = r.code == cmd::acc_register ? kRegisterFailed : kLoginUnknown;
  out.user_id = -1;
  append(&reply.bytes, out);
  return reply;
}

// sign leaves reply empty on success, which lets the body be read; on a mismatch it holds a
// closing reply.
Reply Lv2Session::sign_ahead(const Lv2Request& r) {
  int32_t id = 0, key = 0;
  if (!named_user(r, &id, &key)) return closing("request too large for a channel not signed in");
  Reply reply;
  sign(id, key, &reply);
  return reply;
}

// Every request's wire size counts as upload. Reply bytes count as download only when the switch
// ends normally. The early returns carry no bytes.
Reply Lv2Session::handle(const Lv2Request& r, size_t request_size) {
  ++requests_;
  up_ += static_cast<int64_t>(request_size);
  Reply reply;
  switch (r.code) {
    case cmd::sync_keepAlive: return reply;
    case cmd::acc_localNew:
      service_.log_limited("lv2 %s: local account reported", peer_.c_str());
      return reply;
    case cmd::acc_register:
    case cmd::acc_login: reply = account_request(r); break;
    default: {
      int32_t id = 0, key = 0;
      // Any command that does not carry a user id and key ends the channel.
      if (!named_user(r, &id, &key)) return closing("unknown command");
      if (!sign(id, key, &reply)) return reply;
      reply = signed_request(r);
    }
  }
  down_ += static_cast<int64_t>(reply.bytes.size());
  return reply;
}

Reply Lv2Session::signed_request(const Lv2Request& r) {
  Reply reply;
  switch (r.code) {
    case cmd::sync_timelineCheck:
    case cmd::sync_commit:
    case cmd::sync_commit2: reply = record(r); break;
    case cmd::sync_statGet: {
      StatBlock stat{};
      Account a;
      auto tx = service_.store().begin(Access::kRead);
      if (!tx || tx->account_by_id(account_, &a, false) != 0) return closing("store unavailable");
      // Includes this session's traffic not yet written to the account.
      stat.uploaded = a.bytes_up + up_;
      stat.downloaded = a.bytes_down + down_;
      append(&reply.bytes, stat);
      break;
    }
    case cmd::sync_feedback: {
      auto tx = service_.store().begin(Access::kWrite);
      if (!tx || tx->insert_feedback(account_, r.body1, r.body2) != 0 || tx->commit() != 0)
        return closing("store unavailable");
      break;
    }
    default: {
      // Every other command carries the 32-byte header.
      switch (r.code) {
        // Only the root frame object is looked up. rc 0 means found; a positive rc means absent.
        case cmd::sync_hasData: {
          auto tx = service_.store().begin(Access::kRead);
          Object o;
          if (!tx) return closing("store unavailable");
          int rc = tx->get_object(account_, root_frame_key(), &o);
          if (rc < 0) return closing("store unavailable");
          append(&reply.bytes, rc == 0 ? kHasData : kHasNoData);
          break;
        }
        // Reply layout: int32 frame length, frame bytes, int32 timeline length, timeline bytes. A
        // part not found goes out with the default object's data.
        case cmd::sync_rootGet: {
          auto tx = service_.store().begin(Access::kRead);
          if (!tx) return closing("store unavailable");
          Object f, t;
          if (tx->get_object(account_, root_frame_key(), &f) < 0 ||
              tx->get_object(account_, root_timeline_key(), &t) < 0)
            return closing("store unavailable");
          append(&reply.bytes, static_cast<int32_t>(f.data.size()));
          reply.bytes += f.data;
          append(&reply.bytes, static_cast<int32_t>(t.data.size()));
          reply.bytes += t.data;
          break;
        }
        // Reply layout: int32 length, then the stored bytes. An object not found is sent the same
        // way as the default object.
        case cmd::sync_cfgGet:
        case cmd::sync_fileGet: {
          std::string key;
          if (r.code == cmd::sync_cfgGet) {
            key = config_key();
          } else {
            if (!is_travelling_kind(r.head.stamp.kind))
              return closing("fileGet of an unknown kind");
            // The object's store key comes from its full stamp, the same key that filePut, bufPut
            // and a commit body use.
            key = object_key(r.head.stamp);
          }
          auto tx = service_.store().begin(Access::kRead);
          Object o;
          if (!tx || tx->get_object(account_, key, &o) < 0) return closing("store unavailable");
          append(&reply.bytes, static_cast<int32_t>(o.data.size()));
          reply.bytes += o.data;
          break;
        }
        case cmd::sync_timeGet: {
          auto tx = service_.store().begin(Access::kRead);
          Account a;
          if (!tx || tx->account_by_id(account_, &a, false) != 0)
            return closing("store unavailable");
          append(&reply.bytes,
                 a.last_stamp.size() == kStampSize ? stamp_of(a.last_stamp) : no_sync_stamp());
          // The machine now knows every commit up to the answered time.
          if (a.last_seq > served_seq_) served_seq_ = a.last_seq;
          break;
        }
        // These writes go straight to the store, outside any open commit, and are not logged as
        // commits.
        case cmd::sync_rootPut:
        case cmd::sync_cfgPut:
        case cmd::sync_filePut:
        case cmd::sync_bufPut: reply = put_object(r); break;
        case cmd::sync_timeConfer: reply = confer(r); break;
        case cmd::sync_timeConfirm: reply = confirm(r); break;
        case cmd::get_first_log:
        case cmd::get_next_log: reply = log_batch(r, r.code == cmd::get_first_log); break;
        default: return closing("unknown command");
      }
    }
  }
  return reply;
}

Reply Lv2Session::account_request(const Lv2Request& r) {
  Reply reply;
  AccountBlock out{};
  std::string email = field_text(r.account.email, sizeof r.account.email);
  std::string password = field_text(r.account.password, sizeof r.account.password);
  // The reply echoes the e-mail field as sent. user_id stays -1 unless the request succeeds.
  std::memcpy(out.email, r.account.email, sizeof out.email);
  out.user_id = -1;
  const bool reg = r.code == cmd::acc_register;
  auto finish = [&](int32_t result) {
    out.result = result;
    append(&reply.bytes, out);
    return reply;
  };
  if (reg) {
    std::string setting;
    {
      auto tx = service_.store().begin(Access::kRead);
      if (!tx) return finish(kRegisterFailed);
      tx->get_setting(kSetRegistration, &setting);
    }
    // Only the exact setting text "off" closes registration. A missing or unread setting leaves it
    // open.
    if (setting == "off") return finish(kRegisterClosed);
    // The fixed verification value, a non-empty e-mail and password, and an '@' are required. A
    // miss counts as a guard failure for the address.
    if (r.account.verification != kRegisterVerification || email.empty() || password.empty() ||
        email.find('@') == std::string::npos) {
      service_.guard().failed(address_, std::string());
      return finish(kRegisterBadCode);
    }
    std::string hash;
    // The hash is made before the write transaction opens, so the store is not held during
    // argon2id.
    if (service_.hash_password(password, &hash) != 0) return finish(kRegisterFailed);
    int32_t id = 0, key = new_user_key();
    auto tx = service_.store().begin(Access::kDurable);
    if (!tx) return finish(kRegisterFailed);
    int rc = tx->insert_account(email, hash, key, &id);
    // A duplicate e-mail also counts as a failure for the address, which slows down probing for
    // registered addresses.
    if (rc == kStoreExists) {
      service_.guard().failed(address_, std::string());
      return finish(kRegisterExists);
    }
    if (rc != 0 || tx->commit() != 0) return finish(kRegisterFailed);
    service_.log("lv2 %s: registered account %d", peer_.c_str(), id);
    out.user_id = id;
    out.user_key = key;
    return finish(kAccOk);
  }
  Account a;
  int rc;
  {
    auto tx = service_.store().begin(Access::kRead);
    if (!tx) return finish(kLoginUnknown);
    rc = tx->account_by_email(email, &a);
  }
  // A store error answers kLoginUnknown and counts no failure.
  if (rc < 0) return finish(kLoginUnknown);
  if (rc == 1) {
    service_.guard().failed(address_, mail_name(email));
    return finish(kLoginNoUser);
  }
  if (!service_.check_password(a.pwhash, password)) {
    service_.guard().failed(address_, mail_name(email));
    service_.log_limited("lv2 %s: wrong password for account %d", peer_.c_str(), a.id);
    return finish(kLoginWrongPassword);
  }
  service_.guard().succeeded(address_, mail_name(email));
  // A channel already signed as another account keeps that sign-in, yet the reply still hands out
  // this account's id and key.
  if (account_ == 0 || account_ == a.id) {
    account_ = a.id;
    key_ = a.key;
    password_signed_ = true;  // this channel may change the password
  }
  out.user_id = a.id;
  out.user_key = a.key;
  return finish(kAccOk);
}

Reply Lv2Session::put_object(const Lv2Request& r) {
  std::string key;
  Object o;
  switch (r.code) {
    // Both root bodies must expand to exactly their record sizes. The bodies are stored as sent,
    // not expanded, with kind 0.
    case cmd::sync_rootPut: {
      std::string frame, timeline;
      if (!expand_body(r.body1, kDownloadBufferSize, &frame) || frame.size() != kRootFrameSize ||
          !expand_body(r.body2, kDownloadBufferSize, &timeline) ||
          timeline.size() != kRootTimelineSize)
        return closing("root files do not expand to their records");
      auto tx = service_.store().begin(Access::kWrite);
      if (!tx || tx->put_object(account_, root_frame_key(), Object{r.body1, 0}) != 0 ||
          tx->put_object(account_, root_timeline_key(), Object{r.body2, 0}) != 0 ||
          tx->commit() != 0)
        return closing("store unavailable");
      return Reply();
    }
    case cmd::sync_cfgPut: {
      std::string plain;
      // The settings image must expand within kConfigImageSize; it is stored as sent.
      if (!expand_body(r.body1, kConfigImageSize, &plain))
        return closing("settings image does not expand");
      key = config_key();
      o.data = r.body1;
      break;
    }
    default: {
      uint16_t kind = r.head.stamp.kind;
      if (!is_travelling_kind(kind)) return closing("put of an unknown kind");
      // Pictures travel raw and go only through bufPut; filePut carries only expandable kinds.
      if (r.code == cmd::sync_filePut && travels_raw(kind)) return closing("filePut of a picture");
      if (!valid_body(kind, r.body1, service_.config().limits.picture_max))
        return closing("put body is not a valid object");
      key = object_key(r.head.stamp);
      o.data = r.body1;
      o.kind = kind;
    }
  }
  auto tx = service_.store().begin(Access::kWrite);
  if (!tx || tx->put_object(account_, key, o) != 0 || tx->commit() != 0)
    return closing("store unavailable");
  return Reply();
}

Reply Lv2Session::confer(const Lv2Request&) {
  // A commit this channel still holds is dropped before a new one is reserved.
  if (pending_.open) drop_commit();
  auto tx = service_.store().begin(Access::kWrite);
  Account a;
  if (!tx || tx->account_by_id(account_, &a, true) != 0) return closing("store unavailable");
  int64_t now = unix_now();
  // The lease lets a stale holder be taken over. With commit_lease_s 300, a holder 100 s old
  // refuses this confer, while one 301 s old is replaced.
  if (a.commit_owner != 0 && a.commit_owner != owner_ &&
      now - a.commit_since < service_.config().commit_lease_s)
    return closing("another machine of the account is committing");
  // served_seq_ must equal last_seq exactly: the channel has been served the newest commit, and
  // nothing newer exists.
  if (served_seq_ != a.last_seq)
    return closing("commit refused: the machine has not been served every commit");
  Stamp t = clock_stamp_now();
  // The time must be later than the account's last commit. If the clock is not ahead, last_time
  // plus one second is used.
  if (stamp_value(t) <= a.last_time) t = stamp_after(a.last_time);
  a.commit_owner = owner_;
  a.commit_since = now;
  // The reservation is committed before the answer, so other channels of the account see the owner
  // at once.
  if (tx->update_account(a) != 0 || tx->commit() != 0) return closing("store unavailable");
  pending_ = Pending();
  pending_.open = true;
  pending_.stamp = t;
  pending_.time = stamp_value(t);
  Reply reply;
  append(&reply.bytes, t);
  return reply;
}

// Releases ownership only if it is still ours. The session's pending state is cleared even when
// the store is unavailable.
void Lv2Session::drop_commit() {
  if (auto tx = service_.store().begin(Access::kWrite)) {
    Account a;
    if (tx->account_by_id(account_, &a, true) == 0 && a.commit_owner == owner_) {
      a.commit_owner = 0;
      if (tx->update_account(a) == 0) tx->commit();
    }
  }
  pending_ = Pending();
}

Reply Lv2Session::record(const Lv2Request& r) {
  const ChangeRecord& rec = r.record;
  // A password record takes effect at once, outside the open commit, and only inside commit2.
  if (rec.op == store::kOpPassword) {
    if (r.code != cmd::sync_commit2) return closing("password record outside commit2");
    return change_password(rec);
  }
  if (rec.op < store::kOpNew || rec.op > store::kOpTimelineCheck || !valid_record_kind(rec))
    return closing("record class or kind outside the tables");
  if (!pending_.open) return closing("record without an open commit");
  // Objects are keyed by the position of their record, so confirm stores each object just before
  // applying its record.
  size_t index = pending_.records.size();
  // Only sync_commit carries a body. A record without one changes the image without new object
  // data.
  if (r.code == cmd::sync_commit && !r.body1.empty()) {
    if (!valid_body(rec.stamp.kind, r.body1, service_.config().limits.picture_max))
      return closing("commit body is not a valid object");
    pending_.objects[index] = PendingObject{object_key(rec.stamp), Object{r.body1, rec.stamp.kind}};
  }
  pending_.records.push_back(rec);
  // Each record counts its body plus kChangeRecordSize. Past commit_memory_max (256 MiB by
  // default), the whole commit is dropped and the channel closes.
  pending_.bytes += static_cast<int64_t>(r.body1.size() + kChangeRecordSize);
  if (pending_.bytes > service_.config().commit_memory_max) {
    drop_commit();
    return closing("commit too large");
  }
  return Reply();
}

Reply Lv2Session::change_password(const ChangeRecord& rec) {
  // The password ends at the first NUL in data or at content_size, whichever comes first.
  size_t n = strnlen(reinterpret_cast<const char*>(rec.data), sizeof rec.data);
  if (rec.content_size < n) n = rec.content_size;
  std::string password(reinterpret_cast<const char*>(rec.data), n);
  if (password.empty()) return closing("empty password");
  // The user key alone never changes the password: the channel must have signed in with the
  // account's password (acc_login) before.
  if (!password_signed_)
    return closing("password change on a channel not signed in with the password");
  std::string hash;
  if (service_.hash_password(password, &hash) != 0) return closing("hash failed");
  auto tx = service_.store().begin(Access::kDurable);
  Account a;
  if (!tx || tx->account_by_id(account_, &a, true) != 0) return closing("store unavailable");
  // A new user key: whoever held the old one (another machine, a guesser) signs in again.
  a.pwhash = hash;
  // new_user_key never returns the old key, so machines signed in with it are refused by sign
  // until they sign in again.
  a.key = new_user_key(a.key);
  if (tx->update_account(a) != 0 || tx->commit() != 0) return closing("store unavailable");
  // The channel stays signed, now with the new key. sign compares later requests against key_.
  key_ = a.key;
  service_.log("lv2 %s: password changed for account %d, new user key", peer_.c_str(), account_);
  return Reply();
}

Reply Lv2Session::confirm(const Lv2Request& r) {
  if (!pending_.open) return closing("confirm without an open commit");
  // The stamp must match the conferred one byte for byte.
  if (std::memcmp(&r.head.stamp, &pending_.stamp, kStampSize) != 0)
    return closing("confirm names another time");
  auto tx = service_.store().begin(Access::kDurable);
  Account a;
  if (!tx || tx->account_by_id(account_, &a, true) != 0) return closing("store unavailable");
  // Another machine took the commit over after the lease. This commit is discarded without writing
  // anything.
  if (a.commit_owner != owner_) {
    pending_ = Pending();
    return closing("the open commit was taken over");
  }
  // A commit without records writes no log row and leaves last_seq alone, but it still advances
  // the account's time.
  if (!pending_.records.empty()) {
    ImageSet image(tx.get(), account_);
    CommitRow row;
    row.seq = a.last_seq + 1;
    row.time = pending_.time;
    row.stamp = stamp_bytes(pending_.stamp);
    row.records.reserve(pending_.records.size() * kChangeRecordSize);
    for (size_t i = 0; i < pending_.records.size(); ++i) {
      const ChangeRecord& rec = pending_.records[i];
      row.records.append(reinterpret_cast<const char*>(&rec), kChangeRecordSize);
      auto obj = pending_.objects.find(i);
      if (obj != pending_.objects.end()) image.put(obj->second.key, obj->second.obj);
      image.apply(rec);
    }
    // The image upkeep and the log row share the one durable transaction with the account update
    // below, so a failure leaves none of them written.
    if (image.flush() != 0 || tx->insert_commit(account_, row) != 0)
      return closing("store unavailable");
    a.last_seq = row.seq;
  }
  a.last_time = pending_.time;
  a.last_stamp = stamp_bytes(pending_.stamp);
  a.commit_owner = 0;
  // Traffic is folded into the same account update and is zeroed only after the commit succeeds.
  a.bytes_up += up_;
  a.bytes_down += down_;
  if (tx->update_account(a) != 0 || tx->commit() != 0) {
    service_.log("lv2 %s: confirm of account %d failed in the store", peer_.c_str(), account_);
    return closing("store unavailable");
  }
  up_ = down_ = 0;
  served_seq_ = a.last_seq;  // its own commit: never served back
  size_t records = pending_.records.size();
  pending_ = Pending();
  service_.log("lv2 %s: account %d committed %zu records", peer_.c_str(), account_, records);
  return Reply();
}

Reply Lv2Session::log_batch(const Lv2Request& r, bool first) {
  auto tx = service_.store().begin(Access::kRead);
  Account a;
  if (!tx || tx->account_by_id(account_, &a, false) != 0) return closing("store unavailable");
  CommitRow row;
  // Asks for the first confirmed commit after the machine's time P, taken from the header stamp.
  int rc = tx->commit_after(account_, stamp_value(r.head.stamp), &row);
  if (rc < 0) return closing("store unavailable");
  Reply reply;
  if (rc == 0) {
    // Batch layout: int32 records length, the 16-byte stamp, then the records.
    append(&reply.bytes, static_cast<int32_t>(row.records.size()));
    reply.bytes += row.stamp;
    reply.bytes += row.records;
    // Served in time order, so every commit up to this one has reached the machine.
    if (row.seq > served_seq_) served_seq_ = row.seq;
    return reply;
  }
  // A later request with nothing left gets only a zero length, without a stamp.
  if (!first) {
    append(&reply.bytes, int32_t{0});
    return reply;
  }
  // Nothing after P: an empty batch whose stamp moves P up to the account's time, so that a
  // machine behind only by commits without records ends its update loop.
  Stamp p = r.head.stamp;
  // P moves up only when the account's time is newer and its stamp is whole.
  if (a.last_stamp.size() == kStampSize && a.last_time > stamp_value(p)) p = stamp_of(a.last_stamp);
  append(&reply.bytes, int32_t{0});
  append(&reply.bytes, p);
  // Answering with the account's time means the machine has been served every commit.
  if (a.last_seq > served_seq_) served_seq_ = a.last_seq;
  return reply;
}

}  // namespace wf::server
