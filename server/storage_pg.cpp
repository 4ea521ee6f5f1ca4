// The PostgreSQL backend, for deployments that outgrow one machine: several server processes
// on several machines share one database. Every process keeps a small pool of connections;
// rows that commits change are locked with SELECT ... FOR UPDATE, so the account's one open
// commit and its sequence stay consistent across processes. Each connection prepares a
// statement once (a name of its own on that connection) and runs it by name afterwards.
#include <arpa/inet.h>
#include <libpq-fe.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/storage.h"

namespace wf::server {
namespace {

// Keeps a pool of Connection objects in PgStore; begin() lends one to a PgTx, whose destructor
// rolls back anything left uncommitted and returns the connection to the pool. Each PgTx method
// collects its arguments in a Params, runs a statement prepared once per connection through
// Connection::statement, and reads the reply through a Result in binary form. create_schema() runs
// this text as one transaction before the tables are used. The advisory lock taken first lasts
// until that transaction ends, so processes creating the schema at the same moment run one after
// another.
const char kSchema[] =
    "SELECT pg_advisory_xact_lock(99101);"
    "CREATE TABLE IF NOT EXISTS accounts(id SERIAL PRIMARY KEY, email BYTEA NOT NULL UNIQUE,"
    " pwhash TEXT NOT NULL, ukey INTEGER NOT NULL, last_seq BIGINT NOT NULL DEFAULT 0,"
    " last_time BIGINT NOT NULL DEFAULT 0, last_stamp BYTEA, commit_owner BIGINT NOT NULL DEFAULT "
    "0,"
    " commit_since BIGINT NOT NULL DEFAULT 0, bytes_up BIGINT NOT NULL DEFAULT 0,"
    " bytes_down BIGINT NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS objects(account INTEGER NOT NULL, okey BYTEA NOT NULL,"
    " kind INTEGER NOT NULL, data BYTEA NOT NULL, PRIMARY KEY(account, okey));"
    "CREATE TABLE IF NOT EXISTS commits(account INTEGER NOT NULL, seq BIGINT NOT NULL,"
    " time BIGINT NOT NULL, stamp BYTEA NOT NULL, records BYTEA NOT NULL,"
    " PRIMARY KEY(account, seq));"
    "CREATE INDEX IF NOT EXISTS commits_time ON commits(account, time);"
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BYTEA NOT NULL);"
    "CREATE TABLE IF NOT EXISTS releases(major INTEGER, minor INTEGER, patch INTEGER,"
    " object_key TEXT NOT NULL, size BIGINT NOT NULL, PRIMARY KEY(major, minor, patch));"
    "CREATE TABLE IF NOT EXISTS feedback(id BIGSERIAL PRIMARY KEY, account INTEGER NOT NULL,"
    " first BYTEA NOT NULL, second BYTEA NOT NULL);";

// The column order here is the order in which read_account reads by index, 0 for id through 10 for
// bytes_down, so a change to one needs the same change to the other.
#define WF_ACCOUNT_COLUMNS                                                                   \
  "id, email, pwhash, ukey, last_seq, last_time, last_stamp, commit_owner, commit_since," \
  " bytes_up, bytes_down"
const char kAccountByEmail[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts WHERE email = $1";
const char kAccountById[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts WHERE id = $1";
// A constant of its own rather than a flag on kAccountById, because the statement cache is keyed
// on the text's address, so each variant is prepared under its own name.
const char kAccountByIdForUpdate[] =
    "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts WHERE id = $1 FOR UPDATE";
const char kAccountsById[] = "SELECT " WF_ACCOUNT_COLUMNS " FROM accounts ORDER BY id";
#undef WF_ACCOUNT_COLUMNS

// One connection and the names of the statements prepared on it, by their SQL text (each text
// is one constant of this file, so its address names it).
struct Connection {
  PGconn* c = nullptr;
  // Keyed by pointer, not by content: two equal texts at different addresses would be prepared
  // twice under two names.
  std::unordered_map<const char*, std::string> prepared;

  explicit Connection(PGconn* conn) : c(conn) {}
  ~Connection() { PQfinish(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The name of the statement of `sql` with n parameters, prepared on first use; nullptr when
  // the server refuses it.
  const char* statement(const char* sql, int n) {
    auto found = prepared.find(sql);
    if (found != prepared.end()) return found->second.c_str();
    // Names run wf0, wf1 and so on in order of first use; the map only grows between resets, so a
    // name is never reused within one session.
    std::string name = "wf" + std::to_string(prepared.size());
    PGresult* r = PQprepare(c, name.c_str(), sql, n, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    // A refused text is not stored, so the next call tries to prepare it again.
    if (!ok) return nullptr;
    return prepared.emplace(sql, std::move(name)).first->second.c_str();
  }
};

// Parameters of one statement: integers as text, byte strings in binary form.
class Params {
 public:
  Params() {
    values_.reserve(kMaxParams);
    binary_.reserve(kMaxParams);
  }
  // Sent as decimal text in format 0 and parsed by the server into the column's integer type; for
  // example -5 goes as "-5".
  Params& i64(int64_t v) {
    values_.push_back(std::to_string(v));
    binary_.push_back(0);
    return *this;
  }
  // Format 1: for text-format parameters libpq ignores the length and reads up to the first zero
  // byte, so bytea values go in binary, where embedded zeros survive.
  Params& bytes(const std::string& v) {
    values_.push_back(v);
    binary_.push_back(1);
    return *this;
  }
  // For TEXT columns such as pwhash, setting names and release object keys; being text format, the
  // value ends at its first zero byte.
  Params& text(const std::string& v) {
    values_.push_back(v);
    binary_.push_back(0);
    return *this;
  }
  // The pointers handed to libpq point into values_, so the Params must live until the call
  // returns; the usual chain Params().x(...).exec(...) keeps its temporary alive for the whole
  // expression.
  PGresult* exec(Connection& c, const char* sql) {
    int n = static_cast<int>(values_.size());
    const char* name = c.statement(sql, n);
    // A statement the server refused to prepare runs unprepared, to report the same error.
    if (!name) return PQexecParams(c.c, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    const char* p[kMaxParams];
    int len[kMaxParams];
    for (int i = 0; i < n; ++i) {
      p[i] = values_[i].data();
      len[i] = static_cast<int>(values_[i].size());
    }
    // The last argument asks for every result column in binary form, which Result::i64 and
    // Result::bytes expect.
    return PQexecPrepared(c.c, name, n, p, len, binary_.data(), 1);
  }
  // update_account binds the full ten.
  static constexpr int kMaxParams = 10;  // the most any statement of this file takes

 private:
  std::vector<std::string> values_;
  std::vector<int> binary_;
};

// A result in binary form; freed when it goes out of scope.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool command_ok() const { return PQresultStatus(r_) == PGRES_COMMAND_OK; }
  bool tuples_ok() const { return PQresultStatus(r_) == PGRES_TUPLES_OK; }
  PGresult* raw() const { return r_; }
  // SQLSTATE 23505 is PostgreSQL's unique_violation; insert_account and insert_commit turn it into
  // kStoreExists.
  bool unique_violation() const {
    const char* state = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
    return state && std::strcmp(state, "23505") == 0;
  }
  int rows() const { return PQntuples(r_); }
  // Binary integers arrive big-endian: 8 bytes for BIGINT and count(*), 4 for INTEGER and SERIAL
  // columns such as id, ukey and kind. For example, the 4 bytes 00 00 01 00 give 256. NULL and any
  // other width read as 0.
  int64_t i64(int row, int col) const {
    if (PQgetisnull(r_, row, col)) return 0;
    const char* p = PQgetvalue(r_, row, col);
    int n = PQgetlength(r_, row, col);
    if (n == 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return static_cast<int64_t>(be64toh(v));
    }
    if (n == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<int32_t>(ntohl(v));
    }
    return 0;
  }
  // NULL reads as an empty string, so an account with no commit yet gets an empty last_stamp.
  std::string bytes(int row, int col) const {
    if (PQgetisnull(r_, row, col)) return std::string();
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
  }

 private:
  PGresult* r_;
};

// Fills every field from one row of a query that selects WF_ACCOUNT_COLUMNS, by column position.
void read_account(const Result& r, int row, Account* a) {
  a->id = static_cast<int32_t>(r.i64(row, 0));
  a->email = r.bytes(row, 1);
  a->pwhash = r.bytes(row, 2);
  a->key = static_cast<int32_t>(r.i64(row, 3));
  a->last_seq = r.i64(row, 4);
  a->last_time = r.i64(row, 5);
  a->last_stamp = r.bytes(row, 6);
  a->commit_owner = r.i64(row, 7);
  a->commit_since = r.i64(row, 8);
  a->bytes_up = r.i64(row, 9);
  a->bytes_down = r.i64(row, 10);
}

class PgStore;

// Borrows one pooled Connection for its whole life. c_ refers to that connection and store_ takes
// it back in the destructor, so a PgTx must not outlive its PgStore.
class PgTx : public StoreTx {
 public:
  PgTx(PgStore* store, Connection* c, Access access);
  ~PgTx() override;
  bool opened() const { return open_; }

  int commit() override {
    if (!open_) return kStoreError;
    // A read transaction never sent BEGIN, so there is nothing to commit.
    if (read_only_) {
      open_ = false;
      return 0;
    }
    Result r(PQexec(c_.c, "COMMIT"));
    // Cleared even when COMMIT fails, so the destructor sends no ROLLBACK after it.
    open_ = false;
    return r.command_ok() ? 0 : kStoreError;
  }

  int insert_account(const std::string& email, const std::string& pwhash, int32_t key,
                     int32_t* id) override {
    // RETURNING hands back the SERIAL id in the same round trip.
    Result r(Params().bytes(email).text(pwhash).i64(key).exec(
        c_, "INSERT INTO accounts(email, pwhash, ukey) VALUES($1, $2, $3) RETURNING id"));
    // Checked before tuples_ok: a duplicate email fails the statement and would otherwise read as
    // kStoreError.
    if (r.unique_violation()) return kStoreExists;
    if (!r.tuples_ok() || r.rows() != 1) return kStoreError;
    *id = static_cast<int32_t>(r.i64(0, 0));
    return 0;
  }

  int account_by_email(const std::string& email, Account* out) override {
    return one_account(Params().bytes(email).exec(c_, kAccountByEmail), out);
  }

  int account_by_id(int32_t id, Account* out, bool for_update) override {
    // With for_update inside a writing transaction, the row stays locked until COMMIT or ROLLBACK,
    // so two processes serving the same account take turns on its commit fields.
    return one_account(Params().i64(id).exec(c_, for_update ? kAccountByIdForUpdate : kAccountById),
                       out);
  }

  // $1 is the id and serves only as the key. The result is 0 even when no row has that id, since
  // only the command status is checked.
  int update_account(const Account& a) override {
    Result r(Params()
                 .i64(a.id)
                 .text(a.pwhash)
                 .i64(a.key)
                 .i64(a.last_seq)
                 .i64(a.last_time)
                 .bytes(a.last_stamp)
                 .i64(a.commit_owner)
                 .i64(a.commit_since)
                 .i64(a.bytes_up)
                 .i64(a.bytes_down)
                 .exec(c_,
                       "UPDATE accounts SET pwhash = $2, ukey = $3, last_seq = $4, last_time = $5,"
                       " last_stamp = $6, commit_owner = $7, commit_since = $8, bytes_up = $9,"
                       " bytes_down = $10 WHERE id = $1"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int list_accounts(std::vector<Account>* out) override {
    // Appends to *out without clearing it first.
    Result r(Params().exec(c_, kAccountsById));
    if (!r.tuples_ok()) return kStoreError;
    for (int i = 0; i < r.rows(); ++i) {
      Account a;
      read_account(r, i, &a);
      out->push_back(std::move(a));
    }
    return 0;
  }

  int clear_commit_owners() override {
    // Runs as plain text through PQexec; with no parameters there is nothing to prepare.
    Result r(PQexec(c_.c, "UPDATE accounts SET commit_owner = 0 WHERE commit_owner <> 0"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int get_object(int32_t account, const std::string& key, Object* out) override {
    Result r(Params().i64(account).bytes(key).exec(
        c_, "SELECT kind, data FROM objects WHERE account = $1 AND okey = $2"));
    if (!r.tuples_ok()) return kStoreError;
    // An absent key gives 1, as the interface's lookups report.
    if (r.rows() == 0) return 1;
    // kind is stored as a 4-byte INTEGER and is narrowed back to the 16 bits the Object holds.
    out->kind = static_cast<uint16_t>(r.i64(0, 0));
    out->data = r.bytes(0, 1);
    return 0;
  }

  int put_object(int32_t account, const std::string& key, const Object& obj) override {
    // Upsert on the (account, okey) primary key: a second put of the same key replaces kind and
    // data in place.
    Result r(Params().i64(account).bytes(key).i64(obj.kind).bytes(obj.data).exec(
        c_,
        "INSERT INTO objects(account, okey, kind, data) VALUES($1, $2, $3, $4)"
        " ON CONFLICT (account, okey) DO UPDATE SET kind = EXCLUDED.kind, data = EXCLUDED.data"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int count_objects(int32_t account, int64_t* out) override {
    return count("SELECT count(*) FROM objects WHERE account = $1", account, out);
  }

  int insert_commit(int32_t account, const CommitRow& row) override {
    Result r(Params()
                 .i64(account)
                 .i64(row.seq)
                 .i64(row.time)
                 .bytes(row.stamp)
                 .bytes(row.records)
                 .exec(c_,
                       "INSERT INTO commits(account, seq, time, stamp, records) VALUES($1, $2, $3, "
                       "$4, $5)"));
    // A second commit with the same seq for the account hits the (account, seq) primary key.
    if (r.unique_violation()) return kStoreExists;
    return r.command_ok() ? 0 : kStoreError;
  }

  int commit_after(int32_t account, int64_t after, CommitRow* out) override {
    // Served by the commits_time index on (account, time). With times 10, 20 and 30 stored, after
    // = 20 returns the row at 30, and after = 30 returns 1.
    Result r(Params().i64(account).i64(after).exec(
        c_,
        "SELECT seq, time, stamp, records FROM commits WHERE account = $1 AND time > $2"
        " ORDER BY time LIMIT 1"));
    if (!r.tuples_ok()) return kStoreError;
    if (r.rows() == 0) return 1;
    out->seq = r.i64(0, 0);
    out->time = r.i64(0, 1);
    out->stamp = r.bytes(0, 2);
    out->records = r.bytes(0, 3);
    return 0;
  }

  int count_commits(int32_t account, int64_t* out) override {
    return count("SELECT count(*) FROM commits WHERE account = $1", account, out);
  }

  int get_setting(const std::string& name, std::string* value) override {
    Result r(Params().text(name).exec(c_, "SELECT value FROM settings WHERE name = $1"));
    if (!r.tuples_ok()) return kStoreError;
    if (r.rows() == 0) return 1;
    *value = r.bytes(0, 0);
    return 0;
  }

  int put_setting(const std::string& name, const std::string& value) override {
    Result r(Params().text(name).bytes(value).exec(
        c_,
        "INSERT INTO settings(name, value) VALUES($1, $2)"
        " ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int insert_release(const Release& rel) override {
    Result r(
        Params()
            .i64(rel.major)
            .i64(rel.minor)
            .i64(rel.patch)
            .text(rel.object_key)
            .i64(rel.size)
            .exec(
                c_,
                "INSERT INTO releases(major, minor, patch, object_key, size) VALUES($1, $2, $3, "
                "$4, $5)"
                " ON CONFLICT (major, minor, patch) DO UPDATE SET object_key = EXCLUDED.object_key,"
                " size = EXCLUDED.size"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int newest_release(Release* out) override {
    Result r(
        Params().exec(c_,
                      "SELECT major, minor, patch, object_key, size FROM releases"
                      " ORDER BY major::bigint * 1000000 + minor * 10000 + patch DESC LIMIT 1"));
    if (!r.tuples_ok()) return kStoreError;
    if (r.rows() == 0) return 1;
    out->major = static_cast<int>(r.i64(0, 0));
    out->minor = static_cast<int>(r.i64(0, 1));
    out->patch = static_cast<int>(r.i64(0, 2));
    out->object_key = r.bytes(0, 3);
    out->size = r.i64(0, 4);
    return 0;
  }

  int insert_feedback(int32_t account, const std::string& first,
                      const std::string& second) override {
    Result r(Params().i64(account).bytes(first).bytes(second).exec(
        c_, "INSERT INTO feedback(account, first, second) VALUES($1, $2, $3)"));
    return r.command_ok() ? 0 : kStoreError;
  }

  int schema_present(bool* out) override {
    // Looks only in the current schema, so tables under another schema of the same database do not
    // count.
    Result r(Params().exec(c_,
                           "SELECT count(*) FROM pg_catalog.pg_tables"
                           " WHERE tablename = 'accounts' AND schemaname = current_schema()"));
    if (!r.tuples_ok() || r.rows() != 1) return kStoreError;
    *out = r.i64(0, 0) > 0;
    return 0;
  }

  int list_releases(std::vector<Release>* out) override {
    // Same ordering key as newest_release, without the limit.
    Result r(Params().exec(c_,
                           "SELECT major, minor, patch, object_key, size FROM releases"
                           " ORDER BY major::bigint * 1000000 + minor * 10000 + patch DESC"));
    if (!r.tuples_ok()) return kStoreError;
    for (int i = 0; i < r.rows(); ++i) {
      Release rel;
      rel.major = static_cast<int>(r.i64(i, 0));
      rel.minor = static_cast<int>(r.i64(i, 1));
      rel.patch = static_cast<int>(r.i64(i, 2));
      rel.object_key = r.bytes(i, 3);
      rel.size = r.i64(i, 4);
      out->push_back(std::move(rel));
    }
    return 0;
  }

  int delete_release(int major, int minor, int patch) override {
    Result r(Params().i64(major).i64(minor).i64(patch).exec(
        c_, "DELETE FROM releases WHERE major = $1 AND minor = $2 AND patch = $3"));
    if (!r.command_ok()) return kStoreError;
    // PQcmdTuples gives the affected row count as text, such as "1"; 0 rows deleted means no
    // release of that version.
    return std::atoi(PQcmdTuples(r.raw())) > 0 ? 0 : 1;
  }

  int delete_account(int32_t id) override {
    // Dependent rows go first and the account row last. In a writing transaction, a failure
    // part-way is undone when the destructor rolls back.
    for (const char* sql :
         {"DELETE FROM objects WHERE account = $1", "DELETE FROM commits WHERE account = $1",
          "DELETE FROM feedback WHERE account = $1"}) {
      Result r(Params().i64(id).exec(c_, sql));
      if (!r.command_ok()) return kStoreError;
    }
    Result r(Params().i64(id).exec(c_, "DELETE FROM accounts WHERE id = $1"));
    if (!r.command_ok()) return kStoreError;
    return std::atoi(PQcmdTuples(r.raw())) > 0 ? 0 : 1;
  }

 private:
  // Takes ownership of raw, so the result is freed on every return path.
  int one_account(PGresult* raw, Account* out) {
    Result r(raw);
    if (!r.tuples_ok()) return kStoreError;
    if (r.rows() == 0) return 1;
    read_account(r, 0, out);
    return 0;
  }
  // For the count(*) statements of one account; count(*) is BIGINT and is read as 8 bytes.
  int count(const char* sql, int32_t account, int64_t* out) {
    Result r(Params().i64(account).exec(c_, sql));
    if (!r.tuples_ok() || r.rows() != 1) return kStoreError;
    *out = r.i64(0, 0);
    return 0;
  }

  PgStore* store_;
  Connection& c_;
  bool open_ = false;
  bool read_only_ = false;
};

class PgStore : public Store {
 public:
  PgStore(std::string conninfo, int pool) : conninfo_(std::move(conninfo)), pool_size_(pool) {}
  // Closes only idle connections. A connection still lent to a PgTx is given back to this store
  // when that transaction ends, so every PgTx must end first.
  ~PgStore() override {
    for (Connection* c : idle_) delete c;
  }

  // error may be null; take() passes null and reports only the failure.
  Connection* connect(std::string* error) {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      if (error) *error = PQerrorMessage(c);
      PQfinish(c);
      return nullptr;
    }
    // The schema's "already exists, skipping" notices are no news.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    return new Connection(c);
  }

  int create_schema() override {
    Connection* c = take();
    if (!c) return kStoreError;
    // One transaction, serialised between processes by the advisory lock.
    std::string sql = std::string("BEGIN;") + kSchema + "COMMIT;";
    Result r(PQexec(c->c, sql.c_str()));
    bool ok = r.command_ok();
    // After a failed statement the connection may still be inside the BEGIN; ROLLBACK ends it
    // before the connection goes back to the pool.
    if (!ok) {
      Result rollback(PQexec(c->c, "ROLLBACK"));
    }
    give(c);
    return ok ? 0 : kStoreError;
  }

  std::unique_ptr<StoreTx> begin(Access access) override {
    Connection* c = take();
    if (!c) return nullptr;
    auto tx = std::make_unique<PgTx>(this, c, access);
    // Dropping the unique_ptr runs PgTx's destructor, which returns the connection to the pool.
    if (!tx->opened()) return nullptr;
    return tx;
  }

  const char* name() const override { return "postgresql"; }

  // Hands out an idle connection if there is one, opens a new one while fewer than pool_size_
  // exist, or else waits for give(). open_ counts connections lent out plus idle ones.
  Connection* take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!idle_.empty()) {
        Connection* c = idle_.back();
        idle_.pop_back();
        lock.unlock();
        if (PQstatus(c->c) != CONNECTION_OK) {
          PQreset(c->c);  // a new session: the statements prepared before are gone
          c->prepared.clear();
        }
        if (PQstatus(c->c) == CONNECTION_OK) return c;
        // A connection still down after the reset is dropped, its slot is freed, and the loop
        // tries again.
        delete c;
        lock.lock();
        --open_;
        continue;
      }
      if (open_ < pool_size_) {
        // The slot is counted before the lock is released, so threads connecting at the same
        // moment never open more than pool_size_.
        ++open_;
        lock.unlock();
        Connection* c = connect(nullptr);
        if (c) return c;
        lock.lock();
        --open_;
        // A failed new connection frees its slot and fails this begin instead of waiting.
        return nullptr;
      }
      // Woken by give(); the loop checks again, since another taker may have got the connection
      // first.
      free_.wait(lock);
    }
  }

  // A connection opened outside the pool joins it.
  void adopt(Connection* c) {
    {
      std::lock_guard lock(mutex_);
      ++open_;
    }
    give(c);
  }

  void give(Connection* c) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(c);
    }
    // notify_one wakes at most one taker, which is enough for one returned connection.
    free_.notify_one();
  }

 private:
  std::string conninfo_;
  int pool_size_;
  // Connections that exist, whether lent or idle; take() never raises it above pool_size_.
  int open_ = 0;
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Connection*> idle_;
};

PgTx::PgTx(PgStore* store, Connection* c, Access access) : store_(store), c_(*c) {
  // Reads run statement by statement, each on its own snapshot (one round trip each, no
  // BEGIN and ROLLBACK around them). kWrite commits do not wait for the disk (a crash of the
  // database machine may lose the newest of them, never corrupt anything).
  if (access == Access::kRead) {
    open_ = true;
    read_only_ = true;
    return;
  }
  Result r(PQexec(
      c_.c, access == Access::kWrite ? "BEGIN; SET LOCAL synchronous_commit TO OFF" : "BEGIN"));
  // A multi-statement PQexec reports the last command, so this checks the SET for kWrite and the
  // BEGIN for kDurable.
  open_ = r.command_ok();
}

PgTx::~PgTx() {
  // Rolls back only a write transaction still open; commit() has already cleared open_ whether
  // COMMIT worked or not.
  if (open_ && !read_only_) Result r(PQexec(c_.c, "ROLLBACK"));
  store_->give(&c_);
}

}  // namespace

std::unique_ptr<Store> open_pg_store(const std::string& conninfo, int pool, std::string* error) {
  // A pool below 1 is raised to 1, so take() can always open at least one connection.
  auto store = std::make_unique<PgStore>(conninfo, pool < 1 ? 1 : pool);
  // Check the connection once so that a wrong connection string fails at start.
  Connection* c = store->connect(error);
  if (!c) return nullptr;
  // The checked connection becomes the pool's first idle one instead of being closed.
  store->adopt(c);
  return store;
}

}  // namespace wf::server
