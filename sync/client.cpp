// The sync client's connections: sign-in record, client-info block, lv1_hello, the sync
// channel with its lock and keep-alive, and the requests of the channel's command table.
#include "sync/client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/cpu.h"
#include "platform/io.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "state/globals.h"
#include "store/compress.h"
#include "store/records.h"
#include "store/stamp.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "web/web.h"

namespace wf::sync {
namespace {

// ---- Shared values ----

std::mutex g_signin_lock;
// The process-wide sign-in record. Every read and write goes through g_signin_lock. Readers get a
// copy from signin_record, never a reference.
SignInRecord g_signin;

// Guards g_info. fill_client_info replaces the whole block, while the setters and lv1_hello change
// single fields under this lock.
std::mutex g_info_lock;
wire::ClientInfo g_info{};

// Set by lv1_hello's exchange(true), so only one hello runs at a time. It is cleared by
// Lv1Exchange's destructor on every return.
std::atomic<bool> g_lv1_busy{false};
// Held only around the send of an lv1_hello request in exchange_at. lv1_exchange passes no lock,
// so its sends are not serialised with these.
std::mutex g_lv1_lock;
std::mutex g_lv1_address_lock;
// The last address the service host resolved to, kept under g_lv1_address_lock. A later failed
// lookup in lv1_hello falls back to it, but only once one lookup has succeeded.
bool g_lv1_resolved = false;
uint32_t g_lv1_address = 0;

// Zero-fills the whole field, then copies at most cap-1 bytes, so the field always ends in a zero
// byte even when text is longer. A null text leaves the field all zeros.
void copy_field(char* field, size_t cap, const char* text) {
  std::memset(field, 0, cap);
  if (text) std::strncpy(field, text, cap - 1);
}

// Saturates instead of wrapping. For example, 3000000000 becomes INT32_MAX (2147483647), and
// anything below INT32_MIN becomes INT32_MIN.
int32_t clamp_version(int64_t code) {
  return static_cast<int32_t>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
}

// ---- Files read for uploads ----

// read_file's failures (a byte count otherwise).
enum ReadFileResult {
  kReadNoFile = -1,    // the file cannot be opened (or is no regular file)
  kReadTooLarge = -2,  // it holds more than `limit` bytes and whole is set
};

// Reads at most `limit` bytes from the start of a stored path's file into *out. Returns the
// byte count or a ReadFileResult.
long read_file(const std::string& stored_path, size_t limit, bool whole,
               std::vector<uint8_t>* out) {
  // An empty path is reported as a missing file without any system call.
  if (stored_path.empty()) return kReadNoFile;
  const int fd = ::open(platform::native_path(stored_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kReadNoFile;
  struct stat st {};
  // Directories, devices and pipes are refused, so st_size below is a real byte count.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kReadNoFile;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // With whole unset, a larger file is cut to its first limit bytes. For example, a 10-byte file
  // with limit 4 yields 4 bytes, whereas with whole set it yields kReadTooLarge and nothing is
  // read.
  if (whole && size > limit) {
    ::close(fd);
    return kReadTooLarge;
  }
  // The buffer is sized once from fstat. Bytes a file gains after that point are not read.
  out->resize(std::min(size, limit));
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t r = ::read(fd, out->data() + got, out->size() - got);
    // Interrupted reads are retried. Any other error or end of file stops the loop and keeps what
    // was read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  // Shrinks to the bytes actually read, so a file shortened after fstat gives a short count, and
  // an empty file gives 0 rather than an error.
  out->resize(got);
  return static_cast<long>(got);
}

// The block stream of data; false when it does not fit `limit` bytes.
bool compress_body(const uint8_t* data, size_t n, size_t limit, std::vector<uint8_t>* out) {
  // Sized to the worst-case bound first so compression has room, then shrunk to the real length. A
  // compression error and an over-limit result both give false, and the caller cannot tell them
  // apart.
  out->resize(store::compress_stream_bound(n));
  const long r = store::compress_stream(data, n, out->data(), out->size());
  if (r < 0 || static_cast<size_t>(r) > limit) return false;
  out->resize(static_cast<size_t>(r));
  return true;
}

// ---- Connections ----

std::atomic<int> g_tls_refusal{platform::kTlsOk};

// Sends on a connection, through its TLS when it has one, in pieces of kPieceSize.
int send_on(int fd, platform::TlsLink* tls, const void* data, size_t n) {
  // Returns 0 on success, which is the only value callers test for.
  return tls ? tls->send_all(data, n, wire::kPieceSize)
             : platform::send_all(fd, data, n, wire::kPieceSize);
}

// Adapts a TlsLink to ByteSource's callback form. The context pointer is the link itself.
int read_tls(void* context, void* into, size_t n) {
  return static_cast<platform::TlsLink*>(context)->recv_exact(into, n);
}
// The source borrows tls. It must not be used after the link is reset.
ByteSource tls_source(platform::TlsLink* tls) { return ByteSource{read_tls, tls}; }

// Puts TLS on a connected socket when the service address asks for it (with the address's
// trust, for its host name). 0, or the refusal (remembered for the message).
int secure(int fd, std::unique_ptr<platform::TlsLink>* tls) {
  const ServiceAddress where = service_address();
  // Plain connections return 0 and leave *tls empty, so callers then read and write the raw
  // socket.
  if (!where.tls) return 0;
  const int r =
      platform::tls_connect(fd, where.host, tls_trust(where), sync_timing().receive_ms, tls);
  // Only refusals are stored. A later success does not reset the value, so last_tls_refusal
  // reports the most recent refusal.
  if (r != platform::kTlsOk) g_tls_refusal = r;
  return r;
}

// ---- Channel internals ----

// Closes the socket of a channel whose lock is held.
void close_locked(Channel& ch) {
  // The descriptor is taken atomically, so a second close of the same channel finds -1. The notify
  // wakes keep-alive waits and the destructor's wait.
  const int fd = ch.fd.exchange(-1);
  // The TLS link is dropped before the descriptor under it is closed.
  ch.tls.reset();
  close_socket(fd);
  ch.open_ = false;
  ch.closed.notify_all();
}

// A non-owning view of request bytes. The pointed-to data must stay alive until send_request
// returns.
struct Part {
  const void* bytes;
  size_t n;
};

// Writes the code and the parts of one request under the lock. A failed write closes the
// channel. 0 or kFailSend.
int send_request(Channel& ch, uint16_t code, std::initializer_list<Part> parts) {
  // The code and the small parts go out as one write (the socket sends without delay); a
  // large last part (a body) follows from the caller's buffer.
  std::vector<uint8_t> head(reinterpret_cast<const uint8_t*>(&code),
                            reinterpret_cast<const uint8_t*>(&code) + sizeof code);
  // Only the last part, and only when it exceeds kPieceSize, is written separately. For example, a
  // header plus a 100-byte body go out in one write, while a body larger than kPieceSize follows
  // the code and header as a second write. Empty parts are skipped.
  Part body{nullptr, 0};
  for (const Part& p : parts) {
    if (&p == parts.end() - 1 && p.n > wire::kPieceSize) {
      body = p;
    } else if (p.n) {
      const auto* b = static_cast<const uint8_t*>(p.bytes);
      head.insert(head.end(), b, b + p.n);
    }
  }
  // The head is built before the lock is taken, so the lock covers only the writes.
  std::lock_guard<std::mutex> hold(ch.lock);
  // A keep-alive that failed sets open_ false but leaves the descriptor, and the next request
  // releases it here.
  if (!ch.open_) {
    close_locked(ch);  // a socket its keep-alive shut down is closed here, by its owner
    return kFailSend;
  }
  // Both writes happen under one hold of the lock, so a keep-alive code cannot land inside a
  // request.
  int r = send_on(ch.fd, ch.tls.get(), head.data(), head.size());
  if (r == 0 && body.n) r = send_on(ch.fd, ch.tls.get(), body.bytes, body.n);
  if (r != 0) {
    close_locked(ch);
    return kFailSend;
  }
  return 0;
}

// The source that reads the channel's replies (the owner thread only).
ByteSource reply_source(Channel& ch) {
  // Replies are read without the channel lock, so only the owning thread may read.
  return ch.tls ? tls_source(ch.tls.get()) : socket_source(ch.fd.load());
}

// A reply result: failures close the channel.
template <class T>
T settle(Channel& ch, T result) {
  // A negative result closes the channel through lv2_close, which takes ch.lock, so callers must
  // not hold it.
  if (result < 0) lv2_close(ch);
  return result;
}

// Fields not set here stay zero. The user id and key come from the channel, which lv2_connect
// copies from the sign-in record.
wire::RequestHeader header(const Channel& ch, uint32_t length = 0,
                           const wire::Stamp* stamp = nullptr) {
  wire::RequestHeader h{};
  h.length = length;
  h.user_id = ch.user_id;
  h.user_key = ch.user_key;
  if (stamp) h.stamp = *stamp;
  return h;
}

wire::UserPair pair(const Channel& ch) { return wire::UserPair{ch.user_id, ch.user_key}; }

// Holds the lock while sending. wait_for releases it during each period. A reconnect bumps
// generation, so a thread started for an older connection exits instead of sending on the new one.
// The final decrement and notify let the Channel destructor stop waiting.
void keepalive_thread(Channel* ch, uint64_t generation) {
  std::unique_lock<std::mutex> hold(ch->lock);
  auto gone = [&] { return ch->generation != generation || !ch->open_; };
  while (!gone()) {
    const uint16_t code = wire::cmd::sync_keepAlive;
    if (send_on(ch->fd, ch->tls.get(), &code, sizeof code) != 0) {
      // Ends this connection; the owner closes the socket (it may be reading from it).
      ::shutdown(ch->fd, SHUT_RDWR);
      ch->open_ = false;
      ch->closed.notify_all();
      break;
    }
    // The period is read again each round, so a timing change applies from the next wait.
    const int period = sync_timing().keepalive_ms;
    if (ch->closed.wait_for(hold, std::chrono::milliseconds(period), gone)) break;
  }
  --ch->keepalives;
  ch->closed.notify_all();
}

}  // namespace

// ---- Sign-in record ----

SignInRecord signin_record() {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  return g_signin;
}

// Only these five fields change. has_server_block, the server block, the version and the notice
// are kept.
void set_signin_account(int32_t state, int32_t user_id, int32_t user_key, const char* email,
                        const char* password) {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  g_signin.state = state;
  g_signin.user_id = user_id;
  g_signin.user_key = user_key;
  copy_field(g_signin.email, sizeof g_signin.email, email);
  copy_field(g_signin.password, sizeof g_signin.password, password);
}

void set_signin_state(int32_t state) {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  g_signin.state = state;
}

int32_t signin_state() {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  return g_signin.state;
}

int32_t newest_version() {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  return g_signin.newest_version;
}

// Also clears has_server_block, which is the only way adopt_server_block will accept a new block.
void reset_signin_record() {
  std::lock_guard<std::mutex> hold(g_signin_lock);
  g_signin = SignInRecord{};
}

// The first valid block wins. While one is held, later calls return 0 without checking anything.
// The result is 1 on adoption, or negative when the address is too long or is not dotted IPv4.
int adopt_server_block(const wire::ServerBlock& block) {
  char address[wire::kLv2AddressMax + 1] = {};
  // The wire field need not be zero-terminated, so its length is bounded by the field size.
  const size_t length = strnlen(block.lv2_address, sizeof block.lv2_address);
  std::lock_guard<std::mutex> hold(g_signin_lock);
  if (g_signin.has_server_block) return 0;
  uint32_t parsed = 0;
  // The copy buffer has one spare byte, so an address of up to kLv2AddressMax characters always
  // stays terminated.
  if (length > wire::kLv2AddressMax) return kReadNoFile;
  std::memcpy(address, block.lv2_address, length);
  if (parse_ipv4(address, &parsed) != 0) return kReadNoFile;
  g_signin.has_server_block = true;
  g_signin.server = block;
  // Copies kLv2AddressMax+1 bytes, including the terminating zero.
  std::memcpy(g_signin.lv2_address, address, sizeof address);
  g_signin.newest_version =
      clamp_version(wire::version_code(block.major, block.minor, block.build));
  shell::request_redraw();  // the new-version badge may show
  return 1;
}

// ---- Client-info block ----

void fill_machine_facts(wire::ClientInfo* info) {
  int32_t logical = 0;
  info->physical_cores = platform::core_count(nullptr, &logical);
  info->logical_processors = logical;
  info->clock_mhz = platform::processor_clock();
  uint32_t total = 0, available = 0;
  platform::memory_status(&total, &available);
  // The total is capped at INT32_MAX, so a larger value cannot turn negative in the signed field.
  info->memory_mib = static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX));
  char brand[49] = {};
  platform::processor_brand(brand);
  copy_field(info->brand, sizeof info->brand, brand);
  utsname about{};
  // Takes the leading numbers of the release string. For example, "5.15.0-91" gives major 5 and
  // minor 15, and with no dot the minor is 0. Both values are clamped to 0..255. A failed uname
  // leaves both at zero.
  if (uname(&about) == 0) {
    char* rest = nullptr;
    const long major = std::strtol(about.release, &rest, 10);
    const long minor = (rest && *rest == '.') ? std::strtol(rest + 1, nullptr, 10) : 0;
    info->os_major = static_cast<uint8_t>(std::clamp<long>(major, 0, 255));
    info->os_minor = static_cast<uint8_t>(std::clamp<long>(minor, 0, 255));
  }
}

// Replaces the whole shared block, including an email set earlier, so set_client_email must follow
// this call. The public address starts as web::kNoAddress and is filled in later by a detached
// thread, so a hello sent before that lookup ends carries the placeholder.
void fill_client_info(bool lookup_public_address) {
  wire::ClientInfo info{};
  fill_machine_facts(&info);
  info.version_code = shell::kVersionCode;
  info.language = wire::kLanguageChinese;
  copy_field(info.public_address, sizeof info.public_address, web::kNoAddress);
  {
    std::lock_guard<std::mutex> hold(g_info_lock);
    g_info = info;
  }
  if (lookup_public_address) {
    std::thread([] {
      web::public_address_lookup();
      set_client_public_address(web::public_address().c_str());
    }).detach();
  }
}

void set_client_email(const char* email) {
  std::lock_guard<std::mutex> hold(g_info_lock);
  copy_field(g_info.email, sizeof g_info.email, email);
}

void set_client_public_address(const char* dotted) {
  std::lock_guard<std::mutex> hold(g_info_lock);
  copy_field(g_info.public_address, sizeof g_info.public_address, dotted);
}

wire::ClientInfo client_info() {
  std::lock_guard<std::mutex> hold(g_info_lock);
  return g_info;
}

// ---- First tier ----

namespace {

// A one-shot connection: connect, optionally add TLS, send one hello, read one reply, then close.
// send_lock, when given, covers only the send, not the reply read.
int exchange_at(uint32_t address, int port, const wire::ClientInfo& info, HelloReply* reply,
                std::mutex* send_lock) {
  const int fd = connect_ipv4(address, port);
  if (fd < 0) return kHelloNoConnection;
  std::unique_ptr<platform::TlsLink> tls;
  if (secure(fd, &tls) != 0) {
    close_socket(fd);
    return kHelloRefused;
  }
  // The request is the command code followed by the ClientInfo struct's bytes exactly as laid out
  // in memory.
  uint8_t request[wire::kCodeSize + wire::kClientInfoSize];
  wire::store_at(request, wire::cmd::lv1_hello);
  std::memcpy(request + wire::kCodeSize, &info, sizeof info);
  int sent;
  if (send_lock) {
    std::lock_guard<std::mutex> hold(*send_lock);
    sent = send_on(fd, tls.get(), request, sizeof request);
  } else {
    sent = send_on(fd, tls.get(), request, sizeof request);
  }
  // A failed send and a failed reply read both end as kHelloFailed.
  int result = kHelloFailed;
  const ByteSource source = tls ? tls_source(tls.get()) : socket_source(fd);
  if (sent == 0) result = read_hello_reply(source, reply) == 0 ? 0 : kHelloFailed;
  // The TLS link is dropped before its socket is closed. The reply source pointed at it and is not
  // used after this.
  tls.reset();
  close_socket(fd);
  return result;
}

// Clears the in-progress flag on every way out of lv1_hello.
struct Lv1Exchange {
  // Declared right after the flag is won, so every return in lv1_hello, early or late, clears it.
  ~Lv1Exchange() { g_lv1_busy = false; }
};

}  // namespace

// Resolves the host on each call, with no cached fallback, no busy flag and no send lock. The
// reply's server block is not adopted.
int lv1_exchange(const char* host, int port, const wire::ClientInfo& info, HelloReply* reply) {
  uint32_t address = 0;
  if (resolve_ipv4(host, &address) != 0) return kHelloNoConnection;
  return exchange_at(address, port, info, reply, nullptr);
}

bool lv1_busy() { return g_lv1_busy.load(); }

int lv1_hello(uint8_t request_kind) {
  // exchange returns the old value. A second caller sees true and leaves without touching the flag
  // the first caller owns.
  if (g_lv1_busy.exchange(true)) return kHelloBusy;
  Lv1Exchange in_progress;
  wire::ClientInfo info;
  {
    std::lock_guard<std::mutex> hold(g_info_lock);
    // The request kind is stored in the shared block, so it stays there for later readers of
    // client_info.
    g_info.request_kind = request_kind;
    info = g_info;
  }
  const ServiceAddress where = service_address();
  uint32_t address = 0;
  {
    std::lock_guard<std::mutex> hold(g_lv1_address_lock);
    // A successful lookup refreshes the cache. A failed one reuses the last good address, or gives
    // up if there never was one.
    if (resolve_ipv4(where.host, &address) == 0) {
      g_lv1_address = address;
      g_lv1_resolved = true;
    } else if (g_lv1_resolved) {
      address = g_lv1_address;
    } else {
      return kHelloNoConnection;
    }
  }
  auto reply = std::make_unique<HelloReply>();
  const int r = exchange_at(address, where.lv1_port, info, reply.get(), &g_lv1_lock);
  if (r != 0) return r;
  // Only a malformed address fails here. A block already held makes adopt_server_block return 0,
  // and the notice below is still updated.
  if (adopt_server_block(reply->server) < 0) return kHelloFailed;
  std::lock_guard<std::mutex> hold(g_signin_lock);
  g_signin.notice_id = reply->notice_id;
  if (reply->notice_id == wire::kNoNotice) {
    g_signin.notice[0] = '\0';
  } else {
    // The notice is prefixed with a fixed label and cut to the field's size by snprintf.
    std::snprintf(g_signin.notice, sizeof g_signin.notice, "提醒：%s", reply->notice);
  }
  return 0;
}

// ---- Second tier ----

Channel::~Channel() {
  // Keep-alive threads hold a raw pointer to this channel. Closing ends their loops, and the wait
  // lasts until each thread has decremented keepalives.
  lv2_close(*this);
  std::unique_lock<std::mutex> hold(lock);
  closed.wait(hold, [this] { return keepalives == 0; });
}

Channel& lv2() {
  // One channel for the whole process, built on first use and destroyed at exit.
  static Channel channel;
  return channel;
}

int lv2_connect(Channel& ch) {
  // The id and key are copied into the channel before connecting, because header and pair read
  // them from the channel.
  const SignInRecord rec = signin_record();
  ch.user_id = rec.user_id;
  ch.user_key = rec.user_key;
  return lv2_connect_to(ch, rec.lv2_address, service_address().lv2_port);
}

int lv2_connect_to(Channel& ch, const char* ipv4, int port) {
  // Any previous connection is dropped first. A failure below therefore leaves the channel closed,
  // not still on the old socket.
  lv2_close(ch);
  uint32_t address = 0;
  if (parse_ipv4(ipv4, &address) != 0) return kLv2Unreachable;
  const int fd = connect_ipv4(address, port);
  // A failure to create a socket is reported apart from a failure to reach the host.
  if (fd == kConnectNoSocket) return kLv2NoSocket;
  if (fd < 0) return kLv2Unreachable;
  std::unique_ptr<platform::TlsLink> tls;
  if (secure(fd, &tls) != 0) {
    close_socket(fd);
    return kLv2Refused;
  }
  std::lock_guard<std::mutex> hold(ch.lock);
  ch.tls = std::move(tls);
  ch.fd = fd;
  ch.open_ = true;
  // The generation bump retires keep-alive threads of the previous connection. Keep-alive is not
  // started here; start_keepalive does that.
  ++ch.generation;
  return 0;
}

int last_tls_refusal() { return g_tls_refusal.load(); }

const char* tls_refusal_message() { return platform::tls_refusal_text(g_tls_refusal.load()); }

// Only a TLS refusal gets the specific refusal text. Every other failure gets the general message.
const char* lv2_failure_message(int lv2_connect_result) {
  return lv2_connect_result == kLv2Refused ? tls_refusal_message() : kMsgLv2ConnectFailed;
}

void lv2_close(Channel& ch) {
  std::lock_guard<std::mutex> hold(ch.lock);
  close_locked(ch);
}

// Each call adds a thread tied to the current generation, so two calls send two keep-alive
// streams. The count is raised before the thread starts, so the destructor always waits for it.
int start_keepalive(Channel& ch) {
  std::lock_guard<std::mutex> hold(ch.lock);
  if (!ch.open_) return kReadNoFile;
  ++ch.keepalives;
  std::thread(keepalive_thread, &ch, ch.generation).detach();
  return 0;
}

int keepalive_count(Channel& ch) {
  std::lock_guard<std::mutex> hold(ch.lock);
  return ch.keepalives;
}

// ---- Requests ----

int sync_keepAlive(Channel& ch) { return send_request(ch, wire::cmd::sync_keepAlive, {}); }

namespace {

// The whole block is sent with result set to kAccRequest. *block is replaced only by a successful
// reply, so on failure it still holds what was sent.
int account_request(Channel& ch, uint16_t code, wire::AccountBlock* block) {
  block->result = wire::kAccRequest;
  const int sent = send_request(ch, code, {{block, sizeof *block}});
  if (sent != 0) return sent;
  wire::AccountBlock reply{};
  const int r = settle(ch, read_account_reply(reply_source(ch), &reply));
  if (r == 0) *block = reply;
  return r;
}

}  // namespace

int acc_login(Channel& ch, wire::AccountBlock* block) {
  // Login sends verification 0. Registration sends kRegisterVerification.
  block->verification = 0;
  return account_request(ch, wire::cmd::acc_login, block);
}

int acc_register(Channel& ch, wire::AccountBlock* block) {
  block->verification = wire::kRegisterVerification;
  return account_request(ch, wire::cmd::acc_register, block);
}

int acc_localNew(Channel& ch) { return send_request(ch, wire::cmd::acc_localNew, {}); }

int sync_hasData(Channel& ch) {
  const wire::RequestHeader h = header(ch);
  if (send_request(ch, wire::cmd::sync_hasData, {{&h, sizeof h}}) != 0) return kReadNoFile;
  // A read failure is returned as -1. Non-negative replies pass through unchanged.
  const int r = settle(ch, read_has_data(reply_source(ch)));
  return r < 0 ? -1 : r;
}

// Both parts are read into temporary buffers, and the caller's buffers are written only when both
// succeed. They must hold kRootFrameSize and kRootTimelineSize bytes.
int sync_rootGet(Channel& ch, uint8_t* root_frame, uint8_t* root_timeline) {
  const wire::RequestHeader h = header(ch);
  const int sent = send_request(ch, wire::cmd::sync_rootGet, {{&h, sizeof h}});
  if (sent != 0) return sent;
  std::vector<uint8_t> frame(wire::kRootFrameSize), timeline(wire::kRootTimelineSize);
  const ByteSource in = reply_source(ch);
  int r = read_compressed_exact(in, wire::kRootPartMax, frame.data(), frame.size());
  if (r == 0) r = read_compressed_exact(in, wire::kRootPartMax, timeline.data(), timeline.size());
  if (settle(ch, r) != 0) return r;
  std::memcpy(root_frame, frame.data(), frame.size());
  std::memcpy(root_timeline, timeline.data(), timeline.size());
  return 0;
}

// out must hold kConfigImageSize bytes. The result is the byte count or a negative failure.
long sync_cfgGet(Channel& ch, uint8_t* out) {
  const wire::RequestHeader h = header(ch);
  const int sent = send_request(ch, wire::cmd::sync_cfgGet, {{&h, sizeof h}});
  if (sent != 0) return sent;
  return settle(
      ch, read_compressed(reply_source(ch), wire::kCfgMax, false, out, wire::kConfigImageSize));
}

long sync_fileGet(Channel& ch, const wire::Stamp& stamp, std::vector<uint8_t>* out) {
  // Picture kinds are refused here and fetched with sync_fileGetPicture.
  if (wire::is_picture_kind(stamp.kind)) return kFailKind;
  const wire::RequestHeader h = header(ch, 0, &stamp);
  const int sent = send_request(ch, wire::cmd::sync_fileGet, {{&h, sizeof h}});
  if (sent != 0) return sent;
  std::vector<uint8_t> buffer(wire::kDownloadBufferSize);
  const long r = settle(
      ch, read_compressed(reply_source(ch), wire::kFileGetMax, true, buffer.data(), buffer.size()));
  if (r < 0) return r;
  // *out changes only on success, and then holds exactly the bytes received.
  buffer.resize(static_cast<size_t>(r));
  *out = std::move(buffer);
  return r;
}

// Sends the same sync_fileGet command, but reads the reply in the picture form.
long sync_fileGetPicture(Channel& ch, const wire::Stamp& stamp, std::vector<uint8_t>* out) {
  if (!wire::is_picture_kind(stamp.kind)) return kFailKind;
  const wire::RequestHeader h = header(ch, 0, &stamp);
  const int sent = send_request(ch, wire::cmd::sync_fileGet, {{&h, sizeof h}});
  if (sent != 0) return sent;
  return settle(ch, read_picture(reply_source(ch), out));
}

int sync_timeGet(Channel& ch, wire::Stamp* out) {
  const wire::RequestHeader h = header(ch);
  const int sent = send_request(ch, wire::cmd::sync_timeGet, {{&h, sizeof h}});
  if (sent != 0) return sent;
  return settle(ch, read_stamp_reply(reply_source(ch), out));
}

// Both parts are compressed before anything is sent, so a failure of either sends nothing. The
// request carries the header, then each part preceded by its int32 length.
int sync_rootPut(Channel& ch, const uint8_t* root_frame, const uint8_t* root_timeline) {
  std::vector<uint8_t> frame, timeline;
  if (!compress_body(root_frame, wire::kRootFrameSize, wire::kRootPartMax, &frame) ||
      !compress_body(root_timeline, wire::kRootTimelineSize, wire::kRootPartMax, &timeline)) {
    return kFailNoMemory;
  }
  const wire::RequestHeader h = header(ch);
  const int32_t l1 = static_cast<int32_t>(frame.size());
  const int32_t l2 = static_cast<int32_t>(timeline.size());
  return send_request(ch, wire::cmd::sync_rootPut,
                      {{&h, sizeof h},
                       {&l1, sizeof l1},
                       {frame.data(), frame.size()},
                       {&l2, sizeof l2},
                       {timeline.data(), timeline.size()}});
}

int sync_cfgPut(Channel& ch, const char* stored_path) {
  std::vector<uint8_t> image, body;
  // A larger file is cut to kConfigImageSize. A missing, unreadable or empty file gives
  // kFailNoFile.
  if (read_file(stored_path ? stored_path : "", wire::kConfigImageSize, false, &image) <= 0) {
    return kFailNoFile;
  }
  if (!compress_body(image.data(), image.size(), wire::kCfgMax, &body)) return kFailNoMemory;
  const wire::RequestHeader h = header(ch);
  const int32_t n = static_cast<int32_t>(body.size());
  return send_request(ch, wire::cmd::sync_cfgPut,
                      {{&h, sizeof h}, {&n, sizeof n}, {body.data(), body.size()}});
}

int sync_filePut(Channel& ch, const wire::Stamp& stamp, const uint8_t* content, size_t size) {
  if (wire::is_picture_kind(stamp.kind)) return kFailPictureKind;
  if (!wire::is_travelling_kind(stamp.kind)) return kFailKind;
  std::vector<uint8_t> body;
  // The raw size is checked before compressing. The header's length carries the compressed size.
  if (size > wire::kDownloadBufferSize || !compress_body(content, size, wire::kPutBodyMax, &body)) {
    return kFailNoMemory;
  }
  const wire::RequestHeader h = header(ch, static_cast<uint32_t>(body.size()), &stamp);
  return send_request(ch, wire::cmd::sync_filePut, {{&h, sizeof h}, {body.data(), body.size()}});
}

// The object's file is read whole within its limit. Pictures are sent as they are; other kinds are
// compressed. An empty file gives kFailKind.
int sync_bufPut(Channel& ch, const wire::Stamp& stamp) {
  if (!wire::is_travelling_kind(stamp.kind)) return kFailKind;
  const bool picture = wire::is_picture_kind(stamp.kind);
  const size_t limit = picture ? static_cast<size_t>(wire::kPictureMax) : wire::kDownloadBufferSize;
  std::vector<uint8_t> content, compressed;
  const long got = read_file(store::object_path(stamp), limit, true, &content);
  if (got == kReadNoFile) return kFailOpen;
  if (got == kReadTooLarge) return kFailNoMemory;
  if (got == 0) return kFailKind;
  if (!picture && !compress_body(content.data(), content.size(), wire::kPutBodyMax, &compressed)) {
    return kFailNoMemory;
  }
  const std::vector<uint8_t>& body = picture ? content : compressed;
  const wire::RequestHeader h = header(ch, static_cast<uint32_t>(body.size()), &stamp);
  return send_request(ch, wire::cmd::sync_bufPut, {{&h, sizeof h}, {body.data(), body.size()}});
}

// A send-only request. No reply is read on the channel.
int sync_timelineCheck(Channel& ch, const wire::ChangeRecord& record) {
  const wire::CommitHead head{pair(ch), record};
  return send_request(ch, wire::cmd::sync_timelineCheck, {{&head, sizeof head}});
}

int sync_commit2(Channel& ch, const wire::ChangeRecord& record) {
  const wire::CommitHead head{pair(ch), record};
  return send_request(ch, wire::cmd::sync_commit2, {{&head, sizeof head}});
}

// At most content_size bytes are read, so a file that grew after it was journalled is cut. A file
// that cannot be opened sends nothing and returns 0.
int sync_commit(Channel& ch, const wire::ChangeRecord& record) {
  const bool picture = wire::is_picture_kind(record.stamp.kind);
  const size_t cap = picture ? static_cast<size_t>(wire::kPictureMax) : wire::kDownloadBufferSize;
  if (record.content_size > cap) return kFailNoMemory;
  std::vector<uint8_t> content, compressed;
  if (read_file(store::object_path(record.stamp), record.content_size, false, &content) < 0) {
    return 0;  // the object's file is gone: nothing to send, not a failure
  }
  if (!picture &&
      !compress_body(content.data(), content.size(), wire::kCommitBodyMax, &compressed)) {
    return kFailNoMemory;
  }
  const std::vector<uint8_t>& body = picture ? content : compressed;
  wire::CommitHead head{pair(ch), record};
  // The record travels with the size of the body actually sent, which is the compressed size for
  // non-pictures.
  head.record.content_size = static_cast<uint32_t>(body.size());
  // A modify-with-item-count record holds the count its list had when it was journalled, and
  // every machine that applies it puts that count into the content. The content sent is the
  // list as it is now, which later changes may have shortened or grown without a record of
  // their own (a delete journals a modify that an earlier one covers): the count goes with
  // the list it describes, or the other machines would list empty stamps or lose an entry.
  if (record.op == store::kOpItemCount && !picture) {
    // The kind is masked before it is compared. Kinds other than frame and directory set at to the
    // content size, so the bounds check fails and the journalled count is kept.
    const uint16_t kind = record.stamp.kind & 0x7FFF;
    const size_t at = kind == store::kKindFrame ? store::kFrameCaseCount
                      : kind == store::kKindDir ? store::kDirFrameCount
                                                : content.size();
    // Copies four raw bytes only when they lie inside the content. For example, an offset of 8 in
    // 10 bytes of content needs 12 bytes, so nothing is copied.
    if (at + 4 <= content.size()) std::memcpy(head.record.data, content.data() + at, 4);
  }
  return send_request(ch, wire::cmd::sync_commit,
                      {{&head, sizeof head}, {body.data(), body.size()}});
}

// The stamp is sent in the header and, on success, replaced by the stamp in the reply.
int sync_timeConfer(Channel& ch, wire::Stamp* stamp) {
  const wire::RequestHeader h = header(ch, wire::kStampSize, stamp);
  const int sent = send_request(ch, wire::cmd::sync_timeConfer, {{&h, sizeof h}});
  if (sent != 0) return sent;
  return settle(ch, read_stamp_reply(reply_source(ch), stamp));
}

int sync_timeConfirm(Channel& ch, const wire::Stamp& stamp) {
  const wire::RequestHeader h = header(ch, wire::kStampSize, &stamp);
  return send_request(ch, wire::cmd::sync_timeConfirm, {{&h, sizeof h}});
}

namespace {

// The position goes out in the header. read_log_batch is told whether this is a next-log request
// and receives the position and the records.
long log_request(Channel& ch, uint16_t code, wire::Stamp* position,
                 std::vector<wire::ChangeRecord>* records) {
  const wire::RequestHeader h = header(ch, wire::kStampSize, position);
  const int sent = send_request(ch, code, {{&h, sizeof h}});
  if (sent != 0) return sent;
  return settle(
      ch, read_log_batch(reply_source(ch), code == wire::cmd::get_next_log, position, records));
}

}  // namespace

long get_first_log(Channel& ch, wire::Stamp* position, std::vector<wire::ChangeRecord>* records) {
  return log_request(ch, wire::cmd::get_first_log, position, records);
}

long get_next_log(Channel& ch, wire::Stamp* position, std::vector<wire::ChangeRecord>* records) {
  return log_request(ch, wire::cmd::get_next_log, position, records);
}

int sync_statGet(Channel& ch, wire::StatBlock* out) {
  // Unlike most requests here, this one sends only the user pair, not a full request header.
  const wire::UserPair p = pair(ch);
  const int sent = send_request(ch, wire::cmd::sync_statGet, {{&p, sizeof p}});
  if (sent != 0) return sent;
  return settle(ch, read_stat_reply(reply_source(ch), out));
}

// A null string is sent as length 0 with no bytes. Each text is limited to kFeedbackTextMax and
// sent without a terminator, after its int32 length.
int sync_feedback(Channel& ch, const char* first, const char* second) {
  const size_t n1 = first ? std::strlen(first) : 0;
  const size_t n2 = second ? std::strlen(second) : 0;
  if (n1 > static_cast<size_t>(wire::kFeedbackTextMax) ||
      n2 > static_cast<size_t>(wire::kFeedbackTextMax)) {
    return kFailNoMemory;
  }
  const wire::UserPair p = pair(ch);
  const int32_t l1 = static_cast<int32_t>(n1), l2 = static_cast<int32_t>(n2);
  return send_request(
      ch, wire::cmd::sync_feedback,
      {{&p, sizeof p}, {&l1, sizeof l1}, {first, n1}, {&l2, sizeof l2}, {second, n2}});
}

}  // namespace wf::sync
