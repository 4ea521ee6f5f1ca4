// Counted file changes with a test fault hook, flushes, whole-file writes through a side
// file and rename, and extension tests.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/io.h"

namespace wf::platform {
namespace {

// Each atomic write takes the next value, so side-file names stay distinct within the process; the
// value wraps after 2^32 writes.
std::atomic<uint32_t> g_side_serial{0};
// Counts data flushes and folder flushes alike, including those a FolderSyncBatch makes when it
// ends.
std::atomic<long> g_syncs{0};

// Durable unless WF_DURABLE_WRITES=0 (the test suites: a killed process loses nothing it
// wrote, and flushes only cost them time on a shared disk).
bool durable_from_environment() {
  // Only a value whose first character is '0' turns durability off: unset, empty or "off" leave it
  // on.
  const char* v = std::getenv("WF_DURABLE_WRITES");
  return !(v && v[0] == '0');
}
std::atomic<bool> g_durable{durable_from_environment()};

// What a counted change may do.
enum class Admit { kGo, kRefuse, kHalfThenStop, kHalfThenFail };

// State shared by every counted change under one lock: `after` is the N given to set_file_fault,
// `count` the changes since then, and `tripped` stays true once a crash fault has cut changes off.
struct Faults {
  std::mutex lock;
  FileFault fault = FileFault::kNone;
  long after = 0;
  long count = 0;
  bool tripped = false;
};
Faults g_faults;

// Every counted change increments the counter, armed or not. With after = 3: kCrash admits changes
// 1 to 3 and refuses 4 onwards; kTornCrash tears change 3 and refuses 4 onwards; kFailOnce fails
// change 4 and admits 5 onwards.
Admit admit() {
  std::lock_guard<std::mutex> hold(g_faults.lock);
  const long n = ++g_faults.count;
  switch (g_faults.fault) {
    case FileFault::kNone: return Admit::kGo;
    case FileFault::kCrash:
    case FileFault::kTornCrash:
      if (g_faults.tripped || n > g_faults.after) {
        g_faults.tripped = true;
        return Admit::kRefuse;
      }
      // With after = 0 the first change already has n > after, so kTornCrash refuses it outright
      // and never tears anything.
      if (n == g_faults.after && g_faults.fault == FileFault::kTornCrash) {
        g_faults.tripped = true;
        return Admit::kHalfThenStop;
      }
      return Admit::kGo;
    case FileFault::kFailOnce:
      if (n != g_faults.after + 1) return Admit::kGo;
      // Disarming under the lock makes the failure happen once, even with several threads changing
      // files.
      g_faults.fault = FileFault::kNone;
      return Admit::kHalfThenFail;
  }
  return Admit::kGo;
}

// A refused change reports an I/O error through errno, as if the operation had failed in the
// system.
int refuse() {
  errno = EIO;
  return -1;
}

}  // namespace

// A refused create returns before open, so no file appears.
int file_create(const std::string& native_path, bool truncate) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  Admit a = admit();
  if (a == Admit::kRefuse || a == Admit::kHalfThenFail) return refuse();
  return ::open(native_path.c_str(), flags, 0644);
}

