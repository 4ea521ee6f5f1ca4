// Download, check and install of a new main program. The image (a block stream) and its
// detached Ed25519 signature are two objects of the bucket; the image is installed only when
// the signature verifies against one of the trusted release keys (update_config.h), the
// stream expands completely and
// the result is a program file. Installing writes a side file, makes it executable, keeps
// the current program as ".\\prev" (a second name for the same file) and renames the side
// file over the program: at no moment is there no working program, and any failure leaves
// the installed program as it was.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/update_session.h"

namespace wf::update {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSignatureSize = 64;
inline constexpr size_t kMaxProgramSize = 256u << 20;
// The largest image fetched (a stored block is never longer than its plain bytes plus its
// header): a longer body is refused while it arrives.
inline constexpr size_t kMaxImageSize = kMaxProgramSize + (kMaxProgramSize >> 16) * 4 + 65536;
inline constexpr char kPreviousProgram[] = ".\\prev";
inline constexpr char kSideFileSuffix[] = ".new";

// Results of the download step (0 = installed). Each failure has its own message line
// (text_of_result in update_session.h); none of them changes the installed program.
inline constexpr int kInstallOk = 0;
inline constexpr int kNoStorageConfig = -1;  // "oss.cfg" missing, incomplete or malformed
inline constexpr int kUnreachable = -2;      // no connection, time-out, cut transfer, odd reply
inline constexpr int kBadSignature = -3;     // the signature does not verify under a trusted key
inline constexpr int kExpandFailed = -4;     // the block stream does not expand completely
inline constexpr int kNotAProgram = -5;      // the expanded bytes are not a program file
inline constexpr int kWriteFailed = -6;      // the side file could not be written and checked
inline constexpr int kSwapFailed = -7;       // the renames failed (the old program was restored)
inline constexpr int kDiskFull = -8;         // no room for the new program file
inline constexpr int kNotFound = -9;         // the object store has no such object (404)
inline constexpr int kAccessDenied = -10;    // the object store refused the access key (403)

// The built-in release public key (trusted when no "release_keys" file exists).
const uint8_t* release_public_key();

// 0 when sig (64 bytes) is a valid Ed25519 signature of the image under the key, else -1.
int verify_image(const uint8_t* image, size_t n, const uint8_t* sig, size_t sig_len,
                 const uint8_t key[kPublicKeySize]);
// Expands a whole block stream; 0, or kExpandFailed (cut short, bad block, over the limit).
int expand_image(const uint8_t* stream, size_t n, std::vector<uint8_t>* program);
// True for a program file of this platform (an ELF header).
bool looks_like_program(const std::vector<uint8_t>& program);
// Installs the program bytes as the main program; kInstallOk, kWriteFailed, kDiskFull or
// kSwapFailed.
int install_program(const std::vector<uint8_t>& program);

// Checks and installs a downloaded image with its signature (no network): the signature must
// verify under one of the keys.
int install_image(const std::vector<uint8_t>& image, const std::vector<uint8_t>& signature,
                  const std::vector<std::array<uint8_t, kPublicKeySize>>& keys);

// The download step of a session in state 2: fetch both objects, check, install, record the
// new version. Sets the state (-1 installed, -2 failed), the message line of the result, the
// received byte counts and the final byte count. The object-storage client must be
// initialised. Returns one of the codes above.
int run_download(Session* s, const std::vector<std::array<uint8_t, kPublicKeySize>>& keys);

}  // namespace wf::update
