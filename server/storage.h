// The server's storage interface: one small set of transactional primitives that the SQLite
// backend (one file in the data folder) and the PostgreSQL backend (several server processes
// sharing one database) both provide. Everything above it (accounts, commits, the log, the
// account image upkeep) is written once, in service.cpp, against this interface.
//
// Per account the store keeps: the account row (e-mail, password hash, user key, commit
// sequence and time, the open-commit reservation, traffic counters), its objects by key (the
// root files and the settings image under server-only keys, every travelling object under its
// normalised stamp), its confirmed commits with their change records, and feedback texts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wf::server {

struct Account {
  int32_t id = 0;
  int32_t key = 0;  // the user key handed out at sign-in; never 0
  std::string email;
  std::string pwhash;        // argon2id string from libsodium
  int64_t last_seq = 0;      // sequence number of the newest confirmed commit with records
  int64_t last_time = 0;     // time value of the newest confirmed commit (also empty ones)
  std::string last_stamp;    // its 16-byte stamp; empty when the account has no commit
  int64_t commit_owner = 0;  // the session that holds the open commit, 0 none
  int64_t commit_since = 0;  // unix seconds when that reservation was taken
  int64_t bytes_up = 0;
  int64_t bytes_down = 0;
};

// One stored object. key: 16 bytes (a normalised stamp, or a server-only key below).
struct Object {
  std::string data;   // as it travels: compressed block stream, or a picture's bytes
  uint16_t kind = 0;  // the kind as last stored (with the removed mark when set)
};

// A confirmed commit that carried records: one batch of the log.
struct CommitRow {
  int64_t seq = 0;
  int64_t time = 0;     // time value of its stamp
  std::string stamp;    // 16 bytes
  std::string records;  // n * 128 bytes of change records, in the order they came
};

struct Release {
  int major = 0, minor = 0, patch = 0;
  std::string object_key;
  int64_t size = 0;
};

// Results of the primitives: 0 done, 1 not found (lookups), kStoreExists for an insert that
// meets an existing unique value, kStoreError for a failure of the database.
constexpr int kStoreExists = -1;
constexpr int kStoreError = -2;

// One transaction on one database connection. Destroying it without commit() rolls back.
class StoreTx {
 public:
  virtual ~StoreTx() = default;
  virtual int commit() = 0;

  virtual int insert_account(const std::string& email, const std::string& pwhash, int32_t key,
                             int32_t* id) = 0;
  virtual int account_by_email(const std::string& email, Account* out) = 0;
  // for_update: the row stays locked against other writers until the transaction ends.
  virtual int account_by_id(int32_t id, Account* out, bool for_update) = 0;
  // Writes every field of the row but id and email.
  virtual int update_account(const Account& a) = 0;
  virtual int list_accounts(std::vector<Account>* out) = 0;
  virtual int clear_commit_owners() = 0;

  virtual int get_object(int32_t account, const std::string& key, Object* out) = 0;
  virtual int put_object(int32_t account, const std::string& key, const Object& obj) = 0;
  virtual int count_objects(int32_t account, int64_t* out) = 0;

  virtual int insert_commit(int32_t account, const CommitRow& row) = 0;
  // The first confirmed commit whose time is later than `after`.
  virtual int commit_after(int32_t account, int64_t after, CommitRow* out) = 0;
  virtual int count_commits(int32_t account, int64_t* out) = 0;

  virtual int get_setting(const std::string& name, std::string* value) = 0;
  virtual int put_setting(const std::string& name, const std::string& value) = 0;
  virtual int insert_release(const Release& r) = 0;
  virtual int newest_release(Release* out) = 0;

  virtual int insert_feedback(int32_t account, const std::string& first,
                              const std::string& second) = 0;

  // Operator work (admin commands).
  // Whether the schema's tables exist (a data folder that was never initialised has none).
  virtual int schema_present(bool* out) = 0;
  // Every release, the newest first.
  virtual int list_releases(std::vector<Release>* out) = 0;
  // Removes one release: 0, or 1 when there is none of that version.
  virtual int delete_release(int major, int minor, int patch) = 0;
  // Removes an account with its objects, commits and feedback: 0, or 1 when there is none.
  virtual int delete_account(int32_t id) = 0;
};

// What a transaction does. kWrite commits survive a crash of the server process; kDurable
// commits also survive a crash of the machine (they wait for the disk): confirmed commits,
// accounts and passwords. Uploads of a full upload and the open-commit reservation need no
// such wait: a lost one is sent again by the client's next run.
enum class Access { kRead, kWrite, kDurable };

class Store {
 public:
  virtual ~Store() = default;
  // Creates the tables when they are missing. 0 or kStoreError.
  virtual int create_schema() = 0;
  // A new transaction; nullptr when no connection can be had. A writing transaction takes
  // the write lock at once in SQLite, so two writers never deadlock.
  virtual std::unique_ptr<StoreTx> begin(Access access) = 0;
  virtual const char* name() const = 0;
};

// SQLite file `path` (created when missing). nullptr with a message in *error on failure.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, std::string* error);
// libpq connection string; pool: how many connections this process keeps at most.
std::unique_ptr<Store> open_pg_store(const std::string& conninfo, int pool, std::string* error);
// A store in memory (SQLite ":memory:", one connection): the fuzz target and quick tests.
std::unique_ptr<Store> open_memory_store(std::string* error);

}  // namespace wf::server
