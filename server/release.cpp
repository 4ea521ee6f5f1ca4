// Publishing a signed release image.
#include "server/release.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "oss/storage_config.h"
#include "platform/files.h"
#include "server/admin.h"
#include "store/compress.h"

namespace wf::release {

int make_key_pair(std::vector<uint8_t>* public_key, std::vector<uint8_t>* secret_key) {
  // sodium_init returns a negative value only on failure; calling it again after a success is
  // harmless, so each entry point here calls it.
  if (sodium_init() < 0) return -1;
  public_key->resize(crypto_sign_PUBLICKEYBYTES);
  secret_key->resize(crypto_sign_SECRETKEYBYTES);
  return crypto_sign_keypair(public_key->data(), secret_key->data()) == 0 ? 0 : -1;
}

int make_image(const std::vector<uint8_t>& program, const std::vector<uint8_t>& secret_key,
               std::vector<uint8_t>* image, std::vector<uint8_t>* signature) {
  // The key length is checked first because crypto_sign_detached reads exactly
  // crypto_sign_SECRETKEYBYTES bytes from it.
  if (sodium_init() < 0 || secret_key.size() != crypto_sign_SECRETKEYBYTES) return -1;
  // The buffer is sized to the compressor's worst case for this input, then cut down to the n
  // bytes actually produced, so the signature covers exactly the stored image.
  image->resize(store::compress_stream_bound(program.size()));
  const long n =
      store::compress_stream(program.data(), program.size(), image->data(), image->size());
  if (n < 0) return -1;
  image->resize(static_cast<size_t>(n));
  signature->resize(crypto_sign_BYTES);
  // The signature covers the compressed image bytes, the same bytes written to the .BIN file, not
  // the program file itself; libsodium returns 0 or -1.
  return crypto_sign_detached(signature->data(), nullptr, image->data(), image->size(),
                              secret_key.data());
}

// An empty or unreadable program file is refused before any folder is made, so no empty image is
// ever published.
int publish(const std::string& program_path, const std::vector<uint8_t>& secret_key,
            const std::string& objects, const std::string& bucket, uint32_t major, uint32_t minor,
            uint32_t patch, std::string* key, size_t* size) {
  std::ifstream in(program_path, std::ios::binary);
  if (!in) return -1;
  std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::vector<uint8_t> image, signature;
  if (program.empty() || make_image(program, secret_key, &image, &signature) != 0) return -1;
  const std::string folder = objects + "/" + bucket + "/" + std::to_string(major);
  // Each folder level is made in turn; an existing folder is the usual case, so mkdir's result is
  // not checked and a real problem surfaces as a failed write below.
  mkdir(objects.c_str(), 0755);
  mkdir((objects + "/" + bucket).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  // Example: objects "obj", bucket "b", version 1.2.30 gives obj/b/1/2.30.BIN, with the signature
  // in obj/b/1/2.30.BIN.sig.
  const std::string name =
      folder + "/" + std::to_string(minor) + "." + std::to_string(patch) + ".BIN";
  if (platform::write_file_atomic(name, image.data(), image.size()) != 0 ||
      platform::write_file_atomic(name + ".sig", signature.data(), signature.size()) != 0)
    return -1;
  // The key is the path below the bucket folder, so it is the same for every bucket: "1/2.30.BIN"
  // in the example above.
  if (key != nullptr)
    *key =
        std::to_string(major) + "/" + std::to_string(minor) + "." + std::to_string(patch) + ".BIN";
  if (size != nullptr) *size = image.size();
  return 0;
}

namespace {

std::vector<uint8_t> read_secret_key(const std::string& file) {
  // Only the first whitespace-separated word is read, so the newline that keygen writes does no
  // harm; a missing file yields an empty key, which the caller's size check refuses.
  std::ifstream in(file);
  std::string hex;
  in >> hex;
  return from_hex(hex);
}

}  // namespace

int cmd_release_keygen(server::Store&, const std::vector<std::string>& a, const server::AdminEnv&,
                       FILE* out) {
  std::vector<uint8_t> pk, sk;
  if (make_key_pair(&pk, &sk) != 0) return 1;
  // A secret key is never overwritten: the releases it signed would lose their key. The
  // file is created readable by its owner only, before any byte is in it.
  const int fd = open(a[0].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      fprintf(out,
              "%s exists; a secret key is never overwritten (remove it yourself, or pick another "
              "name)\n",
              a[0].c_str());
    else
      fprintf(out, "cannot create %s: %s\n", a[0].c_str(), strerror(errno));
    return 1;
  }
  const std::string text = to_hex(sk) + "\n";
  // fsync runs only after a complete write, and the key counts as written only when both succeed.
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  if (close(fd) != 0 || !written) {
    fprintf(out, "cannot write %s\n", a[0].c_str());
    // A partly written or unsynced key file is removed, so a later keygen with the same name is
    // not refused by O_EXCL.
    unlink(a[0].c_str());
    return 1;
  }
  // Only the public key is printed; the secret key exists only in the file.
  fprintf(out,
          "secret key written to %s (keep it; it never goes into the program folder)\n"
          "put this line into the file \"release_keys\" beside Update (one trusted key a line):\n"
          "%s\n",
          a[0].c_str(), to_hex(pk).c_str());
  return 0;
}

int cmd_publish_release(server::Store& store, const std::vector<std::string>& a,
                        const server::AdminEnv& env, FILE* out) {
  unsigned major, minor, patch;
  char tail = 0;
  // %c catches anything after the patch number: "1.2.3" gives 3 matches and passes, "1.2.3b" gives
  // 4 and is refused. Exit code 2 marks a usage error, 1 a failure.
  if (sscanf(a[0].c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3 || minor >= 100 ||
      patch >= 10000 || major >= 2000) {
    fprintf(out, "version must be major.minor.patch (minor below 100, patch below 10000)\n");
    return 2;
  }
  // The bucket must be one the update program asks for: those of the shared oss.cfg.
  oss::StorageFile storage;
  // Without --oss-config, storage keeps its default-constructed bucket names.
  if (!env.oss_config.empty()) {
    const int rc = oss::read_storage_file(env.oss_config, &storage);
    if (rc != oss::kStorageConfigOk) {
      fprintf(out, "%s: %s\n", env.oss_config.c_str(), oss::storage_config_problem(rc));
      return 1;
    }
  }
  // "both": the two buckets, so the release reaches either language's update program.
  std::vector<std::string> buckets = {a[3]};
  if (a[3] == kBothBuckets) {
    buckets = {storage.bucket_mainland};
    // When the two configured names are the same, the release is published once.
    if (storage.bucket_overseas != storage.bucket_mainland)
      buckets.push_back(storage.bucket_overseas);
  } else if (!oss::bucket_is_configured(storage, a[3])) {
    fprintf(out,
            "bucket %s is not one the update program asks for: %s (mainland) or %s (overseas)%s\n",
            a[3].c_str(), storage.bucket_mainland.c_str(), storage.bucket_overseas.c_str(),
            env.oss_config.empty() ? "; other names go into oss.cfg, given with --oss-config" : "");
    return 2;
  }
  const std::vector<uint8_t> sk = read_secret_key(a[4]);
  // A file whose word is short, long or not hex fails this size check.
  if (sk.size() != static_cast<size_t>(kSecretKeySize)) {
    fprintf(out, "bad secret key file %s\n", a[4].c_str());
    return 1;
  }
  std::string key;
  size_t size = 0;
  // The key and size left after the loop are those of the last bucket; the key does not name the
  // bucket, so one add-release covers all of them.
  for (const std::string& bucket : buckets) {
    if (publish(a[1], sk, a[2], bucket, major, minor, patch, &key, &size) != 0) {
      fprintf(out, "cannot publish %s into %s\n", a[1].c_str(), a[2].c_str());
      return 1;
    }
    // libsodium's 64-byte secret key ends with the 32-byte public key, so this prints the public
    // key, the line release-keygen told the operator to trust.
    fprintf(out, "%s/%s/%s signed with the key %s\n", a[2].c_str(), bucket.c_str(), key.c_str(),
            to_hex(std::vector<uint8_t>(sk.begin() + 32, sk.end())).c_str());
  }
  // The release is registered only after every bucket holds its image and signature.
  return server::run_admin(store, "add-release", {a[0], key, std::to_string(size)}, out, env);
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  // Each byte becomes two lowercase digits: {0x0a, 0xff} gives "0aff".
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  // An odd length cannot be whole bytes and yields empty, like every other bad text.
  if (text.size() % 2 != 0) return {};
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v;
    // The isxdigit checks refuse what %x alone would accept, such as leading whitespace or a sign.
    if (sscanf(text.c_str() + i, "%2x", &v) != 1 ||
        !isxdigit(static_cast<unsigned char>(text[i])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 1])))
      return {};
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace wf::release
