// Publishing a release of the main program for the update program: the program file as a
// block stream (the image), its detached Ed25519 signature made with the release secret key,
// both written where the update program's object requests find them
// (<objects>/<bucket>/<major>/<minor>.<patch>.BIN and the same name + ".sig"), and the
// release entry "<major> <minor> <patch> <image size>" appended to <objects>/releases.txt,
// the table the sign-in server announces the newest version from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wf::release {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSecretKeySize = 64;
inline constexpr char kReleaseTable[] = "releases.txt";

// A fresh key pair. 0 or -1.
int make_key_pair(std::vector<uint8_t>* public_key, std::vector<uint8_t>* secret_key);

// The image of a program file (block stream) and its signature.
int make_image(const std::vector<uint8_t>& program, const std::vector<uint8_t>& secret_key,
               std::vector<uint8_t>* image, std::vector<uint8_t>* signature);

// Writes image, signature and release entry for version major.minor.patch under objects for
// the bucket. 0, or -1 when the program cannot be read or a file cannot be written.
int publish(const std::string& program_path, const std::vector<uint8_t>& secret_key,
            const std::string& objects, const std::string& bucket, uint32_t major,
            uint32_t minor, uint32_t patch);

std::string to_hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> from_hex(const std::string& text);  // empty on bad text

}  // namespace wf::release
