// The client side of TLS on OpenSSL (see tls_link.h): the handshake with its certificate
// checks, and the send and receive loops over a non-blocking socket, each wait bounded.
#include "platform/tls_link.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/io.h"

namespace wf::platform {

struct TlsLink::State {
  ~State() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::mutex lock;  // every call on ssl
};

namespace {

constexpr int kPinDigits = 64;
// The longest certificate chain the client takes from a server.
constexpr long kMaxCertificateList = 64 * 1024;

// Milliseconds of the monotonic clock (<chrono> holds text this folder's GBK literals cannot).
int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int ms_left(int64_t deadline) {
  const int64_t left = deadline - now_ms();
  return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
}

// Waits until the socket is ready for what OpenSSL asked for (`want` is SSL_ERROR_WANT_READ
// or _WRITE). false on the deadline or a socket error; a hang-up counts as ready (the next
// call sees it).
bool wait_socket(int fd, int want, int64_t deadline) {
  pollfd p{fd, static_cast<short>(want == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int left = ms_left(deadline);
    if (left == 0) return false;
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

std::string hex_of(const unsigned char* bytes, unsigned n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string fingerprint_of(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  return hex_of(md, n);
}

// The socket under the TLS: OpenSSL's own socket BIO writes without MSG_NOSIGNAL, and a peer
// that left would raise SIGPIPE in the program. This one sends and receives like
// platform::send_all and recv_exact do.
int socket_of(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r;
  do {
    r = ::send(socket_of(b), data, static_cast<size_t>(n), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int bio_read(BIO* b, char* into, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r;
  do {
    r = ::recv(socket_of(b), into, static_cast<size_t>(n), 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "wf socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

// The result of a handshake OpenSSL ended, from the certificate check it made.
int failed_handshake(SSL* ssl) {
  switch (SSL_get_verify_result(ssl)) {
    case X509_V_OK: return kTlsHandshakeFailed;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return kTlsExpired;
    default: return kTlsUntrusted;
  }
}

// The pinned check, made once the handshake is done: that certificate, and in its dates.
int check_pin(SSL* ssl, const std::string& pin) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) return kTlsUntrusted;
  int result = kTlsOk;
  if (fingerprint_of(cert) != pin)
    result = kTlsPinMismatch;
  else if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0 ||
           X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
    result = kTlsExpired;
  X509_free(cert);
  return result;
}

// The client context of one trust: made once and kept while the trust stays the same (making
// one costs more than a handshake: OpenSSL loads its providers and, for CAs, the store).
std::mutex g_context_lock;
SSL_CTX* g_context = nullptr;  // under the lock
std::string g_context_trust;   // the trust it was made for: CA file, '\n', pin

SSL_CTX* make_client_context(const TlsTrust& trust, int* result) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  *result = kTlsHandshakeFailed;
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_max_cert_list(ctx, kMaxCertificateList);
  if (trust.pin.empty()) {
    if (!trust.ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(ctx, trust.ca_file.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        *result = kTlsNoCaFile;
        return nullptr;
      }
    } else {
      SSL_CTX_set_default_verify_paths(ctx);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // the pin decides, after the handshake
  }
  *result = kTlsOk;
  return ctx;
}

// A reference to the context of `trust` (the caller frees it), or null with *result.
SSL_CTX* client_context(const TlsTrust& trust, int* result) {
  const std::string key = trust.ca_file + '\n' + trust.pin;
  std::lock_guard<std::mutex> hold(g_context_lock);
  if (!g_context || g_context_trust != key) {
    SSL_CTX* ctx = make_client_context(trust, result);
    if (!ctx) return nullptr;
    SSL_CTX_free(g_context);  // links made with it keep their own reference
    g_context = ctx;
    g_context_trust = key;
  }
  SSL_CTX_up_ref(g_context);
  *result = kTlsOk;
  return g_context;
}

}  // namespace

const char* tls_refusal_text(int result) {
  switch (result) {
    case kTlsUntrusted:
      return "服务器的证书无法验证（签发者不受信任、自签名或与服务器名称不符），已拒绝连接，"
             "没有发送任何账户信息";
    case kTlsExpired: return "服务器的证书已过期或尚未生效，已拒绝连接，没有发送任何账户信息";
    case kTlsPinMismatch:
      return "服务器的证书与 server.cfg 中固定的指纹（tls_pin）不符，已拒绝连接，"
             "没有发送任何账户信息";
    case kTlsNoCaFile: return "无法读取 server.cfg 中指定的证书文件（tls_ca），没有连接服务器";
    default:
      return "无法与服务器建立加密连接（TLS 握手失败，对方可能不是加密服务），"
             "没有发送任何账户信息";
  }
}

int normalize_tls_pin(std::string_view text, std::string* pin) {
  std::string out;
  for (char c : text) {
    if (c == ':') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    out += c;
  }
  if (out.size() != kPinDigits) return -1;
  *pin = out;
  return 0;
}

std::string certificate_fingerprint_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return {};
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string out = fingerprint_of(cert);
  X509_free(cert);
  return out;
}

TlsLink::TlsLink(int fd, int timeout_ms, std::unique_ptr<State> state)
    : fd_(fd), timeout_ms_(timeout_ms), state_(std::move(state)) {}

TlsLink::~TlsLink() = default;

int TlsLink::send_all(const void* data, size_t n, size_t piece) {
  const auto* p = static_cast<const uint8_t*>(data);
  piece = std::max<size_t>(1, std::min<size_t>(piece, INT32_MAX));
  int64_t deadline = now_ms() + timeout_ms_;
  size_t done = 0;
  while (done < n) {
    int want;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      ERR_clear_error();
      const int r = SSL_write(state_->ssl, p + done, static_cast<int>(std::min(piece, n - done)));
      if (r > 0) {
        done += static_cast<size_t>(r);
        deadline = now_ms() + timeout_ms_;
        continue;
      }
      want = SSL_get_error(state_->ssl, r);
    }
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) return kIoFailed;
    if (!wait_socket(fd_, want, deadline)) return kIoFailed;
  }
  return kIoOk;
}

int TlsLink::recv_exact(void* into, size_t n) {
  auto* p = static_cast<uint8_t*>(into);
  int64_t deadline = now_ms() + timeout_ms_;
  size_t done = 0;
  while (done < n) {
    int want;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      ERR_clear_error();
      const int r =
          SSL_read(state_->ssl, p + done, static_cast<int>(std::min<size_t>(n - done, INT32_MAX)));
      if (r > 0) {
        done += static_cast<size_t>(r);
        deadline = now_ms() + timeout_ms_;
        continue;
      }
      want = SSL_get_error(state_->ssl, r);
    }
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) return -1;
    // A sender may take the bytes this wait woke for (a TLS 1.3 message after the
    // handshake): wake at least every 100 ms and ask OpenSSL again.
    const int64_t wake = std::min(deadline, now_ms() + 100);
    if (!wait_socket(fd_, want, wake) && now_ms() >= deadline) return -1;
  }
  return 0;
}

int tls_connect(int fd, const char* host, const TlsTrust& trust, int timeout_ms,
                std::unique_ptr<TlsLink>* out) {
  auto state = std::make_unique<TlsLink::State>();
  ERR_clear_error();
  int made = kTlsOk;
  state->ctx = client_context(trust, &made);
  if (!state->ctx) return made;
  const bool pinned = !trust.pin.empty();
  state->ssl = SSL_new(state->ctx);
  BIO* bio = state->ssl ? BIO_new(socket_method()) : nullptr;
  if (!bio) return kTlsHandshakeFailed;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(state->ssl, bio, bio);
  SSL* ssl = state->ssl;
  if (host && *host && !pinned) {
    // The certificate must name the host: an address as an IP entry, a name as a DNS one.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) {
      SSL_set_tlsext_host_name(ssl, host);
      SSL_set1_host(ssl, host);
    }
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int want = SSL_get_error(ssl, r);
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) return failed_handshake(ssl);
    if (!wait_socket(fd, want, deadline)) return kTlsHandshakeFailed;
  }
  if (pinned) {
    const int checked = check_pin(ssl, trust.pin);
    if (checked != kTlsOk) return checked;  // freed without a word more on the socket
  }
  out->reset(new TlsLink(fd, timeout_ms, std::move(state)));
  return kTlsOk;
}

}  // namespace wf::platform
