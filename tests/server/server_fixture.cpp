// Server test fixture: backends, the throwaway PostgreSQL cluster, the raw client.
#include "tests/server/server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
#include <mutex>

#include "server/pg_cluster.h"
#include "store/compress.h"
#include "store/records.h"

namespace wf::server::test {
namespace {

// One cluster per test program: started on first use, stopped at exit.
PgCluster& cluster() {
  // The static local is built on the first call and destroyed at program exit. Only the PostgreSQL
  // branch of fresh_store calls it, so a run that uses SQLite alone never starts the cluster.
  static PgCluster c(/*durable=*/false);
  return c;
}

}  // namespace

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  // Any value other than kSqlite is named "Postgres"; gtest appends this name to each
  // parameterized test.
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

std::vector<Backend> backends() {
  // SQLite is always listed; PostgreSQL is added only when PgCluster::installed() finds its
  // programs.
  std::vector<Backend> out{Backend::kSqlite};
  if (PgCluster::installed()) out.push_back(Backend::kPostgres);
  return out;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/wfsrv.XXXXXX";
  // mkdtemp overwrites the XXXXXX in tmpl in place, so tmpl then holds the created folder. On
  // failure path stays empty, and the destructor removes nothing.
  path = mkdtemp(tmpl) ? tmpl : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path.empty()) fs::remove_all(path, ec);
}

std::unique_ptr<Store> fresh_store(Backend backend, TempDir& dir, std::string* where) {
  std::string error;
  std::unique_ptr<Store> store;
  if (backend == Backend::kSqlite) {
    store = open_sqlite_store(dir.path + "/server.db", &error);
    if (where) *where = dir.path + "/server.db";
  } else {
    PgCluster& pg = cluster();
    if (!pg.ok()) {
      // The failure is non-fatal, so callers must check for the nullptr returned here.
      ADD_FAILURE() << "the throwaway PostgreSQL cluster did not start";
      return nullptr;
    }
    std::string conninfo = pg.new_database();
    // Each call gets a new database of the shared cluster, opened with a pool of 4 connections.
    store = open_pg_store(conninfo, 4, &error);
    if (where) *where = conninfo;
  }
  EXPECT_TRUE(store) << error;
  if (store) {
    // A store whose schema creation fails is still returned; only the expectation records it.
    EXPECT_EQ(store->create_schema(), 0);
  }
  return store;
}

ServerConfig TestServer::quiet_config() {
  ServerConfig c;
  c.quiet = true;
  c.fast_password_hash = true;
  return c;
}

TestServer::TestServer(Backend backend, ServerConfig config) {
  store = fresh_store(backend, dir, &where);
  // Without a store no service or server is made, and lv1 and lv2 stay 0.
  if (!store) return;
  serve(config);
}

TestServer::TestServer(Backend backend, ServerConfig config, const std::string& tls_cert,
                       const std::string& tls_key)
    : tls_cert_(tls_cert), tls_key_(tls_key) {
  store = fresh_store(backend, dir, &where);
  if (!store) return;
  serve(config);
}

TestServer::TestServer(const TestServer& first, ServerConfig config) {
  std::string error;
  where = first.where;
  // first.where is opened as a PostgreSQL connection string, so both servers share one database.
  // This server's own dir stays unused, and with no TLS files it serves plain TCP.
  store = open_pg_store(where, 4, &error);
  EXPECT_TRUE(store) << error;
  if (!store) return;
  serve(config);
}

