// Sync through TLS: two machines against the real server on loopback, pinned to its
// certificate, with relays that capture the loopback traffic of both tiers; the same journey
// in plain TCP shows that the capture would hold the secrets. Then the refusals, each with the
// message the sign-in screen shows and a stranger that decrypts whatever reaches it: a wrong
// pin, an expired certificate, a self-signed one nobody pinned, a plain client against a TLS
// server and the reverse, a server that leaves or stalls in the middle of the handshake, and
// a second tier that is not the pinned server.
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "machines.h"
#include "platform/tls_link.h"
#include "server/tls_identity.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "sync/run.h"
#include "sync/service_address.h"

namespace wf::signin::testing {
namespace {

constexpr char kEmail[] = "tls-owner@example.com";
constexpr char kPassword[] = "hush-7291-quiet";
constexpr char kNote[] = "meet at the old mill on thursday";
constexpr char kEdit[] = "the mill is closed, meet at the bridge";

struct Identity {
  std::string cert_pem, key_pem;
  std::string cert_file, key_file;
  std::string pin;
};

Identity make_identity(const std::string& dir, const std::string& name,
                       const server::CertificateRequest& request = {}) {
  Identity id;
  std::string error;
  EXPECT_EQ(0, server::make_certificate(request, &id.cert_pem, &id.key_pem, &error)) << error;
  id.cert_file = dir + "/" + name + "-cert.pem";
  id.key_file = dir + "/" + name + "-key.pem";
  std::ofstream(id.cert_file) << id.cert_pem;
  std::ofstream(id.key_file) << id.key_pem;
  id.pin = platform::certificate_fingerprint_pem(id.cert_pem);
  return id;
}

void point_client(int lv1, int lv2, bool tls, const std::string& pin = "",
                  const std::string& ca = "") {
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = lv1;
  a.lv2_port = lv2;
  a.tls = tls;
  a.tls_pin = pin;
  a.tls_ca = ca;
  sync::set_service_address(a);
}

int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
  EXPECT_EQ(0, ::listen(fd, 8));
  EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len));
  *port = ntohs(at.sin_port);
  return fd;
}

// A peer on loopback that is not the service: a TLS server with a certificate of its own that
// keeps every byte it decrypts, or one that reads the client's first handshake bytes and then
// closes or goes silent.
class Stranger {
 public:
  enum Kind { kTls, kCloseMidHandshake, kStallMidHandshake };
  explicit Stranger(Kind kind, Identity id = {}) : kind_(kind), id_(std::move(id)) {
    listener_ = listen_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Stranger() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::string decrypted() {
    std::lock_guard<std::mutex> hold(lock_);
    return decrypted_;
  }

 private:
  void serve() {
    // The clients under test leave in the middle: their peer's writes must not end the test
    // program (the signal stays pending for this thread, never delivered).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval limit{2, 0};  // a safety net: the clients under test leave first
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (kind_ == kTls) {
        serve_tls(client);
      } else {
        char buf[4096];
        (void)::read(client, buf, sizeof buf);
        while (kind_ == kStallMidHandshake && !stop_) {
          pollfd c{client, POLLIN, 0};
          if (::poll(&c, 1, 5) == 1 && ::read(client, buf, sizeof buf) <= 0) break;
        }
      }
      ::close(client);
    }
  }
  void serve_tls(int client) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* c = BIO_new_mem_buf(id_.cert_pem.data(), static_cast<int>(id_.cert_pem.size()));
    BIO* k = BIO_new_mem_buf(id_.key_pem.data(), static_cast<int>(id_.key_pem.size()));
    X509* cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        decrypted_.append(buf, static_cast<size_t>(n));
      }
    }
    SSL_free(ssl);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(c);
    BIO_free(k);
    SSL_CTX_free(ctx);
  }

  Kind kind_;
  Identity id_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string decrypted_;
};

class TlsMachines : public TwoMachines {
 protected:
  void SetUp() override {
    TwoMachines::SetUp();
    server_id_ = make_identity(base_, "server");
    serve(server_id_);
  }
  // The loopback server with TLS on this identity, the client pinned to it.
  void serve(const Identity& id) {
    server_ = std::make_unique<LoopbackServer>(id.cert_file, id.key_file);
    point_client(server_->lv1_port(), server_->lv2_port(), true, id.pin);
  }
  Identity server_id_;
};

