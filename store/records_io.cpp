// File helpers of the record store (POSIX descriptors; every change through the counted
// file layer of platform/files.h).
#include "store/records_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"

namespace wf::store::io {

int open_update(const std::string& stored) {
  const std::string native = platform::native_path(stored);
  int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A file that may not be written is still read (a read-only data folder); every write
    // through this descriptor then fails and is reported as not saved.
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

bool folder_writable(const std::string& stored) {
  return ::access(platform::native_path(stored).c_str(), W_OK) == 0;
}

int create_file(const std::string& stored) {
  return platform::file_create(platform::native_path(stored), true);
}

bool file_exists(const std::string& stored) {
  struct stat st;
  return ::stat(platform::native_path(stored).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folder_exists(const std::string& stored) {
  struct stat st;
  return ::stat(platform::native_path(stored).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_length(const std::string& stored) {
  struct stat st;
  if (::stat(platform::native_path(stored).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

int remove_file(const std::string& stored) {
  const std::string native = platform::native_path(stored);
  if (platform::file_remove(native) != 0) return -1;
  platform::folder_sync(platform::folder_of(native));
  return 0;
}

int rename_file(const std::string& from_stored, const std::string& to_stored) {
  const std::string to = platform::native_path(to_stored);
  if (platform::file_rename(platform::native_path(from_stored), to) != 0) return -1;
  platform::folder_sync(platform::folder_of(to));
  return 0;
}

int set_aside(const std::string& stored) {
  for (int i = 1; i < 1000; ++i) {
    std::string aside = stored + ".damaged" + (i == 1 ? std::string() : std::to_string(i));
    struct stat st;
    if (::stat(platform::native_path(aside).c_str(), &st) == 0) continue;
    return rename_file(stored, aside);
  }
  return -1;
}

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

long long read_at(int fd, void* buf, size_t len, long long offset) {
  if (fd < 0) return -1;
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len) {
    ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

int write_at(int fd, const void* buf, size_t len, long long offset) {
  return platform::file_write_at(fd, buf, len, offset);
}

int sync_fd(int fd) { return platform::file_sync(fd); }

int sync_folder_of(const std::string& stored) {
  return platform::folder_sync(platform::folder_of(platform::native_path(stored)));
}

long long read_file(const std::string& stored, void* buf, size_t len) {
  int fd = ::open(platform::native_path(stored).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long long n = read_at(fd, buf, len, 0);
  ::close(fd);
  return n;
}

int patch_file(const std::string& stored, const void* buf, size_t len, long long offset) {
  int fd = open_update(stored);
  if (fd < 0) return -1;
  int rc = write_at(fd, buf, len, offset);
  if (rc == 0) rc = sync_fd(fd);
  ::close(fd);
  return rc;
}

int replace_file(const std::string& stored, const void* buf, size_t len) {
  return platform::write_file_atomic(platform::native_path(stored), buf, len);
}

int write_new_file(const std::string& stored, const void* buf, size_t len) {
  return replace_file(stored, buf, len);
}

}  // namespace wf::store::io