int file_create_new(const std::string& native_path) {
  Admit a = admit();
  if (a == Admit::kRefuse || a == Admit::kHalfThenFail) return refuse();
  return ::open(native_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// A negative fd returns before admit, so it uses up no count.
int file_write_at(int fd, const void* data, size_t n, long long offset) {
  if (fd < 0) return -1;
  const auto* p = static_cast<const char*>(data);
  switch (admit()) {
    case Admit::kGo: return platform::write_all(fd, p, n, offset);
    case Admit::kRefuse: return refuse();
    // A torn write reports success: the caller goes on, but the fault has tripped and every later
    // change is refused. With n = 5, only 2 bytes reach the file.
    case Admit::kHalfThenStop: platform::write_all(fd, p, n / 2, offset); return 0;
    // The half-written bytes stay in the file while errno reads as a full disk.
    case Admit::kHalfThenFail:
      platform::write_all(fd, p, n / 2, offset);
      errno = ENOSPC;
      return -1;
  }
  return -1;
}

int file_rename(const std::string& from, const std::string& to) {
  Admit a = admit();
  if (a == Admit::kRefuse || a == Admit::kHalfThenFail) return refuse();
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int file_remove(const std::string& native_path) {
  Admit a = admit();
  if (a == Admit::kRefuse || a == Admit::kHalfThenFail) return refuse();
  return ::unlink(native_path.c_str()) == 0 ? 0 : -1;
}

// Flushes are not counted changes, so faults never refuse them.
int file_sync(int fd) {
  if (fd < 0) return -1;
  if (!g_durable.load(std::memory_order_relaxed)) return 0;
  g_syncs.fetch_add(1);
  return ::fdatasync(fd) == 0 ? 0 : -1;
}

// "a/b.txt" gives "a", "/x" gives "/" and "x" gives ".".
std::string folder_of(const std::string& native_path) {
  const size_t slash = native_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : native_path.substr(0, slash);
}

namespace {
// The folder set exists only while the depth is above zero, and only on this thread.
thread_local int t_batch_depth = 0;
thread_local std::set<std::string>* t_batch_folders = nullptr;

int sync_folder_now(const std::string& native_folder) {
  g_syncs.fetch_add(1);
  int fd = ::open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? 0 : -1;
}
}  // namespace

int folder_sync(const std::string& native_folder) {
  if (!g_durable.load(std::memory_order_relaxed)) return 0;
  // The set keeps each folder once, however many files in it were flushed.
  if (t_batch_depth > 0 && t_batch_folders) {
    t_batch_folders->insert(native_folder);
    return 0;
  }
  return sync_folder_now(native_folder);
}

FolderSyncBatch::FolderSyncBatch() {
  if (t_batch_depth++ == 0) t_batch_folders = new std::set<std::string>();
}

// Only the outermost batch flushes, and flush errors are dropped.
FolderSyncBatch::~FolderSyncBatch() {
  if (--t_batch_depth > 0) return;
  std::set<std::string>* folders = t_batch_folders;
  t_batch_folders = nullptr;
  for (const std::string& f : *folders) sync_folder_now(f);
  delete folders;
}

void set_durable_writes(bool on) { g_durable.store(on); }
long file_sync_count() { return g_syncs.load(); }
bool durable_writes() { return g_durable.load(); }

// Uses three counted changes: create, write and rename. For "/d/a.cfg" in process 4120 with serial
// 7, the side file is "/d/a.cfg.new4120_7".
int write_file_atomic(const std::string& native_path, const void* data, size_t n, bool durable) {
  // Unique per process and call, so two writers of one file never share a side file.
  std::string side = native_path + ".new" + std::to_string(getpid()) + "_" +
                     std::to_string(g_side_serial.fetch_add(1));
  int fd = file_create(side);
  if (fd < 0) return -1;
  bool ok = file_write_at(fd, data, n, 0) == 0;
  ok = ok && (!durable || file_sync(fd) == 0);
  // The descriptor is closed even after a failed write or flush, and before the rename.
  ok = ::close(fd) == 0 && ok;
  if (ok && file_rename(side, native_path) == 0) {
    // The folder flush result is ignored, so a failed folder flush still returns 0.
    if (durable) folder_sync(folder_of(native_path));
    return 0;
  }
  // A process cut off by a fault leaves its side file, as a killed one would.
  if (!file_fault_tripped()) ::unlink(side.c_str());
  return -1;
}

NewFileWrite write_new_file(const std::string& native_path, const void* data, size_t n,
                            bool durable) {
  const int fd = file_create_new(native_path);
  // A refused create sets EIO, so it counts as kFailed, not kExists.
  if (fd < 0) return errno == EEXIST ? NewFileWrite::kExists : NewFileWrite::kFailed;
  bool ok = file_write_at(fd, data, n, 0) == 0;
  ok = ok && (!durable || file_sync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    if (durable) folder_sync(folder_of(native_path));
    return NewFileWrite::kWritten;
  }
  // A process cut off by a fault leaves its part file, as a killed one would.
  if (!file_fault_tripped()) ::unlink(native_path.c_str());
  return NewFileWrite::kFailed;
}

namespace {

// Rejects empty digit runs and runs longer than 18 digits.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id when the name is a side file's (".new<pid>_<n>" of an atomic write,
// or ".dl<pid>_<n>", which the sync client of older versions used for downloaded files), else 0.
long side_file_writer(std::string_view name) {
  // The last marker in the name counts. "a.cfg.new4120_7" gives 4120, and "a.new12_x" gives 0. A
  // marker at position 0 is skipped, so ".new12_3" is not a side file.
  for (std::string_view marker : {std::string_view(".new"), std::string_view(".dl")}) {
    const size_t mark = name.rfind(marker);
    if (mark == std::string_view::npos || mark == 0) continue;
    std::string_view tail = name.substr(mark + marker.size());
    const size_t cut = tail.find('_');
    if (cut == std::string_view::npos || !all_digits(tail.substr(0, cut)) ||
        !all_digits(tail.substr(cut + 1)))
      continue;
    return std::strtol(std::string(tail.substr(0, cut)).c_str(), nullptr, 10);
  }
  return 0;
}

// Signal 0 only tests whether the process exists; EPERM means it exists under another user.
bool process_alive(long pid) {
  if (pid == static_cast<long>(getpid())) return true;
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// A listing error ends the walk quietly and returns the count so far. A file whose process id now
// belongs to a live process stays.
int remove_stale_side_files(const std::string& native_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  for (fs::recursive_directory_iterator it(native_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const long writer = side_file_writer(it->path().filename().native());
    if (writer != 0 && !process_alive(writer) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// Only `name` is lowered, so an extension given in upper case never matches. "Report.PDF" with
// ".pdf" is true.
bool has_extension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  name.remove_prefix(name.size() - extension.size());
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != extension[i]) return false;
  }
  return true;
}

// Resetting the counter and the trip flag means `after` counts from this call; kNone disarms
// whatever `after` is.
void set_file_fault(FileFault fault, long after) {
  std::lock_guard<std::mutex> hold(g_faults.lock);
  g_faults.fault = fault;
  g_faults.after = after;
  g_faults.count = 0;
  g_faults.tripped = false;
}

// Refused changes are counted too.
long file_changes() {
  std::lock_guard<std::mutex> hold(g_faults.lock);
  return g_faults.count;
}

bool file_fault_tripped() {
  std::lock_guard<std::mutex> hold(g_faults.lock);
  return g_faults.tripped;
}

}  // namespace wf::platform
