// The server's certificate and key: made with OpenSSL (a P-256 key, an X.509 v3 certificate)
// and kept in the data folder, or read from the files the operator named.
#include "server/tls_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/io.h"
#include "platform/tls_link.h"

namespace wf::server {
namespace {

// The longest certificate chain OpenSSL takes in a handshake (clients send none).
constexpr long kMaxCertificateList = 16 * 1024;

// Copies everything written to a memory BIO into a string; a BIO that holds nothing, or reports a
// negative length, gives an empty string.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Builds one v3 extension from its OpenSSL configuration text, such as "critical,CA:FALSE", in a
// context where issuer is the signer and cert the subject, so values like "hash" and
// "keyid:always" can read their keys. The extension goes at the end of the list, and the local
// copy is freed because X509_add_ext keeps its own.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Reads the whole file in binary; false only when it cannot be opened, and an empty file gives
// true with empty text.
bool read_text(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// Writes a new file with the given mode, complete before it takes its name.
bool write_new_file(const std::string& path, const std::string& text, mode_t mode) {
  // The content goes to path + ".new", is flushed to disk with fsync, and only then renamed over
  // path, so the name never points at a partial file. The mode applies only when the side file is
  // created, and the process umask still narrows it.
  const std::string side = path + ".new";
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok =
      platform::write_all(fd, text.data(), text.size()) == platform::kIoOk && ::fsync(fd) == 0;
  ::close(fd);
  // The rename happens only when the write and the fsync both succeeded; on failure the ".new"
  // file is left behind.
  return ok && std::rename(side.c_str(), path.c_str()) == 0;
}

}  // namespace

// Each failing step breaks out of the do-while(false) to the one cleanup at the end, and result
// stays -1 until both PEM texts are filled. The OpenSSL free calls accept null, so cleanup runs
// whatever was created.
int make_certificate(const CertificateRequest& request, std::string* cert_pem, std::string* key_pem,
                     std::string* error) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  EVP_PKEY* issuer_key = nullptr;
  X509* issuer = nullptr;
  int result = -1;
  do {
    if (!key || !cert) break;
    // An issuer is used only when its certificate text is non-empty, and then its key must parse
    // as well.
    if (!request.issuer_cert_pem.empty()) {
      BIO* c = BIO_new_mem_buf(request.issuer_cert_pem.data(),
                               static_cast<int>(request.issuer_cert_pem.size()));
      BIO* k = BIO_new_mem_buf(request.issuer_key_pem.data(),
                               static_cast<int>(request.issuer_key_pem.size()));
      issuer = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
      issuer_key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
      BIO_free(c);
      BIO_free(k);
      if (!issuer || !issuer_key) break;
    }
    // Sixteen random bytes with the top bit cleared keep the serial positive and its DER encoding
    // at 16 bytes, with no leading zero byte added.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(cert, 2);
    // Days become seconds from now: the default from_days of -1 gives -86400, so the certificate
    // is already valid a day back, and to_days 3650 gives 315,360,000.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(request.from_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(request.to_days) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(request.name.c_str()), -1, -1,
                               0);
    // Without an issuer the certificate signs itself, so its own subject name also becomes its
    // issuer name.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (!add_extension(cert, signer, NID_basic_constraints,
                       request.ca ? "critical,CA:TRUE" : "critical,CA:FALSE"))
      break;
    // The subject key identifier is present on every certificate made here, so a CA made by this
    // function can later act as an issuer for "keyid:always".
    if (!add_extension(cert, signer, NID_subject_key_identifier, "hash")) break;
    if (issuer && !add_extension(cert, signer, NID_authority_key_identifier, "keyid:always")) break;
    if (request.ca) {
      if (!add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign")) break;
    } else {
      // A leaf certificate always gets these two alternative names and serverAuth, whatever CN was
      // requested.
      if (!add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
          !add_extension(cert, signer, NID_ext_key_usage, "serverAuth"))
        break;
    }
    // Signed with SHA-256 using the issuer's key when one was given, otherwise with the new key.
    if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) <= 0) break;
    BIO* c = BIO_new(BIO_s_mem());
    BIO* k = BIO_new(BIO_s_mem());
    // The private key is written without a passphrase.
    if (PEM_write_bio_X509(c, cert) == 1 &&
        PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      *cert_pem = bio_text(c);
      *key_pem = bio_text(k);
      result = 0;
    }
    BIO_free(c);
    BIO_free(k);
  } while (false);
  // Every failure gives the same message.
  if (result != 0) *error = "cannot make a TLS certificate";
  EVP_PKEY_free(key);
  EVP_PKEY_free(issuer_key);
  X509_free(cert);
  X509_free(issuer);
  return result;
}

// The two paths are filled before any check, so the caller has them even when -1 is returned. Two
// existing files are accepted without being read. If only one exists, both are made again and the
// existing one is replaced.
int data_folder_identity(const std::string& data_dir, std::string* cert_file, std::string* key_file,
                         std::string* error) {
  const std::filesystem::path dir(data_dir);
  *cert_file = (dir / kTlsCertFile).string();
  *key_file = (dir / kTlsKeyFile).string();
  if (std::filesystem::exists(*cert_file) && std::filesystem::exists(*key_file)) return 0;
  std::string cert, key;
  // The default request gives a self-signed leaf certificate, valid from one day ago for
  // kSelfSignedDays days.
  if (make_certificate(CertificateRequest{}, &cert, &key, error) != 0) return -1;
  // The key first: a certificate on disk always has its key.
  if (!write_new_file(*key_file, key, 0600) || !write_new_file(*cert_file, cert, 0644)) {
    *error = "cannot write the TLS certificate and key into " + data_dir;
    return -1;
  }
  return 0;
}

void apply_server_tls_rules(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  // SSL_OP_NO_TICKET covers TLS 1.2 tickets, and a ticket count of 0 also stops the server from
  // sending TLS 1.3 session tickets.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // The limit is in bytes: 16 KiB.
  SSL_CTX_set_max_cert_list(ctx, kMaxCertificateList);
  // On a server, SSL_VERIFY_NONE means no certificate is requested from the client.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
}

// An unreadable file gives an empty string; otherwise the file's text is passed unchanged to the
// platform fingerprint function.
std::string certificate_file_fingerprint(const std::string& cert_file) {
  std::string pem;
  if (!read_text(cert_file, &pem)) return {};
  return platform::certificate_fingerprint_pem(pem);
}

}  // namespace wf::server
