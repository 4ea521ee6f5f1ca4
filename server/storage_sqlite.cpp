// The embedded backend: one SQLite file in the server's data folder (WAL journal; every commit
// survives a crash of the process, durable ones (confirmed commits, accounts) also a crash of
// the machine, flushed to the disk in groups).
// One server process owns the file. Writers share one connection under a mutex; readers take
// a connection of their own from a small pool, so downloads never wait for a commit's fsync.
// Each connection prepares a statement once and keeps it for every later transaction.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "server/storage.h"

namespace wf::server {
namespace {

// Every writing transaction runs on one writer Connection held under write_mutex_, and so does
// every read when the store keeps no reader connections; other reads borrow a reader Connection
// from a small free list and give it back when the transaction ends. Each SqliteTx method runs one
// cached prepared statement through a Stmt, which resets it and clears its bindings afterwards. A
// durable commit takes a number under the writer lock and then, outside it, waits in flush_log
// until one fsync of the WAL file covers that number, so concurrent durable commits share a flush.
// create_schema() must run before the tables are used; the memory store runs it at once.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " email BLOB NOT NULL UNIQUE, pwhash TEXT NOT NULL, ukey INTEGER NOT NULL,"
    " last_seq INTEGER NOT NULL DEFAULT 0, last_time INTEGER NOT NULL DEFAULT 0,"
    " last_stamp BLOB, commit_owner INTEGER NOT NULL DEFAULT 0,"
    " commit_since INTEGER NOT NULL DEFAULT 0, bytes_up INTEGER NOT NULL DEFAULT 0,"
    " bytes_down INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS objects(account INTEGER NOT NULL, okey BLOB NOT NULL,"
    " kind INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(account, okey))",
    "CREATE TABLE IF NOT EXISTS commits(account INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " time INTEGER NOT NULL, stamp BLOB NOT NULL, records BLOB NOT NULL,"
    " PRIMARY KEY(account, seq))",
    "CREATE INDEX IF NOT EXISTS commits_time ON commits(account, time)",
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS releases(major INTEGER, minor INTEGER, patch INTEGER,"
    " object_key TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(major, minor, patch))",
    "CREATE TABLE IF NOT EXISTS feedback(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account INTEGER NOT NULL, first BLOB NOT NULL, second BLOB NOT NULL)",
};

// The column order here is the order in which read_account reads by index, so a change to one
// needs the same change to the other.
#define WF_ACCOUNT_COLUMNS                                                                   \
  "id, email, pwhash, ukey, last_seq, last_time, last_stamp, commit_owner, commit_since," \
  " bytes_up, bytes_down"
const char kAccountByEmail[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts WHERE email = ?1";
// There is no FOR UPDATE variant; account_by_id ignores that flag here.
const char kAccountById[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts WHERE id = ?1";
const char kAccountsById[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts ORDER BY id";
#undef WF_ACCOUNT_COLUMNS

// One database connection and the statements prepared on it, by their SQL text (each text is
// one constant of this file, so its address names it).
struct Connection {
  sqlite3* db = nullptr;
  // Keyed by the text's address, so each call site must pass the same literal or constant on every
  // call.
  std::unordered_map<const char*, sqlite3_stmt*> statements;

  // Statements are finalized before the close, since sqlite3_close refuses a connection that still
  // has unfinalized statements.
  ~Connection() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    sqlite3_close(db);
  }
  // The statement of `sql`, prepared on first use; nullptr when it cannot be prepared.
  sqlite3_stmt* statement(const char* sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) return found->second;
    sqlite3_stmt* st = nullptr;
    // PERSISTENT tells SQLite the statement is kept long, as it is here for the connection's whole
    // life.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
      return nullptr;
    statements.emplace(sql, st);
    return st;
  }
};

// One of a connection's statements in use; reset, its parameters cleared, when it goes out of
// scope. Bound strings are not copied: they outlive the statement's use.
class Stmt {
 public:
  // st_ is null when the prepare failed. The bind calls then do nothing and step() returns
  // SQLITE_ERROR, so the caller reports kStoreError.
  Stmt(Connection& c, const char* sql) : st_(c.statement(sql)) {}
  // The reset ends any running step so the statement can run again, and clearing the bindings
  // drops the pointers into the caller's strings before those strings go away.
  ~Stmt() {
    if (!st_) return;
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& blob(int i, const std::string& v) {
    // SQLITE_STATIC: SQLite keeps the pointer without copying, so v must stay alive until the
    // statement is reset; each call site binds strings that outlive its Stmt.
    if (st_) sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  Stmt& text(int i, const std::string& v) {
    if (st_) sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  // A NULL column reads as 0.
  int64_t i64(int c) const { return sqlite3_column_int64(st_, c); }
  std::string bytes(int c) const {
    // NULL and zero-length values both give a null pointer here and come back as an empty string.
    const void* p = sqlite3_column_blob(st_, c);
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

int exec(sqlite3* db, const char* sql) {
  // A busy database (a reader checkpointing) is waited for by the busy timeout.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : kStoreError;
}

// Runs one statement without parameters or rows (BEGIN, COMMIT, ...) kept on the connection.
int run(Connection& c, const char* sql) {
  // BEGIN, COMMIT and ROLLBACK are kept as prepared statements, so each transaction skips parsing
  // them.
  Stmt s(c, sql);
  return s.step() == SQLITE_DONE ? 0 : kStoreError;
}

// Named arrays rather than literals at each use, so one address keys the statement cache
// everywhere.
const char kBegin[] = "BEGIN";
const char kBeginImmediate[] = "BEGIN IMMEDIATE";
const char kCommit[] = "COMMIT";
const char kRollback[] = "ROLLBACK";

// Reads by column position, in WF_ACCOUNT_COLUMNS order.
void read_account(const Stmt& s, Account* a) {
  a->id = static_cast<int32_t>(s.i64(0));
  a->email = s.bytes(1);
  a->pwhash = s.bytes(2);
  a->key = static_cast<int32_t>(s.i64(3));
  a->last_seq = s.i64(4);
  a->last_time = s.i64(5);
  a->last_stamp = s.bytes(6);
  a->commit_owner = s.i64(7);
  a->commit_since = s.i64(8);
  a->bytes_up = s.i64(9);
  a->bytes_down = s.i64(10);
}

// Holds, for exactly its own life, either the writer lock (for a writer) or a done_ callback that
// returns its reader connection (for a reader).
class SqliteTx : public StoreTx {
 public:
  SqliteTx(Connection& c, std::unique_lock<std::mutex> lock, bool write,
           std::function<void()> done)
      : c_(c), db_(c.db), lock_(std::move(lock)), done_(std::move(done)) {
    // BEGIN IMMEDIATE takes the database write lock at once instead of at the first write; a
    // reader's deferred BEGIN takes its WAL snapshot at its first read.
    open_ = run(c_, write ? kBeginImmediate : kBegin) == 0;
  }
  ~SqliteTx() override {
    // Runs before done_ hands a reader back, so the next user never gets a connection inside a
    // transaction. lock_ is released only after this body, so a writer's rollback still runs under
    // the writer mutex.
    if (open_) run(c_, kRollback);
    if (done_) done_();
  }
  bool opened() const { return open_; }

  int commit() override {
    if (!open_) return kStoreError;
    int rc = run(c_, kCommit);
    // On a failed COMMIT open_ stays set, and the destructor rolls back.
    if (rc == 0) open_ = false;
    if (rc == 0 && after_commit_.first) {
      // Durable: wait for the disk outside the write lock, so that commits of other
      // sessions share the flush instead of queueing for one each.
      auto after = std::move(after_commit_);
      // A moved-from std::function is left unspecified, so the pair is reset explicitly; it runs
      // at most once.
      after_commit_ = {};
      uint64_t number = after.first();
      if (lock_.owns_lock()) lock_.unlock();
      after.second(number);
    }
    return rc;
  }
  // Run at a successful commit: first (under the write lock) numbers the commit, second
  // (after it is released) waits until that number is on disk.
  void set_after_commit(std::function<uint64_t()> number, std::function<void(uint64_t)> wait) {
    after_commit_ = {std::move(number), std::move(wait)};
  }

  int insert_account(const std::string& email, const std::string& pwhash, int32_t key,
                     int32_t* id) override {
    Stmt s(c_, "INSERT INTO accounts(email, pwhash, ukey) VALUES(?1, ?2, ?3)");
    s.blob(1, email).text(2, pwhash).bind(3, key);
    int rc = s.step();
    // Any constraint failure reads as kStoreExists; on this table that includes a second row with
    // the same email.
    if (rc == SQLITE_CONSTRAINT) return kStoreExists;
    if (rc != SQLITE_DONE) return kStoreError;
    *id = static_cast<int32_t>(sqlite3_last_insert_rowid(db_));
    return 0;
  }

  int account_by_email(const std::string& email, Account* out) override {
    Stmt s(c_, kAccountByEmail);
    s.blob(1, email);
    return one_account(s, out);
  }

  // The lock flag is not needed: a writing transaction already holds SQLite's write lock from
  // BEGIN IMMEDIATE, so no other writer can change the row before it ends.
  int account_by_id(int32_t id, Account* out, bool) override {
    Stmt s(c_, kAccountById);
    s.bind(1, id);
    return one_account(s, out);
  }

  int update_account(const Account& a) override {
    Stmt s(c_,
           "UPDATE accounts SET pwhash = ?2, ukey = ?3, last_seq = ?4, last_time = ?5,"
           " last_stamp = ?6, commit_owner = ?7, commit_since = ?8, bytes_up = ?9,"
           " bytes_down = ?10 WHERE id = ?1");
    s.bind(1, a.id).text(2, a.pwhash).bind(3, a.key).bind(4, a.last_seq).bind(5, a.last_time);
    s.blob(6, a.last_stamp).bind(7, a.commit_owner).bind(8, a.commit_since);
    s.bind(9, a.bytes_up).bind(10, a.bytes_down);
    return s.step() == SQLITE_DONE ? 0 : kStoreError;
  }

  int list_accounts(std::vector<Account>* out) override {
    // Appends to *out without clearing it first.
    Stmt s(c_, kAccountsById);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      Account a;
      read_account(s, &a);
      out->push_back(std::move(a));
    }
    return rc == SQLITE_DONE ? 0 : kStoreError;
  }

  int clear_commit_owners() override {
    return exec(db_, "UPDATE accounts SET commit_owner = 0 WHERE commit_owner <> 0");
  }

  int get_object(int32_t account, const std::string& key, Object* out) override {
    Stmt s(c_, "SELECT kind, data FROM objects WHERE account = ?1 AND okey = ?2");
    s.bind(1, account).blob(2, key);
    int rc = s.step();
    // SQLITE_DONE on the first step means no row, which is the lookup result 1.
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return kStoreError;
    out->kind = static_cast<uint16_t>(s.i64(0));
    out->data = s.bytes(1);
    return 0;
  }

  int put_object(int32_t account, const std::string& key, const Object& obj) override {
    // INSERT OR REPLACE removes any row with the same (account, okey) and inserts the new one, so
    // a second put replaces kind and data.
    Stmt s(c_, "INSERT OR REPLACE INTO objects(account, okey, kind, data) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, account).blob(2, key).bind(3, obj.kind).blob(4, obj.data);
    return s.step() == SQLITE_DONE ? 0 : kStoreError;
  }

  int count_objects(int32_t account, int64_t* out) override {
    Stmt s(c_, "SELECT count(*) FROM objects WHERE account = ?1");
    s.bind(1, account);
    if (s.step() != SQLITE_ROW) return kStoreError;
    *out = s.i64(0);
    return 0;
  }

  int insert_commit(int32_t account, const CommitRow& row) override {
    Stmt s(c_,
           "INSERT INTO commits(account, seq, time, stamp, records) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.bind(1, account).bind(2, row.seq).bind(3, row.time).blob(4, row.stamp).blob(5, row.records);
    int rc = s.step();
    // A repeated (account, seq) for the account meets the primary key.
    if (rc == SQLITE_CONSTRAINT) return kStoreExists;
    return rc == SQLITE_DONE ? 0 : kStoreError;
  }

  int commit_after(int32_t account, int64_t after, CommitRow* out) override {
    Stmt s(c_,
           "SELECT seq, time, stamp, records FROM commits WHERE account = ?1 AND time > ?2"
           " ORDER BY time LIMIT 1");
    // Served by the commits_time index. With times 10, 20 and 30 stored, after = 20 returns the
    // row at 30.
    s.bind(1, account).bind(2, after);
    int rc = s.step();
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return kStoreError;
    out->seq = s.i64(0);
    out->time = s.i64(1);
    out->stamp = s.bytes(2);
    out->records = s.bytes(3);
    return 0;
  }

  int count_commits(int32_t account, int64_t* out) override {
    Stmt s(c_, "SELECT count(*) FROM commits WHERE account = ?1");
    s.bind(1, account);
    if (s.step() != SQLITE_ROW) return kStoreError;
    *out = s.i64(0);
    return 0;
  }

  int get_setting(const std::string& name, std::string* value) override {
    Stmt s(c_, "SELECT value FROM settings WHERE name = ?1");
    s.text(1, name);
    int rc = s.step();
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return kStoreError;
    *value = s.bytes(0);
    return 0;
  }

  int put_setting(const std::string& name, const std::string& value) override {
    Stmt s(c_, "INSERT OR REPLACE INTO settings(name, value) VALUES(?1, ?2)");
    s.text(1, name).blob(2, value);
    return s.step() == SQLITE_DONE ? 0 : kStoreError;
  }

  int insert_release(const Release& r) override {
    Stmt s(c_,
           "INSERT OR REPLACE INTO releases(major, minor, patch, object_key, size)"
           " VALUES(?1, ?2, ?3, ?4, ?5)");
    s.bind(1, r.major).bind(2, r.minor).bind(3, r.patch).text(4, r.object_key).bind(5, r.size);
    return s.step() == SQLITE_DONE ? 0 : kStoreError;
  }

  int newest_release(Release* out) override {
    // SQLite integers are 64-bit, so the key needs no cast: 1.2.3 sorts as 1020003 and 2.0.0 as
    // 2000000.
    Stmt s(c_,
           "SELECT major, minor, patch, object_key, size FROM releases"
           " ORDER BY major * 1000000 + minor * 10000 + patch DESC LIMIT 1");
    int rc = s.step();
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return kStoreError;
    out->major = static_cast<int>(s.i64(0));
    out->minor = static_cast<int>(s.i64(1));
    out->patch = static_cast<int>(s.i64(2));
    out->object_key = s.bytes(3);
    out->size = s.i64(4);
    return 0;
  }

  int insert_feedback(int32_t account, const std::string& first,
                      const std::string& second) override {
    Stmt s(c_, "INSERT INTO feedback(account, first, second) VALUES(?1, ?2, ?3)");
    s.bind(1, account).blob(2, first).blob(3, second);
    return s.step() == SQLITE_DONE ? 0 : kStoreError;
  }

  int schema_present(bool* out) override {
    // Looks in the main database's schema table for a table named accounts.
    Stmt s(c_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'accounts'");
    if (s.step() != SQLITE_ROW) return kStoreError;
    *out = s.i64(0) > 0;
    return 0;
  }

  int list_releases(std::vector<Release>* out) override {
    Stmt s(c_,
           "SELECT major, minor, patch, object_key, size FROM releases"
           " ORDER BY major * 1000000 + minor * 10000 + patch DESC");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      Release r;
      r.major = static_cast<int>(s.i64(0));
      r.minor = static_cast<int>(s.i64(1));
      r.patch = static_cast<int>(s.i64(2));
      r.object_key = s.bytes(3);
      r.size = s.i64(4);
      out->push_back(std::move(r));
    }
    return rc == SQLITE_DONE ? 0 : kStoreError;
  }

  int delete_release(int major, int minor, int patch) override {
    Stmt s(c_, "DELETE FROM releases WHERE major = ?1 AND minor = ?2 AND patch = ?3");
    s.bind(1, major).bind(2, minor).bind(3, patch);
    if (s.step() != SQLITE_DONE) return kStoreError;
    // sqlite3_changes counts the rows changed by the last statement on this connection; 0 means no
    // release of that version.
    return sqlite3_changes(db_) > 0 ? 0 : 1;
  }

  int delete_account(int32_t id) override {
    // Dependent rows go first and the account row last. In a writing transaction, a failure
    // part-way is undone by the destructor's ROLLBACK.
    for (const char* sql :
         {"DELETE FROM objects WHERE account = ?1", "DELETE FROM commits WHERE account = ?1",
          "DELETE FROM feedback WHERE account = ?1"}) {
      Stmt s(c_, sql);
      s.bind(1, id);
      if (s.step() != SQLITE_DONE) return kStoreError;
    }
    Stmt s(c_, "DELETE FROM accounts WHERE id = ?1");
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return kStoreError;
    return sqlite3_changes(db_) > 0 ? 0 : 1;
  }

 private:
  // Reads only the first row; lookups by email or id match at most one, since both are unique.
  int one_account(Stmt& s, Account* out) {
    int rc = s.step();
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return kStoreError;
    read_account(s, out);
    return 0;
  }

  Connection& c_;
  sqlite3* db_;
  // For a writer, owns write_mutex_ from begin() until commit() releases it early or the
  // transaction is destroyed; empty for a reader.
  std::unique_lock<std::mutex> lock_;
  std::function<void()> done_;
  std::pair<std::function<uint64_t()>, std::function<void(uint64_t)>> after_commit_;
  bool open_ = false;
};

std::unique_ptr<Connection> open_connection(const std::string& path, std::string* error) {
  auto c = std::make_unique<Connection>();
  // NOMUTEX leaves the locking to this file: each connection serves one transaction, and so one
  // thread, at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &c->db, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle in c->db that carries the message; the Connection
    // destructor closes it.
    if (error) *error = c->db ? sqlite3_errmsg(c->db) : "cannot open the database";
    return nullptr;
  }
  // Waits up to 10 seconds for a lock held elsewhere before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(c->db, 10000);
  // WAL lets readers keep reading their snapshot while the writer commits.
  exec(c->db, "PRAGMA journal_mode=WAL");
  // FULL until begin() chooses a setting per transaction.
  exec(c->db, "PRAGMA synchronous=FULL");
  exec(c->db, "PRAGMA foreign_keys=OFF");
  return c;
}

class SqliteStore : public Store {
 public:
  // readers sets reader_slots_, the number of idle reader connections kept; 0 sends every read
  // through the writer.
  SqliteStore(std::unique_ptr<Connection> writer, std::string path, int readers)
      : writer_(std::move(writer)), path_(std::move(path)), reader_slots_(readers) {}
  ~SqliteStore() override {
    if (wal_fd_ >= 0) ::close(wal_fd_);
  }

  int create_schema() override {
    std::unique_lock lock(write_mutex_);
    sync_mode_ = 0;
    for (const char* sql : kSchema)
      if (exec(writer_->db, sql) != 0) return kStoreError;
    return 0;
  }

  std::unique_ptr<StoreTx> begin(Access access) override {
    // A memory store keeps no readers, because a second connection to :memory: would open a
    // separate, empty database.
    if (access != Access::kRead || reader_slots_ == 0) {
      std::unique_lock lock(write_mutex_);
      // WAL with synchronous NORMAL survives a crash of the process. A durable commit also
      // waits until the log is flushed to the disk: one flush of the log file serves every
      // commit written before it (group commit). Without a log file of our own to flush (a
      // store in memory, or the file cannot be opened) durable commits use FULL instead.
      bool group = access == Access::kDurable && wal_available();
      // kWrite, and kRead on the writer, run with mode 1 (NORMAL). kDurable with a log file also
      // runs NORMAL, followed by a flush after the commit. kDurable without a log file runs with
      // mode 2 (FULL).
      int mode = access == Access::kDurable && !group ? 2 : 1;
      if (mode != sync_mode_) {
        exec(writer_->db, mode == 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        sync_mode_ = mode;
      }
      auto tx = std::make_unique<SqliteTx>(*writer_, std::move(lock), true, nullptr);
      if (!tx->opened()) return nullptr;
      // committed_ is incremented after COMMIT while the writer lock is still held, so its number
      // never runs ahead of what is written in the log.
      if (group)
        tx->set_after_commit([this] { return ++committed_; }, [this](uint64_t n) { flush_log(n); });
      return tx;
    }
    // release() hands the raw pointer to done_, which wraps it again; if BEGIN fails, the
    // destructor still runs done_ and returns the reader.
    Connection* r = take_reader().release();
    if (!r) return nullptr;
    auto tx = std::make_unique<SqliteTx>(*r, std::unique_lock<std::mutex>(), false,
                                         [this, r] { give_reader(std::unique_ptr<Connection>(r)); });
    if (!tx->opened()) return nullptr;
    return tx;
  }

  const char* name() const override { return "sqlite"; }

 private:
  // Opens a fresh connection when none is idle; reader_slots_ limits only how many are kept, not
  // how many are open.
  std::unique_ptr<Connection> take_reader() {
    {
      std::lock_guard lock(reader_mutex_);
      if (!readers_.empty()) {
        std::unique_ptr<Connection> r = std::move(readers_.back());
        readers_.pop_back();
        return r;
      }
    }
    return open_connection(path_, nullptr);
  }
  void give_reader(std::unique_ptr<Connection> r) {
    std::lock_guard lock(reader_mutex_);
    // A reader beyond the slot count is not kept; its unique_ptr closes it here.
    if (static_cast<int>(readers_.size()) < reader_slots_) readers_.push_back(std::move(r));
  }

  // True when the log file can be flushed by this process (opened on first use).
  bool wal_available() {
    std::lock_guard lock(flush_mutex_);
    // Tried again at each durable begin while it fails, since wal_fd_ stays -1; once open, the
    // descriptor is kept until the store is destroyed.
    if (wal_fd_ < 0 && path_ != ":memory:")
      wal_fd_ = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    return wal_fd_ >= 0;
  }
  // Waits until every commit up to number n is on the disk, flushing the log once for all
  // commits that are waiting.
  void flush_log(uint64_t n) {
    std::unique_lock lock(flush_mutex_);
    // Example: commits 1, 2 and 3 are waiting. The first to arrive reads target 3 and flushes; the
    // others wait on flushed_cv_ and return once flushed_ is 3. Commit 4, numbered during that
    // flush, wakes to find flushed_ 3 < 4 and starts the next flush.
    while (flushed_ < n) {
      if (flushing_) {
        flushed_cv_.wait(lock);
        continue;
      }
      flushing_ = true;
      // Read before the fsync: every number up to it belongs to a commit already written to the
      // log, so one flush covers them all.
      uint64_t target = committed_.load();
      int fd = wal_fd_;
      // The fsync runs without the mutex, so new commits can number themselves and queue up
      // meanwhile.
      lock.unlock();
      ::fsync(fd);
      lock.lock();
      // Never moves flushed_ backwards.
      if (target > flushed_) flushed_ = target;
      flushing_ = false;
      flushed_cv_.notify_all();
    }
  }

  std::unique_ptr<Connection> writer_;
  std::string path_;
  std::atomic<uint64_t> committed_{0};  // durable commits numbered under the write lock
  std::mutex flush_mutex_;
  std::condition_variable flushed_cv_;
  // Highest commit number known to be on disk; it is only ever raised.
  uint64_t flushed_ = 0;
  bool flushing_ = false;
  int wal_fd_ = -1;
  int reader_slots_;
  int sync_mode_ = 0;  // the writer's synchronous setting: 1 NORMAL, 2 FULL, 0 unknown
  std::mutex write_mutex_;
  std::mutex reader_mutex_;
  std::vector<std::unique_ptr<Connection>> readers_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path, std::string* error) {
  std::unique_ptr<Connection> c = open_connection(path, error);
  if (!c) return nullptr;
  // Keeps up to four idle readers.
  return std::make_unique<SqliteStore>(std::move(c), path, 4);
}

std::unique_ptr<Store> open_memory_store(std::string* error) {
  auto c = std::make_unique<Connection>();
  if (sqlite3_open(":memory:", &c->db) != SQLITE_OK) {
    if (error) *error = "cannot open a database in memory";
    return nullptr;
  }
  // With no readers and no log file to flush, every transaction shares the one connection, and
  // durable ones run with synchronous FULL.
  auto store = std::make_unique<SqliteStore>(std::move(c), ":memory:", 0);
  if (store->create_schema() != 0) return nullptr;
  return store;
}

}  // namespace wf::server
