// Publishing a signed release image.
#include "tools/release/release.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "store/compress.h"

namespace wf::release {

// sodium_init returns 1 when libsodium is already initialised, so only a negative value means
// failure. Both vectors are sized to the library's lengths before crypto_sign_keypair fills them.
int make_key_pair(std::vector<uint8_t>* public_key, std::vector<uint8_t>* secret_key) {
  if (sodium_init() < 0) return -1;
  public_key->resize(crypto_sign_PUBLICKEYBYTES);
  secret_key->resize(crypto_sign_SECRETKEYBYTES);
  return crypto_sign_keypair(public_key->data(), secret_key->data()) == 0 ? 0 : -1;
}

int make_image(const std::vector<uint8_t>& program, const std::vector<uint8_t>& secret_key,
               std::vector<uint8_t>* image, std::vector<uint8_t>* signature) {
  // A secret key of the wrong length is refused before anything is compressed.
  if (sodium_init() < 0 || secret_key.size() != crypto_sign_SECRETKEYBYTES) return -1;
  // The buffer starts at the worst-case compressed size and is then cut down to the n bytes
  // actually written. The signature covers this compressed image, not the program bytes.
  image->resize(store::compress_stream_bound(program.size()));
  const long n = store::compress_stream(program.data(), program.size(), image->data(), image->size());
  if (n < 0) return -1;
  image->resize(static_cast<size_t>(n));
  signature->resize(crypto_sign_BYTES);
  // The length pointer can be null because a detached signature is always crypto_sign_BYTES long.
  // The 0 or -1 from libsodium is passed straight back.
  return crypto_sign_detached(signature->data(), nullptr, image->data(), image->size(),
                              secret_key.data());
}

int publish(const std::string& program_path, const std::vector<uint8_t>& secret_key,
            const std::string& objects, const std::string& bucket, uint32_t major,
            uint32_t minor, uint32_t patch) {
  std::ifstream in(program_path, std::ios::binary);
  if (!in) return -1;
  std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> image, signature;
  if (program.empty() || make_image(program, secret_key, &image, &signature) != 0) return -1;
  const std::string folder = objects + "/" + bucket + "/" + std::to_string(major);
  // mkdir creates no parents, so each level is made in turn. Its results are ignored: a folder
  // that already exists is fine, and any real failure shows up when the image is written.
  mkdir(objects.c_str(), 0755);
  mkdir((objects + "/" + bucket).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  // For example, version 2.3.14 with objects "o" and bucket "b" gives "o/b/2/3.14.BIN".
  const std::string name = folder + "/" + std::to_string(minor) + "." + std::to_string(patch) + ".BIN";
  if (platform::write_file_atomic(name, image.data(), image.size()) != 0 ||
      platform::write_file_atomic(name + ".sig", signature.data(), signature.size()) != 0)
    return -1;
  // The table is appended only after both files are written. A failed write therefore adds no
  // entry.
  FILE* table = fopen((objects + "/" + kReleaseTable).c_str(), "a");
  if (table == nullptr) return -1;
  fprintf(table, "%u %u %u %zu\n", major, minor, patch, image.size());
  // fclose is checked because buffered write errors may only surface when the stream is flushed.
  return fclose(table) == 0 ? 0 : -1;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    // Each byte becomes two lowercase hex digits; three chars hold the two digits and the
    // terminator.
    snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  // Odd-length text is refused, and empty text yields an empty vector.
  if (text.size() % 2 != 0) return {};
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v;
    // Both characters are tested with isxdigit because %2x on its own would also skip leading
    // whitespace or take a sign.
    if (sscanf(text.c_str() + i, "%2x", &v) != 1 || !isxdigit(static_cast<unsigned char>(text[i])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 1])))
      return {};
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace wf::release
