// The file layer every stored record goes through: counted writes, renames and removals,
// flushes to the disk, a write that never leaves half a file, and a case-blind extension
// test.
//
// Every call that changes a file (create or truncate, write, rename, remove) passes one
// counter. A test can arm a fault on that counter: after the N-th change every later change
// is refused as if the process had been killed there (optionally with the N-th write torn,
// only its first half reaching the file), or the next change fails once as on a full disk.
// That gives deterministic crash and disk-full tests without a second process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf::platform {

// ---- Counted file changes (paths are native). Each returns 0 / fd on success, -1 on failure.

// Opens for read and write, creating the file and cutting it to zero when `truncate`.
int file_create(const std::string& native_path, bool truncate = true);
// Creates a file that does not exist yet, for read and write: fd, or -1 (errno EEXIST when
// it exists).
int file_create_new(const std::string& native_path);
// Writes all n bytes at offset: 0 or -1.
int file_write_at(int fd, const void* data, size_t n, long long offset);
int file_rename(const std::string& from, const std::string& to);
int file_remove(const std::string& native_path);

// ---- Flushes. No-ops while durability is off (benchmarks measure both).

// Data of one open file (fdatasync): 0 or -1.
int file_sync(int fd);
// The folder entry of a created, renamed or removed file (fsync of the folder): 0 or -1.
int folder_sync(const std::string& native_folder);
// The folder of a file path (everything before the last '/').
std::string folder_of(const std::string& native_path);
// On by default; the environment variable WF_DURABLE_WRITES=0 starts a process with it off.
void set_durable_writes(bool on);
bool durable_writes();
// Flushes made since the start (data and folder), for tests.
long file_sync_count();

// While one lives on a thread, that thread's folder flushes are put off and made once per
// folder when the outermost batch ends (the auto-save pass saves several cases of one day
// folder with one folder flush). Data flushes are never put off.
class FolderSyncBatch {
 public:
  FolderSyncBatch();
  ~FolderSyncBatch();
  FolderSyncBatch(const FolderSyncBatch&) = delete;
  FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;
};

// Writes n bytes to a side file next to `native_path` (name.new<pid>_<n>), flushes it and
// renames it over the target (then flushes the folder), so that a failed or interrupted
// write leaves the old file as it was and no stray side file. With `durable` false nothing
// is flushed: the caller makes a batch of such writes durable at once. 0 or -1.
int write_file_atomic(const std::string& native_path, const void* data, size_t n,
                      bool durable = true);

// What write_new_file did.
enum class NewFileWrite { kWritten, kExists, kFailed };
// Writes n bytes straight into a file that does not exist yet (no side file, no rename): for
// files that nothing in force names yet, where a cut-off write leaves a part file that a later
// write replaces. A file that exists is left untouched (kExists). A failed write removes what
// it created. With `durable` false nothing is flushed, as with write_file_atomic.
NewFileWrite write_new_file(const std::string& native_path, const void* data, size_t n,
                            bool durable = true);

// Removes the side files (name.new<pid>_<n> of write_file_atomic, and name.dl<pid>_<n> that
// the sync client of older versions left) that processes no longer running left anywhere
// under the folder, as a crash or a kill leaves them; those of this process and of live ones
// stay. Returns how many were removed.
int remove_stale_side_files(const std::string& native_folder);

// True when `name` ends with `extension` (given in lower case, with its dot), in any case.
bool has_extension(std::string_view name, std::string_view extension);

// ---- Fault injection (tests).

enum class FileFault {
  kNone,
  kCrash,      // changes after the N-th are refused (the process "died" after change N)
  kTornCrash,  // as kCrash, and change N, when it is a write, writes only half its bytes
  kFailOnce,   // change N+1 fails (a write writes half its bytes first); later ones succeed
};
// Arms a fault after `after` more counted changes; kNone disarms. Resets the counter.
void set_file_fault(FileFault fault, long after);
// Counted changes since the last set_file_fault.
long file_changes();
// True once a kCrash / kTornCrash fault has cut the changes off.
bool file_fault_tripped();

}  // namespace wf::platform