// The journey of two machines, through relays that capture both tiers: A registers, signs in
// and uploads a post; B signs in, finds it and changes it; A's sync brings the change.
std::string capture_two_machine_journey(Machine& a, Machine& b, const LoopbackServer& server,
                                        bool tls, const std::string& pin,
                                        const std::function<void(Machine&)>& switch_to,
                                        const std::function<std::string()>& sync_here) {
  CuttingRelay lv1(server.lv1_port()), lv2(server.lv2_port());
  point_client(lv1.port(), lv2.port(), tls, pin);
  switch_to(a);
  MessageLine msg;
  int selected = -1;
  bool new_code = false;
  EXPECT_EQ(kOpened, register_account(kEmail, "123456", 123456, kPassword, kPassword, &selected,
                                      &new_code, &msg))
      << msg.get();
  EXPECT_EQ(kOpened, sign_in(kEmail, kPassword, &selected, &msg)) << msg.get();
  add_post(0, 0, "plans", kNote);
  EXPECT_EQ(sync::kMsgUpDone, sync_here());
  switch_to(b);
  EXPECT_EQ(kOpened, sign_in(kEmail, kPassword, &selected, &msg)) << msg.get();
  EXPECT_EQ(kNote, text_of(0, 0, 0));
  set_post_text(0, 0, 0, kEdit);
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  switch_to(a);
  EXPECT_EQ(kOpened, sign_in(kEmail, kPassword, &selected, &msg)) << msg.get();
  sync_here();
  EXPECT_EQ(kEdit, text_of(0, 0, 0));
  EXPECT_FALSE(lv1.captured().empty());
  EXPECT_FALSE(lv2.captured().empty());
  return lv1.captured() + lv2.captured();
}

TEST_F(TlsMachines, TwoMachinesSyncThroughTlsAndTheCaptureHoldsNoSecret) {
  auto to = [this](Machine& m) { switch_to(m); };
  auto sync = [this] { return sync_here(); };
  const std::string wire =
      capture_two_machine_journey(a_, b_, *server_, true, server_id_.pin, to, sync);
  for (const char* secret : {kPassword, kEmail, kNote, kEdit})
    EXPECT_EQ(std::string::npos, wire.find(secret)) << secret;
}

// The control: the same journey in plain TCP puts the password and the e-mail on the wire,
// so the capture above would have caught them.
TEST_F(TwoMachines, PlainTcpCaptureShowsWhatTlsHides) {
  auto to = [this](Machine& m) { switch_to(m); };
  auto sync = [this] { return sync_here(); };
  const std::string wire = capture_two_machine_journey(a_, b_, *server_, false, "", to, sync);
  EXPECT_NE(std::string::npos, wire.find(kPassword));
  EXPECT_NE(std::string::npos, wire.find(kEmail));
}

TEST_F(TlsMachines, ACertificateThatTheCaFileIssuedIsTrusted) {
  server::CertificateRequest ca_request;
  ca_request.name = "Test CA";
  ca_request.ca = true;
  const Identity ca = make_identity(base_, "ca", ca_request);
  server::CertificateRequest leaf;
  leaf.issuer_cert_pem = ca.cert_pem;
  leaf.issuer_key_pem = ca.key_pem;
  const Identity issued = make_identity(base_, "issued", leaf);
  server_ = std::make_unique<LoopbackServer>(issued.cert_file, issued.key_file);
  point_client(server_->lv1_port(), server_->lv2_port(), true, "", ca.cert_file);
  switch_to(a_);
  register_here(kEmail, kPassword);
  EXPECT_EQ(kMsgCloudEmpty, sign_in_here(kEmail, kPassword));
}

