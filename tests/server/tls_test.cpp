// The server's TLS against hostile peers: sockets that never start or never finish the
// handshake, garbage instead of a handshake, a handshake message that claims to be huge, and a
// client that asks to renegotiate. Each costs the server a bounded time (the sign-in time
// limit) and buffer, and a real client signs up through TLS while they hang on.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/tls_link.h"
#include "server/tls_identity.h"
#include "sync/client.h"
#include "sync/service_address.h"
#include "tests/server/server_fixture.h"
#include "tests/support/wait_until.h"

namespace wf::server::test {
namespace {

using test_support::wait_until;

// The request buffer a channel that has not signed in keeps (server/net.cpp).
constexpr int64_t kUnsignedBuffer = 4096;

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// The ClientHello an OpenSSL client opens with, as bytes.
std::string client_hello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  EXPECT_NE(1, SSL_connect(ssl));
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// True when the server closes the socket (EOF or reset) within the read time limit.
bool closed_by_server(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // the time limit
  }
}

class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cert, key, error;
    ASSERT_EQ(0, make_certificate(CertificateRequest{}, &cert, &key, &error)) << error;
    cert_file_ = files_.path + "/cert.pem";
    key_file_ = files_.path + "/key.pem";
    std::ofstream(cert_file_) << cert;
    std::ofstream(key_file_) << key;
    pin_ = platform::certificate_fingerprint_pem(cert);
    ServerConfig config = TestServer::quiet_config();
    config.signin_timeout_s = 2;
    srv_ = std::make_unique<TestServer>(Backend::kSqlite, config, cert_file_, key_file_);
    sync::ServiceAddress a{};
    std::strcpy(a.host, "127.0.0.1");
    a.lv1_port = srv_->lv1;
    a.lv2_port = srv_->lv2;
    a.tls = true;
    a.tls_pin = pin_;
    sync::set_service_address(a);
  }
  TempDir files_;
  std::string cert_file_, key_file_, pin_;
  std::unique_ptr<TestServer> srv_;
};

TEST_F(TlsServer, HostilePeersCostBoundedTimeAndBufferAndNeverBlockOthers) {
  const std::string hello = client_hello();
  ASSERT_GT(hello.size(), 100u);
  std::vector<int> hostile;
  for (int i = 0; i < 10; ++i) hostile.push_back(connect_loopback(srv_->lv2));  // silent
  for (int i = 0; i < 10; ++i) {  // half a ClientHello, never the rest
    const int fd = connect_loopback(i % 2 ? srv_->lv2 : srv_->lv1);
    ASSERT_EQ(static_cast<ssize_t>(hello.size() / 2),
              ::send(fd, hello.data(), hello.size() / 2, MSG_NOSIGNAL));
    hostile.push_back(fd);
  }
  const int hostile_count = static_cast<int>(hostile.size());
  ASSERT_TRUE(wait_until([&] { return srv_->server->connections() == hostile_count; }));

  // A real client signs up through TLS while they hang on.
  sync::Channel ch;
  ASSERT_EQ(0, sync::lv2_connect_to(ch, "127.0.0.1", srv_->lv2));
  wire::AccountBlock b{};
  b.user_id = -1;
  std::strcpy(b.email, "calm@example.com");
  std::strcpy(b.password, "patience");
  b.verification = wire::kRegisterVerification;
  ASSERT_EQ(0, sync::acc_register(ch, &b));
  EXPECT_EQ(wire::kAccOk, b.result);
  sync::lv2_close(ch);
  EXPECT_GE(srv_->server->load().unsigned_connections, hostile_count);

  // Garbage instead of a handshake, and a ClientHello that claims 16 MiB: the server closes
  // them (a send fails with a reset or a broken pipe, not the time limit of a server that
  // merely stopped reading) long before this side has sent 64 MiB.
  std::string huge = hello.substr(0, 5);
  huge[3] = 0x40;  // a full record ...
  huge[4] = 0x00;
  huge += std::string("\x01\xff\xff\xff", 4);  // ... of a ClientHello of 16 MiB
  const std::string filler(1 << 20, '\x17');
  for (const std::string& opening : {std::string(64, '\x5a'), huge}) {
    const int fd = connect_loopback(srv_->lv2);
    ASSERT_EQ(static_cast<ssize_t>(opening.size()),
              ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL));
    size_t sent = 0;
    int error = 0;
    while (sent < (64u << 20)) {
      const ssize_t n = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        error = errno;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << sent << " bytes, errno " << error;
    ::close(fd);
  }

  // Every hostile socket is closed by the server at the sign-in time limit.
  for (int fd : hostile) {
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
  EXPECT_TRUE(wait_until([&] { return srv_->server->connections() == 0; }));
  const Server::Load load = srv_->server->load();
  EXPECT_GE(load.tls_failures, hostile_count + 2);
  EXPECT_LE(load.unsigned_buffer_peak, kUnsignedBuffer);
}

TEST_F(TlsServer, RenegotiationIsRefusedAndTheVersionIsAtLeast12) {
  // A client that would renegotiate (TLS 1.2, where renegotiation exists).
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL* ssl = SSL_new(ctx);
  const int fd = connect_loopback(srv_->lv2);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(1, SSL_connect(ssl));
  EXPECT_EQ(TLS1_2_VERSION, SSL_version(ssl));
  ASSERT_EQ(1, SSL_renegotiate(ssl));
  EXPECT_NE(1, SSL_do_handshake(ssl));
  EXPECT_EQ(1, SSL_renegotiate_pending(ssl));  // asked for, never completed
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);

  // A client that offers only TLS 1.1 finds no common version.
  ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_security_level(ctx, 0);
  ssl = SSL_new(ctx);
  const int old = connect_loopback(srv_->lv2);
  SSL_set_fd(ssl, old);
  EXPECT_NE(1, SSL_connect(ssl));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(old);
  ERR_clear_error();
}

}  // namespace
}  // namespace wf::server::test
