// Small file helpers of the record store: open, create, read, patch and replace whole
// records through stored paths. Every call converts the stored path with
// platform::native_path() right before the system call, and every change goes through the
// counted file layer (platform/files.h), so that crash and disk-full tests see all of them.
//
// Two ways to write a record: a patch of a few bytes in place (only where one aligned
// 512-byte sector holds them, so that a crash leaves either the old or the new bytes), and
// a whole-record replace through a side file and a rename (a crash leaves the old file or
// the new one, never half of each). Both flush the data before they return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wf::store::io {

constexpr size_t kSector = 512;

// Read/write, existing file only; fd or -1. A file that may not be written (a read-only
// folder or file system) is opened for reading, so that it loads; writes to it then fail.
int open_update(const std::string& stored);
// True when files may be made and written in the folder.
bool folder_writable(const std::string& stored);
int create_file(const std::string& stored);  // create or truncate; fd or -1
bool file_exists(const std::string& stored);
bool folder_exists(const std::string& stored);
long long file_length(const std::string& stored);  // -1 when missing
int remove_file(const std::string& stored);
void close_fd(int* fd);  // closes and sets -1
// Renames a damaged file out of the way, to the first free name of "<path>.damaged",
// "<path>.damaged2", ...: 0 or -1. Its bytes stay as they were.
int set_aside(const std::string& stored);
// Renames a file within the store: 0 or -1.
int rename_file(const std::string& from_stored, const std::string& to_stored);

// Reads up to len bytes from offset 0; returns the bytes read (short at end of file), or -1.
long long read_at(int fd, void* buf, size_t len, long long offset);
// Writes all len bytes at offset: 0 or -1 (no flush).
int write_at(int fd, const void* buf, size_t len, long long offset);
// Flushes the file's data to the disk: 0 or -1.
int sync_fd(int fd);
// Flushes the folder entry of a file just created: 0 or -1.
int sync_folder_of(const std::string& stored);
// True when [offset, offset + len) lies within one aligned sector.
constexpr bool in_one_sector(long long offset, size_t len) {
  return len > 0 && static_cast<unsigned long long>(offset) / kSector ==
                        (static_cast<unsigned long long>(offset) + len - 1) / kSector;
}

// Opens, reads up to len bytes and closes: bytes read, or -1 when the file does not open.
long long read_file(const std::string& stored, void* buf, size_t len);
// Opens for update, writes at offset, flushes and closes: 0, or -1 when the file does not
// exist or the write fails.
int patch_file(const std::string& stored, const void* buf, size_t len, long long offset);
// Writes the whole file through a side file and a rename, flushing data and folder: 0 or
// -1 (the old file, if any, is left as it was).
int replace_file(const std::string& stored, const void* buf, size_t len);
// The same for a new file (kept for its callers): 0 or -1.
int write_new_file(const std::string& stored, const void* buf, size_t len);

}  // namespace wf::store::io