TEST_F(TlsMachines, RefusalsSayWhyAndNoAccountByteLeaves) {
  server::CertificateRequest ca_request;
  ca_request.name = "Test CA";
  ca_request.ca = true;
  const Identity ca = make_identity(base_, "ca", ca_request);
  server::CertificateRequest old;
  old.issuer_cert_pem = ca.cert_pem;
  old.issuer_key_pem = ca.key_pem;
  old.from_days = -400;
  old.to_days = -30;
  const Identity expired = make_identity(base_, "expired", old);
  const Identity self_signed = make_identity(base_, "self");
  LoopbackServer plain_server;

  struct Case {
    const char* what;
    std::function<std::unique_ptr<Stranger>()> stranger;
    bool lv1_is_stranger;  // else lv1 is the pinned TLS server and only lv2 the stranger
    bool client_tls;
    std::string pin, ca;
    int receive_ms;
    const char* message;
  };
  const Case cases[] = {
      {"wrong pin", [&] { return std::make_unique<Stranger>(Stranger::kTls, self_signed); }, true,
       true, server_id_.pin, "", 10000, platform::tls_refusal_text(platform::kTlsPinMismatch)},
      {"expired", [&] { return std::make_unique<Stranger>(Stranger::kTls, expired); }, true, true,
       "", ca.cert_file, 10000, platform::tls_refusal_text(platform::kTlsExpired)},
      {"self-signed, not pinned",
       [&] { return std::make_unique<Stranger>(Stranger::kTls, self_signed); }, true, true, "", "",
       10000, platform::tls_refusal_text(platform::kTlsUntrusted)},
      {"self-signed, not from the CA file",
       [&] { return std::make_unique<Stranger>(Stranger::kTls, self_signed); }, true, true, "",
       ca.cert_file, 10000, platform::tls_refusal_text(platform::kTlsUntrusted)},
      {"left mid-handshake",
       [&] { return std::make_unique<Stranger>(Stranger::kCloseMidHandshake); }, true, true,
       server_id_.pin, "", 10000, platform::tls_refusal_text(platform::kTlsHandshakeFailed)},
      {"stalled mid-handshake",
       [&] { return std::make_unique<Stranger>(Stranger::kStallMidHandshake); }, true, true,
       server_id_.pin, "", 300, platform::tls_refusal_text(platform::kTlsHandshakeFailed)},
      {"second tier not the pinned server",
       [&] { return std::make_unique<Stranger>(Stranger::kTls, self_signed); }, false, true,
       server_id_.pin, "", 10000, platform::tls_refusal_text(platform::kTlsPinMismatch)},
      {"plain client, TLS server",
       [&] { return std::make_unique<Stranger>(Stranger::kTls, server_id_); }, true, false, "", "",
       10000, kMsgNoNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Stranger> stranger = c.stranger();
    CuttingRelay lv1(c.lv1_is_stranger ? stranger->port() : server_->lv1_port());
    CuttingRelay lv2(stranger->port());
    point_client(lv1.port(), lv2.port(), c.client_tls, c.pin, c.ca);
    sync::SyncTiming t = sync::sync_timing();
    const int usual = t.receive_ms;
    t.receive_ms = c.receive_ms;
    sync::set_sync_timing(t);
    switch_to(a_);
    EXPECT_EQ(c.message, sign_in_here(kEmail, kPassword, kRefused));
    t.receive_ms = usual;
    sync::set_sync_timing(t);
    EXPECT_EQ("", stranger->decrypted());
    const std::string wire = lv1.captured() + lv2.captured();
    EXPECT_EQ(std::string::npos, wire.find(kPassword));
    if (c.client_tls) {
      EXPECT_EQ(std::string::npos, wire.find(kEmail));
    }
  }

  // A TLS client against a plain server: the server takes the handshake for a broken request.
  CuttingRelay lv1(plain_server.lv1_port());
  point_client(lv1.port(), plain_server.lv2_port(), true, server_id_.pin);
  switch_to(a_);
  EXPECT_EQ(platform::tls_refusal_text(platform::kTlsHandshakeFailed),
            sign_in_here(kEmail, kPassword, kRefused));
  EXPECT_EQ(std::string::npos, lv1.captured().find(kPassword));
  EXPECT_EQ(std::string::npos, lv1.captured().find(kEmail));
}

}  // namespace
}  // namespace wf::signin::testing
