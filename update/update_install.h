// Download, check and install of a new main program. The image (a block stream) and its
// detached Ed25519 signature are two objects of the bucket; the image is installed only when
// the signature verifies against the release public key, the stream expands completely and
// the result is a program file. Installing writes a side file, makes it executable, keeps
// the current program as ".\\prev" (a second name for the same file) and renames the side
// file over the program: at no moment is there no working program, and any failure leaves
// the installed program as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/update_session.h"

namespace wf::update {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSignatureSize = 64;
inline constexpr size_t kMaxProgramSize = 256u << 20;
inline constexpr char kPreviousProgram[] = ".\\prev";
inline constexpr char kSideFileSuffix[] = ".new";

// Results of the download step (0 = installed).
inline constexpr int kInstallOk = 0;
inline constexpr int kNoStorageConfig = -1;  // "oss.cfg" missing or malformed
inline constexpr int kDownloadFailed = -2;   // the image or its signature could not be fetched
inline constexpr int kBadSignature = -3;     // the signature does not verify
inline constexpr int kExpandFailed = -4;     // the block stream does not expand completely
inline constexpr int kNotAProgram = -5;      // the expanded bytes are not a program file
inline constexpr int kWriteFailed = -6;      // the side file could not be written and checked
inline constexpr int kSwapFailed = -7;       // the renames failed (the old program was restored)

// The release public key this program trusts.
const uint8_t* release_public_key();

// 0 when sig (64 bytes) is a valid Ed25519 signature of the image under the key, else -1.
int verify_image(const uint8_t* image, size_t n, const uint8_t* sig, size_t sig_len,
                 const uint8_t key[kPublicKeySize]);
// Expands a whole block stream; 0, or kExpandFailed (cut short, bad block, over the limit).
int expand_image(const uint8_t* stream, size_t n, std::vector<uint8_t>* program);
// True for a program file of this platform (an ELF header).
bool looks_like_program(const std::vector<uint8_t>& program);
// Installs the program bytes as the main program; kInstallOk, kWriteFailed or kSwapFailed.
int install_program(const std::vector<uint8_t>& program);

// Checks and installs a downloaded image with its signature (no network).
int install_image(const std::vector<uint8_t>& image, const std::vector<uint8_t>& signature,
                  const uint8_t key[kPublicKeySize]);

// The download step of a session in state 2: fetch both objects, check, install, record the
// new version. Sets the state (-1 installed, -2 failed), the message line and the byte count.
// The object-storage client must be initialised. Returns one of the codes above.
int run_download(Session* s, const uint8_t key[kPublicKeySize]);

}  // namespace wf::update
