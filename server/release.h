// Publishing a release of the main program for the update program: the program file as a
// block stream (the image) and its detached Ed25519 signature made with the release secret
// key, both written where the update program's object requests find them
// (<objects>/<bucket>/<major>/<minor>.<patch>.BIN and the same name + ".sig"), then the
// release registered in the store, whose newest release the update hello announces.
//
// Operator commands (admin table): "release-keygen SECRET-KEY-FILE" creates a new secret key
// file (hex; an existing file is never overwritten) and prints the line for the update
// program's "release_keys" file; "publish-release MAJOR.MINOR.PATCH PROGRAM OBJECTS BUCKET
// SECRET-KEY-FILE" refuses a bucket the update program would not ask for (the buckets of
// --oss-config, else the two default names); BUCKET "both" writes into both of them. The secret key
// file stays with the operator, never in the repository nor in the program folder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/admin.h"
#include "server/storage.h"

namespace wf::release {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSecretKeySize = 64;
inline constexpr char kBothBuckets[] = "both";  // publish-release into both configured buckets

// A fresh key pair. 0 or -1.
int make_key_pair(std::vector<uint8_t>* public_key, std::vector<uint8_t>* secret_key);

// The image of a program file (block stream) and its signature.
int make_image(const std::vector<uint8_t>& program, const std::vector<uint8_t>& secret_key,
               std::vector<uint8_t>* image, std::vector<uint8_t>* signature);

// Writes image and signature for version major.minor.patch under objects for the bucket.
// The object key ("1/2.0.BIN") and the image size go to *key and *size. 0, or -1 when the
// program cannot be read or a file cannot be written.
int publish(const std::string& program_path, const std::vector<uint8_t>& secret_key,
            const std::string& objects, const std::string& bucket, uint32_t major, uint32_t minor,
            uint32_t patch, std::string* key = nullptr, size_t* size = nullptr);

// The admin commands (see the top of this file).
int cmd_release_keygen(server::Store& store, const std::vector<std::string>& args,
                       const server::AdminEnv& env, FILE* out);
int cmd_publish_release(server::Store& store, const std::vector<std::string>& args,
                        const server::AdminEnv& env, FILE* out);

std::string to_hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> from_hex(const std::string& text);  // empty on bad text

}  // namespace wf::release
