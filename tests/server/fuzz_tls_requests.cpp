// Fuzz target of the TLS-wrapped request path: a server-side SSL object with the server's TLS
// rules over memory BIOs. The first byte picks the way in: odd, the bytes go raw into the
// server's side as a hostile peer's handshake would; even, an in-process client first
// completes a handshake and sends the bytes as its application data. Whatever the server's
// side decrypts goes to the second tier's request reader and handling, as on a connection.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/request.h"
#include "server/service.h"
#include "server/storage.h"
#include "server/tls_identity.h"

using namespace wf::server;

namespace {

Service& service() {
  static std::unique_ptr<Store> store = [] {
    std::string error;
    auto s = open_memory_store(&error);
    auto tx = s->begin(Access::kDurable);
    int32_t id = 0;
    tx->insert_account(std::string("fuzz@b.cn"), std::string("$argon2id$none"), 0x01020304, &id);
    tx->commit();
    return s;
  }();
  static Service svc(*store, [] {
    ServerConfig c;
    c.quiet = true;
    c.fast_password_hash = true;
    c.limits.picture_max = 1 << 20;
    return c;
  }());
  return svc;
}

SSL_CTX* server_context() {
  static SSL_CTX* ctx = [] {
    std::string cert, key, error;
    make_certificate(CertificateRequest{}, &cert, &key, &error);
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    apply_server_tls_rules(c);
    BIO* cb = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
    BIO* kb = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(c, x);
    SSL_CTX_use_PrivateKey(c, k);
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);
    return c;
  }();
  return ctx;
}

SSL_CTX* client_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  return ctx;
}

// One side of a connection in memory: reads from `in`, writes to `out` (both owned by ssl).
struct Side {
  explicit Side(SSL_CTX* ctx)
      : ssl(SSL_new(ctx)), in(BIO_new(BIO_s_mem())), out(BIO_new(BIO_s_mem())) {
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
  }
  ~Side() { SSL_free(ssl); }
  SSL* ssl;
  BIO* in;
  BIO* out;
};

// Moves what `from` wrote into `to`'s input.
void pump(Side& from, Side& to) {
  char buf[16384];
  int n;
  while ((n = BIO_read(from.out, buf, sizeof buf)) > 0) BIO_write(to.in, buf, n);
}

// What the server's side decrypts, fed to the request reader and handling.
void serve_plaintext(Side& server) {
  std::string plain;
  char buf[16384];
  for (;;) {
    const int n = SSL_read(server.ssl, buf, sizeof buf);
    if (n <= 0) break;
    plain.append(buf, static_cast<size_t>(n));
  }
  Lv2Session session(service(), "fuzz", "fuzz:1");
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  size_t at = 0;
  while (at < plain.size()) {
    Lv2Request r;
    size_t used = 0, need = 0;
    if (read_lv2_request(data + at, plain.size() - at, service().config().limits, &r, &used,
                         &need) != Parse::kComplete)
      break;
    at += used;
    Reply reply = session.gate(r).verdict == GateVerdict::kRefuse ? session.refusal(r)
                                                                  : session.handle(r, used);
    if (reply.close) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool raw = data[0] & 1;
  ++data;
  --size;
  Side server(server_context());
  SSL_set_accept_state(server.ssl);
  if (raw) {
    BIO_write(server.in, data, static_cast<int>(size));
    if (SSL_do_handshake(server.ssl) == 1) serve_plaintext(server);
  } else {
    Side client(client_context());
    SSL_set_connect_state(client.ssl);
    for (int round = 0; round < 8; ++round) {
      const int c = SSL_do_handshake(client.ssl);
      pump(client, server);
      const int s = SSL_do_handshake(server.ssl);
      pump(server, client);
      if (c == 1 && s == 1) break;
    }
    if (SSL_is_init_finished(server.ssl) && size > 0) {
      SSL_write(client.ssl, data, static_cast<int>(size));
      pump(client, server);
      serve_plaintext(server);
    }
  }
  ERR_clear_error();
  return 0;
}