void TestServer::serve(ServerConfig config) {
  service = std::make_unique<Service>(*store, config);
  ListenConfig listen;
  listen.bind = "127.0.0.1";
  // Port 0 lets the kernel choose free ports; the real ones are read back after listen().
  listen.lv1_port = 0;
  listen.lv2_port = 0;
  listen.store_threads = 2;
  listen.tls_cert = tls_cert_;
  listen.tls_key = tls_key_;
  server = std::make_unique<Server>(*service, listen);
  std::string error;
  EXPECT_EQ(server->listen(&error), 0) << error;
  lv1 = server->lv1_port();
  lv2 = server->lv2_port();
  // start() follows listen(), so lv1 and lv2 are known before any client connects. A failed listen
  // is only recorded, and start() still runs.
  server->start();
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  // The server goes first because it was built on *service. store and dir are kept, so the data
  // can be inspected or served again.
  server.reset();
  service.reset();
}

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // After a failed connect the descriptor is closed and set to -1, so connected() reports false
  // and the option below is skipped.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
  int one = 1;
  // TCP_NODELAY sends small requests at once instead of holding them back to be combined.
  if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(const std::string& bytes) {
  size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program.
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool RawClient::recv(void* out, size_t n) {
  size_t at = 0;
  while (fd_ >= 0 && at < n) {
    pollfd p{fd_, POLLIN, 0};
    // The 5000 ms limit applies to each wait, not to the whole read.
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t got = ::recv(fd_, static_cast<char*>(out) + at, n - at, 0);
    // 0 means the server closed the connection before all n bytes arrived.
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return fd_ >= 0;
}

std::string RawClient::recv_string(size_t n) {
  std::string s(n, '\0');
  // A short read returns an empty string, the same result as asking for n = 0.
  if (!recv(s.data(), n)) return {};
  return s;
}

bool RawClient::closed_by_server(int timeout_ms) {
  if (fd_ < 0) return true;
  // Replies still on their way are read and dropped; the end of the stream answers.
  char scratch[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A wait with no data returns false: the connection is still open.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
    // 0 is end of stream and a negative value is an error such as a reset; both count as closed.
    if (got <= 0) return true;
  }
}

std::string code(uint16_t c) { return bytes_of(c); }

std::string head(uint16_t c, int32_t id, int32_t key, const wire::Stamp& stamp, uint32_t length) {
  wire::RequestHeader h{};
  h.length = length;
  h.user_id = id;
  h.user_key = key;
  h.stamp = stamp;
  return code(c) + bytes_of(h);
}

std::string account_request(uint16_t c, const std::string& email, const std::string& password,
                            int32_t verification) {
  wire::AccountBlock b{};
  b.result = wire::kAccRequest;
  b.user_id = -1;
  // At most size-1 bytes are copied, and the zero-initialized block keeps the terminator; a longer
  // email is cut short.
  std::strncpy(b.email, email.c_str(), sizeof b.email - 1);
  std::strncpy(b.password, password.c_str(), sizeof b.password - 1);
  b.verification = verification;
  return code(c) + bytes_of(b);
}

std::string pair(uint16_t c, int32_t id, int32_t key) {
  wire::UserPair p{id, key};
  return code(c) + bytes_of(p);
}

std::string with_len(const std::string& body) {
  return bytes_of(static_cast<int32_t>(body.size())) + body;
}

std::string compressed(const std::string& plain) {
  std::string out(store::compress_stream_bound(plain.size()), '\0');
  long n = store::compress_stream(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), out.size());
  // The buffer is sized to the compression bound, then shrunk to the n bytes written.
  out.resize(static_cast<size_t>(n));
  return out;
}

wire::Stamp object_stamp(uint16_t kind, int serial, int day, int hour) {
  wire::Stamp s{};
  s.kind = kind;
  // serial is cut to 16 bits: 70000 becomes 4464.
  s.serial = static_cast<uint16_t>(serial);
  s.year = 2026;
  s.month = 5;
  s.day = static_cast<uint8_t>(day);
  s.hour = static_cast<uint8_t>(hour);
  s.minute = 30;
  s.second = 15;
  return s;
}

wire::ChangeRecord change(uint8_t op, uint8_t cls, const wire::Stamp& stamp) {
  wire::ChangeRecord r{};
  r.op = op;
  r.cls = cls;
  r.stamp = stamp;
  return r;
}

Credentials register_account(int lv2_port, const std::string& email, const std::string& password) {
  RawClient c(lv2_port);
  EXPECT_TRUE(c.send(
      account_request(wire::cmd::acc_register, email, password, wire::kRegisterVerification)));
  // On a failed read recv_as returns a zeroed block, so the credentials are {0, 0}.
  auto reply = c.recv_as<wire::AccountBlock>();
  EXPECT_EQ(reply.result, wire::kAccOk);
  return Credentials{reply.user_id, reply.user_key};
}

}  // namespace wf::server::test
