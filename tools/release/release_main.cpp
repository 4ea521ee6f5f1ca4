// The release command of the operator:
//   wf_release keygen <secret-key-file>      writes a new secret key (hex), prints the public key
//   wf_release publish <secret-key-file> <program> <objects-folder> <bucket> <major> <minor> <patch>
// The secret key file stays with the operator, never in the repository.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/release/release.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: wf_release keygen <secret-key-file>\n"
          "       wf_release publish <secret-key-file> <program> <objects> <bucket> <major> <minor> <patch>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wf::release;
  if (argc == 3 && strcmp(argv[1], "keygen") == 0) {
    std::vector<uint8_t> pk, sk;
    if (make_key_pair(&pk, &sk) != 0) return 1;
    std::ofstream out(argv[2]);
    out << to_hex(sk) << "\n";
    if (!out) return 1;
    printf("%s\n", to_hex(pk).c_str());
    return 0;
  }
  if (argc == 9 && strcmp(argv[1], "publish") == 0) {
    std::ifstream in(argv[2]);
    std::string hex;
    in >> hex;
    std::vector<uint8_t> sk = from_hex(hex);
    if (sk.size() != static_cast<size_t>(kSecretKeySize)) {
      fprintf(stderr, "wf_release: bad secret key file\n");
      return 1;
    }
    const int r = publish(argv[3], sk, argv[4], argv[5], static_cast<uint32_t>(atoi(argv[6])),
                          static_cast<uint32_t>(atoi(argv[7])), static_cast<uint32_t>(atoi(argv[8])));
    if (r != 0) fprintf(stderr, "wf_release: publishing failed\n");
    return r == 0 ? 0 : 1;
  }
  return usage();
}
