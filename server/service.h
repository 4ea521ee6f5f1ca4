// What the server does with each request, free of any networking: the shared Service (store,
// configuration, password hashing, sign-in slow-down, log) and one Lv2Session per sync channel
// (its account, the commit it holds open, how far its machine has been served the log).
//
// Commit rules, the heart of keeping every machine's changes:
// - sync_timeConfer reserves the account's one open commit and answers a time later than every
//   earlier commit. It is refused (the connection closes) while another machine holds an open
//   commit, and when this channel has not been served every confirmed commit of the account
//   (it answered sync_timeGet or served log batches up to an older commit): a machine that
//   committed now would take that time as "up to date" and never fetch the commit it missed.
// - records and objects of the commit stay in the session until sync_timeConfirm; the confirm
//   writes them, the log entry and the image upkeep in one transaction. A connection that ends
//   before the confirm leaves nothing behind.
// - the log serves confirmed commits by time, one commit per batch.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "server/guard.h"
#include "server/request.h"
#include "server/storage.h"
#include "sync/wire.h"

namespace wf::server {

struct ServerConfig {
  ReadLimits limits;
  int idle_timeout_s = 180;  // a signed-in connection silent this long is closed
  // A connection that has not signed in must complete each request within this many seconds
  // of its start or of its previous request (keep-alives and trickled bytes do not count).
  int signin_timeout_s = 10;
  // Connections per address; a new one past it closes the address's oldest idle connection
  // (one not signed in first), so that a fresh sign-in from the address is still served.
  int max_connections_per_address = 512;
  SigninPolicy signin;                      // the slow-down and lockout of failed sign-ins
  int commit_lease_s = 300;                 // an open commit older than this may be taken over
  int64_t commit_memory_max = 256LL << 20;  // bytes one open commit may hold
  bool fast_password_hash = false;          // tests and benchmarks: the cheapest argon2id
  std::vector<std::string> lv2_list;        // tier-2 addresses handed out by e-mail hash
  bool quiet = false;                       // no log lines (tests)
};

// Settings names in the store.
inline constexpr char kSetNewestVersion[] = "newest_version";  // "major.minor.build"
inline constexpr char kSetNoticeId[] = "notice_id";
inline constexpr char kSetNoticeText[] = "notice_text";
inline constexpr char kSetRegistration[] = "registration";  // "off" refuses registrations
inline constexpr char kSetByeText[] = "update_bye";

struct Reply {
  std::string bytes;
  bool close = false;         // close the connection after sending bytes
  const char* why = nullptr;  // the reason of a close, for the log line
};

class Service {
 public:
  Service(Store& store, ServerConfig config);
  Store& store() { return store_; }
  const ServerConfig& config() const { return config_; }

  // First tier. local_ipv4: the address on which the client reached this server.
  std::string hello_reply(const wire::ClientInfo& info, const std::string& local_ipv4);
  std::string update_reply();

  // argon2id takes 64 MiB per running hash: at most kConcurrentHashes run at once, so that
  // sign-in attempts on many connections cannot add up the server's memory.
  int hash_password(const std::string& password, std::string* hash) const;
  bool check_password(const std::string& hash, const std::string& password) const;
  static constexpr int kConcurrentHashes = 2;

  // The slow-down and lockout of failed sign-ins (keyed by address, never by port).
  SigninGuard& guard() { return guard_; }

  int64_t new_owner() { return owner_base_ | ++owner_counter_; }

  void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Lines that anyone can cause without signing in (failed sign-ins, refused connections):
  // at most kLimitedLines per kLimitedPeriodMs, the rest counted and reported with the next.
  void log_limited(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Lines logged so far, written or (quiet) not (tests).
  int64_t log_lines() const { return log_lines_.load(); }
  static constexpr int kLimitedLines = 20;
  static constexpr int kLimitedPeriodMs = 10000;

 private:
  void write_line(const char* line) const;

  Store& store_;
  ServerConfig config_;
  int64_t owner_base_;
  std::atomic<int64_t> owner_counter_{0};
  SigninGuard guard_;
  mutable LogLimit limited_{kLimitedLines, kLimitedPeriodMs};
  mutable std::counting_semaphore<kConcurrentHashes> hashing_{kConcurrentHashes};
  mutable std::atomic<int64_t> log_lines_{0};
};

class Lv2Session {
 public:
  // address: the peer's address (the key of the sign-in guard); peer: "address:port" for logs.
  Lv2Session(Service& service, std::string address, std::string peer);
  ~Lv2Session();
  Lv2Session(const Lv2Session&) = delete;
  Lv2Session& operator=(const Lv2Session&) = delete;

  // Handles one request read from the channel (request_size bytes on the wire).
  Reply handle(const Lv2Request& r, size_t request_size);
  // The channel has ended: an open commit is dropped, traffic counters are written.
  void end();

  int32_t account() const { return account_; }
  int requests() const { return requests_; }
  bool signed_in() const { return account_ != 0; }

  // Before a request that attempts a sign-in (acc_login and acc_register on any channel, a
  // request naming user id and key on a channel not signed in yet): the guard's decision;
  // other requests pass at once. The caller waits delay_ms before handle(), or answers
  // refusal() instead when the attempt is refused.
  Gate gate(const Lv2Request& r);
  Reply refusal(const Lv2Request& r);
  // A request whose body is larger than a channel that has not signed in may buffer: signs
  // with the user id and key of its fixed part (already read) before the body is taken. An
  // empty reply lets the body come; a closing one ends the channel.
  Reply sign_ahead(const Lv2Request& r);

 private:
  struct PendingObject {
    std::string key;
    Object obj;
  };
  struct Pending {
    bool open = false;
    wire::Stamp stamp{};
    int64_t time = 0;
    std::vector<wire::ChangeRecord> records;
    std::map<size_t, PendingObject> objects;  // by record index
    int64_t bytes = 0;
  };

  bool sign(int32_t id, int32_t key, Reply* reply);
  Reply account_request(const Lv2Request& r);
  Reply signed_request(const Lv2Request& r);  // a request of a signed channel
  Reply put_object(const Lv2Request& r);
  Reply confer(const Lv2Request& r);
  Reply confirm(const Lv2Request& r);
  Reply record(const Lv2Request& r);
  Reply log_batch(const Lv2Request& r, bool first);
  Reply change_password(const wire::ChangeRecord& rec);
  void drop_commit();
  int flush_traffic(StoreTx* tx);

  Service& service_;
  std::string address_;
  std::string peer_;
  int32_t account_ = 0;  // 0: not signed yet
  int32_t key_ = 0;
  bool password_signed_ = false;  // acc_login with the account's password on this channel
  int64_t served_seq_ = -1;       // newest commit served to this machine, -1 none yet
  int64_t owner_;
  Pending pending_;
  int64_t up_ = 0, down_ = 0;  // traffic not yet written
  int requests_ = 0;
  bool ended_ = false;
};

// Time stamps of the server (kind 0xFFFF, the server's local clock).
wire::Stamp clock_stamp_now();
wire::Stamp stamp_after(int64_t time_value);  // the value plus one second
wire::Stamp no_sync_stamp();                  // year 1982: the account holds no sync data

// A new random user key from libsodium's generator: 1 to 2^31-1, never `old`.
int32_t new_user_key(int32_t old = 0);

}  // namespace wf::server
