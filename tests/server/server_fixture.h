// Shared by the server's tests: a server on ephemeral loopback ports over either backend
// (SQLite in a temp folder, or a database of a throwaway PostgreSQL cluster that the test
// program starts once, in a temp folder, and stops at exit), a raw byte-level client for
// layouts and broken input, and builders of the requests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/net.h"
#include "server/service.h"
#include "server/storage.h"
#include "sync/wire.h"

namespace wf::server::test {

enum class Backend { kSqlite, kPostgres };
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);
// The backends this machine can run (PostgreSQL when its binaries are installed).
std::vector<Backend> backends();

// A folder under /tmp removed with its content at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// A fresh, empty store of the backend (a new SQLite file, or a new PostgreSQL database).
// *where (when given) receives the file path or the connection string.
std::unique_ptr<Store> fresh_store(Backend backend, TempDir& dir, std::string* where = nullptr);

// A server in this process on ephemeral loopback ports.
struct TestServer {
  explicit TestServer(Backend backend, ServerConfig config = quiet_config());
  // The same serving both tiers through TLS with the PEM certificate and key files.
  TestServer(Backend backend, ServerConfig config, const std::string& tls_cert,
             const std::string& tls_key);
  // A second server process's stand-in on the same PostgreSQL database as `first`.
  TestServer(const TestServer& first, ServerConfig config);
  ~TestServer();
  static ServerConfig quiet_config();
  // Stops the server, keeping the store (as after a crash of the program, minus the kill).
  void stop();
  TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Service> service;
  std::unique_ptr<Server> server;
  int lv1 = 0, lv2 = 0;
  std::string where;  // the SQLite file or the PostgreSQL connection string

 private:
  std::string tls_cert_, tls_key_;
  void serve(ServerConfig config);
};

// A blocking loopback TCP client speaking raw bytes.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Reads exactly n bytes (false when the server closes first or 5 s pass).
  bool recv(void* out, size_t n);
  std::string recv_string(size_t n);
  template <class T>
  T recv_as() {
    T v{};
    EXPECT_TRUE(recv(&v, sizeof v));
    return v;
  }
  // True when the server has closed the connection (waits up to timeout_ms for it).
  bool closed_by_server(int timeout_ms = 3000);
  void close();

 private:
  int fd_ = -1;
};

// Request builders.
template <class T>
std::string bytes_of(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string code(uint16_t c);
std::string head(uint16_t c, int32_t id, int32_t key, const wire::Stamp& stamp = {},
                 uint32_t length = 0);
std::string account_request(uint16_t c, const std::string& email, const std::string& password,
                            int32_t verification = 0);
std::string pair(uint16_t c, int32_t id, int32_t key);
std::string with_len(const std::string& body);  // i32 length, then the body
std::string compressed(const std::string& plain);
wire::Stamp object_stamp(uint16_t kind, int serial, int day = 3, int hour = 10);
wire::ChangeRecord change(uint8_t op, uint8_t cls, const wire::Stamp& stamp);

// An account made through the protocol: its id and key.
struct Credentials {
  int32_t id = 0, key = 0;
};
Credentials register_account(int lv2_port, const std::string& email, const std::string& password);

}  // namespace wf::server::test
