// Download, signature check, expansion and the safe swap of the main program.
#include "update/update_install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <apr_strings.h>

#include "oss/blob_status.h"
#include "oss/bucket_util.h"
#include "platform/io.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/compress.h"
#include "update/update_config.h"

namespace wf::update {
namespace {

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr int kBlockRaw = 65536;

// Reads the file back and compares it with the bytes written.
bool file_matches(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // One byte more than expected is requested, so a file longer than the program gives n == size +
  // 1 and fails.
  std::vector<uint8_t> back(bytes.size() + 1);
  const size_t n = fread(back.data(), 1, back.size(), f);
  fclose(f);
  return n == bytes.size() && memcmp(back.data(), bytes.data(), n) == 0;
}

// A full disk or quota, or a file too large, maps to kDiskFull; any other error to kWriteFailed.
bool no_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The received byte counts of the image for the window's bar.
void note_progress(void* user, int64_t received, int64_t expected) {
  auto* s = static_cast<Session*>(user);
  s->bytes_expected = expected;
  s->bytes_received = received;
}

// Fetches one object of at most `limit` bytes into bytes: kInstallOk, or the failure its
// status stands for. A body shorter than its announced length (the connection ended early)
// counts as unreachable; a body over the limit is no image of ours.
int fetch(const StorageConfig& c, const char* key, size_t limit, std::vector<uint8_t>* bytes,
          Session* progress) {
  oss::BucketRequestOptions* o = oss::bucket_request_options_create(
      c.endpoint.c_str(), c.key_id.c_str(), c.key_secret.c_str());
  if (o == nullptr) return kUnreachable;
  // A copy of the client's options carries the size limit, so only this request sees it; the copy
  // lives until the options are destroyed at the end.
  oss::BlobHttpRequestOptions limits = *o->ctl->options;
  limits.max_memory_size = static_cast<int64_t>(limit);
  o->ctl->options = &limits;
  if (progress != nullptr) {
    o->ctl->on_progress = note_progress;
    o->ctl->progress_user = progress;
  }
  apr_array_header_t* body = nullptr;
  apr_table_t* headers = nullptr;
  oss::BlobStatus* status =
      oss::bucket_get_object_to_buffer(o, c.bucket.c_str(), key, nullptr, nullptr, &body, &headers);
  int result = kInstallOk;
  // An object over the limit counts as kBadSignature, whether it is the signature (limit 64) or
  // the image.
  if (status->code == oss::kOverMemory) {
    result = kBadSignature;
  } else if (status->code == 403) {
    result = kAccessDenied;
  } else if (status->code == 404) {
    result = kNotFound;
  } else if (!oss::blob_status_is_ok(status)) {
    result = kUnreachable;
  } else {
    bytes->clear();
    for (int i = 0; i < body->nelts; ++i) {
      const oss::BlobBuffer& b = APR_ARRAY_IDX(body, i, oss::BlobBuffer);
      bytes->insert(bytes->end(), b.data, b.data + b.len);
    }
    const char* length = headers != nullptr ? apr_table_get(headers, "Content-Length") : nullptr;
    // A Content-Length that differs from the joined buffers' size means the transfer was cut:
    // kUnreachable.
    if (length != nullptr && apr_atoi64(length) != static_cast<int64_t>(bytes->size()))
      result = kUnreachable;
  }
  if (result != kInstallOk)
    fprintf(stderr, "update: %s: status %d %s %s\n", key, status->code,
            status->error_code != nullptr ? status->error_code : "",
            status->error_msg != nullptr ? status->error_msg : "");
  oss::bucket_request_options_destroy(o);
  return result;
}

}  // namespace

int verify_image(const uint8_t* image, size_t n, const uint8_t* sig, size_t sig_len,
                 const uint8_t key[kPublicKeySize]) {
  if (sodium_init() < 0 || sig_len != kSignatureSize) return -1;
  return crypto_sign_verify_detached(sig, image, n, key) == 0 ? 0 : -1;
}

int expand_image(const uint8_t* stream, size_t n, std::vector<uint8_t>* program) {
  // Walk the block headers first: the plain size, and a stream that ends exactly.
  size_t plain = 0;
  size_t at = 0;
  while (at < n) {
    // Each block header holds the plain length, then the stored length, two little-endian bytes
    // each; a header cut by the end of the stream fails.
    if (n - at < static_cast<size_t>(store::kBlockHeaderSize)) return kExpandFailed;
    const uint16_t plain_len = static_cast<uint16_t>(stream[at] | stream[at + 1] << 8);
    const uint16_t stored_len = static_cast<uint16_t>(stream[at + 2] | stream[at + 3] << 8);
    // A plain length of 0 stands for a full 65536-byte block; equal plain and stored lengths mean
    // the payload is stored uncompressed. Example: header 00 10 00 08 gives 4096 plain bytes from
    // a 2048-byte payload; 00 00 00 00 gives a raw 65536-byte payload.
    const size_t block_plain = plain_len == 0 ? kBlockRaw : plain_len;
    const size_t payload = plain_len == stored_len ? block_plain : stored_len;
    at += store::kBlockHeaderSize;
    if (n - at < payload) return kExpandFailed;
    at += payload;
    plain += block_plain;
    if (plain > kMaxProgramSize) return kExpandFailed;
  }
  if (plain == 0) return kExpandFailed;
  // The total is capped and known before expansion, so the output is allocated once and expansion
  // must fill it exactly.
  program->assign(plain, 0);
  const long got = store::expand_stream(stream, n, program->data(), plain);
  return got == static_cast<long>(plain) ? 0 : kExpandFailed;
}

bool looks_like_program(const std::vector<uint8_t>& program) {
  // Needs more than 64 bytes and the four ELF magic bytes at the start.
  return program.size() > 64 && memcmp(program.data(), kElfMagic, 4) == 0;
}

int install_program(const std::vector<uint8_t>& program) {
  const std::string target = platform::native_path(names::kMainProgram);
  const std::string side = target + kSideFileSuffix;
  const std::string prev = platform::native_path(kPreviousProgram);
  // A leftover side file is removed first, so open creates a new file rather than truncating one
  // another name may share.
  unlink(side.c_str());
  int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return no_room(errno) ? kDiskFull : kWriteFailed;
  bool written =
      platform::write_all(fd, program.data(), program.size()) == platform::kIoOk && fsync(fd) == 0;
  // The errno of a failed write or fsync is saved before close can change it; a close failure
  // counts only when writing succeeded.
  int error = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  // The mode is set again because open's mode is reduced by the umask; the read-back catches bytes
  // that did not reach the file as written.
  if (!written || chmod(side.c_str(), 0755) != 0 || !file_matches(side, program)) {
    unlink(side.c_str());
    return no_room(error) ? kDiskFull : kWriteFailed;
  }
  // Keep the current program as ".\\prev": a second name, so the program name never dangles.
  struct stat st {};
  const bool had_program = stat(target.c_str(), &st) == 0;
  if (had_program) {
    const std::string prev_side = prev + kSideFileSuffix;
    unlink(prev_side.c_str());
    // The current program gets a second name under a side name, which then replaces the old
    // previous copy in one rename, so the main name keeps pointing at a program.
    if (link(target.c_str(), prev_side.c_str()) != 0 ||
        rename(prev_side.c_str(), prev.c_str()) != 0) {
      unlink(prev_side.c_str());
      unlink(side.c_str());
      return kSwapFailed;
    }
  }
  // Renaming over the main name replaces it in one step; if that fails and the name is gone, it is
  // linked back to the previous copy.
  if (rename(side.c_str(), target.c_str()) != 0) {
    unlink(side.c_str());
    if (had_program && stat(target.c_str(), &st) != 0) link(prev.c_str(), target.c_str());
    return kSwapFailed;
  }
  // The folder entry itself reaches the disk.
  int dir = open(platform::program_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The directory is synced so the renames survive a crash; failing to open it is not treated as
  // an error.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return kInstallOk;
}

int install_image(const std::vector<uint8_t>& image, const std::vector<uint8_t>& signature,
                  const std::vector<std::array<uint8_t, kPublicKeySize>>& keys) {
  bool trusted = false;
  // Every key is tried and one match is enough; the signature covers the compressed image and is
  // checked before any of it is expanded.
  for (const auto& key : keys)
    if (verify_image(image.data(), image.size(), signature.data(), signature.size(), key.data()) ==
        0)
      trusted = true;
  if (!trusted) return kBadSignature;
  std::vector<uint8_t> program;
  if (expand_image(image.data(), image.size(), &program) != 0) return kExpandFailed;
  if (!looks_like_program(program)) return kNotAProgram;
  return install_program(program);
}

int run_download(Session* s, const std::vector<std::array<uint8_t, kPublicKeySize>>& keys) {
  int result;
  StorageConfig config;
  std::vector<uint8_t> image;
  std::vector<uint8_t> signature;
  const std::string sig_key = std::string(s->object_key) + kSignatureSuffix;
  // Progress starts at zero of unknown (-1), so advance_percent shows no share until the image's
  // size arrives.
  s->bytes_received = 0;
  s->bytes_expected = -1;
  // The small signature is fetched before the image and the && chain stops at the first failure,
  // leaving its code in result; only the image fetch reports progress.
  if (read_storage_config(*s, &config) != oss::kStorageConfigOk) {
    result = kNoStorageConfig;
  } else if ((result = fetch(config, sig_key.c_str(), kSignatureSize, &signature, nullptr)) ==
                 kInstallOk &&
             (result = fetch(config, s->object_key, kMaxImageSize, &image, s)) == kInstallOk) {
    result = install_image(image, signature, keys);
  }
  if (result == kInstallOk) {
    // final_bytes, once non-negative, lets advance_percent jump to 100.
    save_settings_record(s, s->announced);
    s->final_bytes = static_cast<int64_t>(image.size());
    s->set_message(text_done(*s));
    s->state = kStateInstalled;
  } else {
    fprintf(stderr, "update failed: %d\n", result);
    s->set_message(text_of_result(*s, result));
    s->state = kStateFailed;
  }
  return result;
}

}  // namespace wf::update
