// The in-memory store and its operations: loading the account's tree (isolating damaged
// files, repairing lists of missing ones, rebuilding a lost root record), creating the first
// tree, and creating, renaming, saving and deleting Dirs, Frames and cases with their files
// and journal entries.
//
// Write order: an object's file is complete (written to a side file and renamed into
// place, flushed) before any list names it; in a list patched in place the entry is
// written before the count that covers it, and the count is the commit point; whole
// records (root, Dir, Frame, case) are replaced through a side file and a rename, and the
// open root and Dir files are reopened after it. A crash after any prefix of an
// operation's writes leaves a store that loads with nothing lost.
#include "store/datastore.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "state/globals.h"
#include "store/journal.h"
#include "store/records_io.h"
#include "store/repair.h"
#include "store/rng.h"
#include "store/save_report.h"
#include "store/timeline.h"

namespace wf::store {
namespace {

constexpr char kRootFile[] = "0\\frame\\root.frame";
constexpr char kFrameFolder[] = "0\\frame\\";
constexpr char kFirstDirName[] = "工作台";
constexpr char kFirstFrameName[] = "我的白板";
constexpr char kFoundDirName[] = "找回的组%d";  // a Dir whose name the lost root held
constexpr const char* kCaseFolders[] = {"1\\object", "1\\pass", "1\\who",    "1\\where", "1\\when",
                                        "1\\what",   "1\\why",  "1\\result", "1\\jpg"};

LoadReportHook g_report_hook = nullptr;

uint16_t general_serial() { return static_cast<uint16_t>(next_general_rng() & 0xFFFF); }

bool dir_in_use(int dir) {
  return dir >= 0 && dir < kDirSlots && static_cast<uint32_t>(dir) < g_store.root.dir_count &&
         g_store.root.dir_names[dir][0] != 0;
}

// A Dir whose record was read and may be written.
bool dir_writable(int dir) {
  return dir_in_use(dir) && !g_store.dirs[dir].damaged && g_store.dirs[dir].fd >= 0;
}

bool frame_in_range(int frame) { return frame >= 0 && frame < kFrameSlots; }

// Closes every file and drops every record; the store is empty afterwards.
void clear_records() {
  io::close_fd(&g_store.root_fd);
  std::memset(&g_store.root, 0, sizeof g_store.root);
  for (DirSlot& d : g_store.dirs) {
    io::close_fd(&d.fd);
    std::memset(&d.rec, 0, sizeof d.rec);
    d.damaged = false;
    d.unsaved = false;
    d.frame_unsaved.fill(false);
    for (auto& f : d.frames) f.reset();
    for (auto& c : d.cases) c.reset();
  }
  g_store.loaded = false;
  g_store.unreadable = 0;
  clear_save_failures();
}

// ---- Reading records ----

// A stamp that can name a file: known kind, date and time in range.
bool stamp_plausible(const Stamp& s, uint16_t kind) {
  if (kind != 0 && s.kind != kind) return false;
  if (object_path(s).empty()) return false;
  return s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour < 24 &&
         s.minute < 60 && s.second < 60;
}

// Reads a whole record from an open file: 0, kLoadShort (shorter) or kLoadBadCount (longer,
// or the check fails).
template <typename Check>
int read_exact(int fd, void* rec, size_t size, Check check) {
  long long n = io::read_at(fd, rec, size, 0);
  if (n < 0) n = 0;
  int rc = check(rec, static_cast<size_t>(n));
  if (rc == kBadShort) return kLoadShort;
  if (rc != 0) return kLoadBadCount;
  char extra;
  if (io::read_at(fd, &extra, 1, static_cast<long long>(size)) != 0) return kLoadBadCount;
  return 0;
}

// The same by path: 0, `missing` when the file does not open, kLoadShort or kLoadBadCount.
template <typename Check>
int read_file_exact(const std::string& path, void* rec, size_t size, Check check, int missing) {
  int fd = io::open_update(path);
  if (fd < 0) return missing;
  int rc = read_exact(fd, rec, size, check);
  io::close_fd(&fd);
  return rc;
}

int check_dir(const void* bytes, size_t len) {
  if (int rc = check_dir_record(bytes, len); rc != 0) return rc;
  const auto* d = static_cast<const DirRecord*>(bytes);
  for (uint32_t j = 0; j < d->frame_count; ++j)
    if (!stamp_plausible(d->frame_stamps[j], kKindFrame)) return kBadCount;
  return 0;
}

// A Frame record read for the stamp that names it.
int read_frame(const Stamp& stamp, FrameRecord* fr) {
  int rc = read_file_exact(object_path(stamp), fr, sizeof *fr, check_frame_record, kLoadNoFrame);
  if (rc != 0) return rc;
  if (fr->size != kFrameRecordSize || !same_object(fr->own, stamp)) return kLoadBadCount;
  for (uint32_t k = 0; k < fr->case_count; ++k)
    if (!stamp_plausible(fr->case_stamps[k], 0)) return kLoadBadCount;
  return 0;
}

int read_case(const Stamp& stamp, CaseRecord* rec) {
  int rc = read_file_exact(object_path(stamp), rec, sizeof *rec, check_case_record, kLoadNoCase);
  if (rc != 0) return rc;
  if (rec->size != kCaseRecordSize || !same_object(rec->own, stamp)) return kLoadBadCount;
  return 0;
}

template <typename T, size_t N>
void close_up(std::array<T, N>& items, uint32_t count, uint32_t at) {
  for (uint32_t i = at; i + 1 < count; ++i) items[i] = std::move(items[i + 1]);
  if (count > 0) items[count - 1] = T{};
}

void close_up_stamps(Stamp* stamps, uint32_t count, uint32_t at) {
  for (uint32_t i = at; i + 1 < count; ++i) stamps[i] = stamps[i + 1];
  if (count > 0) std::memset(&stamps[count - 1], 0, sizeof(Stamp));
}

// ---- Writing records ----

// Replaces "root.frame" whole and reopens it: 0 or -1 (the old file stays).
int write_root() {
  if (io::replace_file(root_file_path(), &g_store.root, sizeof g_store.root) != 0) {
    note_save_failed(SavedThing::kRoot, root_file_path(), errno);
    return -1;
  }
  note_saved(root_file_path());
  io::close_fd(&g_store.root_fd);
  g_store.root_fd = io::open_update(root_file_path());
  return 0;
}

// Replaces a Dir record file whole and reopens it: 0 or -1 (the old file stays).
int write_dir(int dir) {
  DirSlot& d = g_store.dirs[dir];
  const std::string path = dir_file_path(g_store.root.dir_stamps[dir]);
  if (io::replace_file(path, &d.rec, sizeof d.rec) != 0) {
    note_save_failed(SavedThing::kDir, path, errno);
    return -1;
  }
  note_saved(path);
  io::close_fd(&d.fd);
  d.fd = io::open_update(path);
  return 0;
}

// Replaces a Frame record file whole: 0 or -1.
int write_frame(const FrameRecord& f) {
  const std::string path = object_path(f.own);
  if (io::replace_file(path, &f, sizeof f) != 0) {
    note_save_failed(SavedThing::kFrame, path, errno);
    return -1;
  }
  note_saved(path);
  return 0;
}

CaseSlots& case_slots(int dir, int frame) {
  auto& slots = g_store.dirs[dir].cases[frame];
  if (!slots) slots = std::make_unique<CaseSlots>();
  return *slots;
}

void drop_empty_case_slots(int dir, int frame) {
  auto& slots = g_store.dirs[dir].cases[frame];
  if (!slots) return;
  for (const auto& r : slots->records)
    if (r) return;
  slots.reset();
}

// Writes the list entry k of a Frame that just got a new case, then its count: both patched
// in place (the entry and the count each lie in one sector) with a flush between them, or
// the whole record when an earlier rewrite failed. 0 or -1 (the Frame is then rewritten
// whole next time).
int commit_new_case(int dir, int frame, uint32_t k) {
  static_assert(io::in_one_sector(kFrameCaseCount, 4));
  static_assert(kFrameCaseStamps % kStampSize == 0 && io::kSector % kStampSize == 0);
  FrameRecord& f = *g_store.dirs[dir].frames[frame];
  bool& unsaved = g_store.dirs[dir].frame_unsaved[frame];
  int rc = -1;
  if (unsaved) {
    rc = write_frame(f);
  } else if (int fd = io::open_update(object_path(f.own)); fd >= 0) {
    if (io::write_at(fd, &f.case_stamps[k], kStampSize, kFrameCaseStamps + kStampSize * k) == 0 &&
        io::sync_fd(fd) == 0 && io::write_at(fd, &f.case_count, 4, kFrameCaseCount) == 0)
      rc = io::sync_fd(fd);
    io::close_fd(&fd);
    if (rc != 0) note_save_failed(SavedThing::kFrame, object_path(f.own), errno);
  }
  unsaved = rc != 0;
  return rc;
}

// ---- Loading ----

// A file the load could not read: counted, left on disk.
void note_unreadable(const std::string& path) {
  g_store.unreadable += 1;
  std::fprintf(stderr, "store: %s could not be read; it is left as it is\n",
               platform::native_path(path).c_str());
}

// A listed object whose file is missing may leave its list only in a repair pass and only
// when the timeline knows its stamp (a stamp damaged in the list names no entry there).
bool may_remove_missing(bool repair, const Stamp& stamp) {
  return repair && timeline_find(stamp) >= 0;
}

// Reads the cases of one loaded Frame. Missing ones are removed (repair) or left empty;
// damaged ones are left empty; a case already seen in an earlier list is dropped from this
// one. Returns true when the list changed and the Frame must be written.
bool load_frame_cases(int dir, int frame, bool repair, std::set<std::string>* seen) {
  FrameRecord& f = *g_store.dirs[dir].frames[frame];
  bool changed = false;
  for (uint32_t k = 0; k < f.case_count;) {
    const Stamp stamp = f.case_stamps[k];
    const std::string path = object_path(stamp);
    if (!seen->insert(path).second) {
      close_up_stamps(f.case_stamps, f.case_count, k);
      f.case_count -= 1;
      changed = true;
      continue;
    }
    auto rec = std::unique_ptr<CaseRecord>(new CaseRecord);  // filled by the read
    int rc = read_case(stamp, rec.get());
    if (rc == kLoadNoCase && may_remove_missing(repair, stamp)) {
      journal_append(kOpModify, kClassFrame, Position{dir, frame, -1});
      close_up_stamps(f.case_stamps, f.case_count, k);
      f.case_count -= 1;
      changed = true;
      continue;
    }
    if (rc == 0)
      case_slots(dir, frame).records[k] = std::move(rec);
    else
      note_unreadable(path);
    ++k;
  }
  return changed;
}

// Reads one Dir, its Frames and their cases. With may_write false nothing is written: a
// list that names a case twice keeps the change in memory only.
void load_dir(int i, bool repair, std::set<std::string>* seen, bool may_write = true) {
  DirSlot& d = g_store.dirs[i];
  const Stamp& dir_stamp = g_store.root.dir_stamps[i];
  const std::string path = dir_file_path(dir_stamp);
  if (!stamp_plausible(dir_stamp, kKindDir)) {
    d.damaged = true;
    note_unreadable(path);
    return;
  }
  d.fd = io::open_update(path);
  if (d.fd < 0 || read_exact(d.fd, &d.rec, sizeof d.rec, check_dir) != 0) {
    io::close_fd(&d.fd);
    std::memset(&d.rec, 0, sizeof d.rec);
    d.damaged = true;
    note_unreadable(path);
    return;
  }
  bool dir_changed = false;
  for (uint32_t j = 0; j < d.rec.frame_count;) {
    const Stamp stamp = d.rec.frame_stamps[j];
    auto fr = std::unique_ptr<FrameRecord>(new FrameRecord);  // filled by the read
    int rc = read_frame(stamp, fr.get());
    if (rc == kLoadNoFrame && may_remove_missing(repair, stamp)) {
      timeline_mark_removed(stamp);
      journal_append(kOpModify, kClassDir, Position{i, -1, -1});
      close_up_stamps(d.rec.frame_stamps, d.rec.frame_count, j);
      d.rec.frame_count -= 1;
      dir_changed = true;
      continue;
    }
    if (rc != 0) {
      note_unreadable(object_path(stamp));
      ++j;
      continue;
    }
    d.frames[j] = std::move(fr);
    if (load_frame_cases(i, static_cast<int>(j), repair, seen) && may_write)
      d.frame_unsaved[j] = write_frame(*d.frames[j]) != 0;
    ++j;
  }
  if (dir_changed) d.unsaved = write_dir(i) != 0;
}

// The Dir files in "0\\frame\\", as stamps, oldest first.
std::vector<Stamp> dir_files_present() {
  std::vector<Stamp> found;
  const std::string folder = store_root() + kFrameFolder;
  DIR* dp = ::opendir(platform::native_path(folder).c_str());
  if (!dp) return found;
  while (dirent* e = ::readdir(dp)) {
    unsigned y, mo, d, h, mi, s, serial;
    char tail;
    if (std::sscanf(e->d_name, "%4u_%2u_%2u_%2u%2u%2u_%8X%c", &y, &mo, &d, &h, &mi, &s, &serial,
                    &tail) != 7)
      continue;
    Stamp st{};
    st.kind = kKindDir;
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint8_t>(mo);
    st.day = static_cast<uint8_t>(d);
    st.hour = static_cast<uint8_t>(h);
    st.minute = static_cast<uint8_t>(mi);
    st.second = static_cast<uint8_t>(s);
    st.serial = static_cast<uint16_t>(serial);
    // Only a name this store would have made from the stamp counts.
    if (!stamp_plausible(st, kKindDir) || dir_file_path(st) != folder + e->d_name) continue;
    found.push_back(st);
  }
  ::closedir(dp);
  std::sort(found.begin(), found.end(),
            [](const Stamp& a, const Stamp& b) { return dir_file_path(a) < dir_file_path(b); });
  return found;
}

// True when a Dir file present lists a Frame. Without a root record and without such a
// file there is nothing to rebuild: the first tree was cut short before its root was
// written, and a new one is made (the empty Dir file stays as it is).
bool any_dir_holds_frames() {
  for (const Stamp& stamp : dir_files_present()) {
    DirRecord rec;
    if (read_file_exact(dir_file_path(stamp), &rec, sizeof rec, check_dir, kLoadNoDir) == 0 &&
        rec.frame_count > 0)
      return true;
  }
  return false;
}

// The name a rebuilt root gives a Dir: from the old root's bytes when they still name it,
// else from the journal's latest new or rename entry for it, else a made-up one.
void recovered_dir_name(const Stamp& stamp, const RootRecord* old, uint32_t old_slots,
                        const std::vector<ChangeRecord>& journal, int ordinal, char* out) {
  for (uint32_t i = 0; old && i < old_slots; ++i) {
    if (same_object(old->dir_stamps[i], stamp) && old->dir_names[i][0] != 0 &&
        field_length(old->dir_names[i], kNameField) < static_cast<size_t>(kNameField)) {
      copy_text(out, kNameField, old->dir_names[i]);
      return;
    }
  }
  out[0] = 0;
  for (const ChangeRecord& r : journal) {
    if (r.cls != kClassDir || !same_object(r.stamp, stamp)) continue;
    char name[kNameField + 1] = {};
    if (r.op == kOpNew) std::memcpy(name, r.dir_name, sizeof r.dir_name);
    if (r.op == kOpRename) std::memcpy(name, r.data, sizeof r.data);
    if (name[0] != 0) copy_text(out, kNameField, name);
  }
  if (out[0] == 0) std::snprintf(out, kNameField, kFoundDirName, ordinal);
}

// Where a Dir stood: its slot in the old root's bytes, else the place of its new-Dir entry
// in the journal (after every old slot), else after both (then by file name).
size_t dir_rank(const Stamp& stamp, const RootRecord* old, uint32_t old_slots,
                const std::vector<ChangeRecord>& journal) {
  for (uint32_t i = 0; old && i < old_slots; ++i)
    if (same_object(old->dir_stamps[i], stamp)) return i;
  for (size_t i = 0; i < journal.size(); ++i)
    if (journal[i].cls == kClassDir && journal[i].op == kOpNew &&
        same_object(journal[i].stamp, stamp))
      return kDirSlots + i;
  return kDirSlots + journal.size();
}

// Builds the root record again from the Dir files present, in their old order where it is
// known. `old` holds the bytes that were read from a damaged root (old_len of them), or
// nullptr. Returns the number of Dirs.
int rebuild_root(const RootRecord* old, size_t old_len) {
  std::vector<Stamp> dirs = dir_files_present();
  const uint32_t old_slots =
      old_len >= kRootDirStamps + kDirSlots * kStampSize ? static_cast<uint32_t>(kDirSlots) : 0;
  const std::vector<ChangeRecord> journal = journal_entries();
  std::stable_sort(dirs.begin(), dirs.end(), [&](const Stamp& a, const Stamp& b) {
    return dir_rank(a, old, old_slots, journal) < dir_rank(b, old, old_slots, journal);
  });
  std::memset(&g_store.root, 0, sizeof g_store.root);
  int n = 0;
  for (const Stamp& stamp : dirs) {
    if (n >= kDirSlots) break;
    char name[kNameField];
    recovered_dir_name(stamp, old, old_slots, journal, n + 1, name);
    for (int k = 0; k < n; ++k)  // names stay unique
      if (std::strncmp(g_store.root.dir_names[k], name, kNameField) == 0)
        std::snprintf(name, sizeof name, kFoundDirName, n + 1);
    copy_text(g_store.root.dir_names[n], kNameField, name);
    g_store.root.dir_stamps[n] = stamp;
    ++n;
  }
  g_store.root.dir_count = static_cast<uint32_t>(n);
  return n;
}

// The first tree of an account: folders, the first Dir and Frame. "root.frame" is written
// by new_dir once the Dir's file is complete.
int create_tree() {
  const std::string root = store_root();
  for (size_t i = 1; i < root.size(); ++i)
    if (root[i] == '\\') platform::make_folder(std::string_view(root).substr(0, i));
  platform::make_folder(root + "0");
  platform::make_folder(root + "0\\frame");
  platform::make_folder(root + "1");
  for (const char* folder : kCaseFolders) platform::make_folder(root + folder);
  std::memset(&g_store.root, 0, sizeof g_store.root);
  g_store.loaded = true;
  int dir = new_dir(kFirstDirName);
  if (dir < 0 || new_frame(dir, kFirstFrameName).frame < 0) {
    clear_records();
    return kLoadWriteFailed;
  }
  return kLoadCreated;
}

// Reads "root.frame": 0 when it holds Dirs. Otherwise (missing, damaged or empty) rebuilds
// it from the Dir files present, a damaged file first renamed aside; with no Dir file at
// all, kLoadCreated asks for a new tree.
int open_root() {
  const std::string path = root_file_path();
  auto old = std::make_unique<RootRecord>();
  std::memset(old.get(), 0, sizeof *old);
  size_t old_len = 0;
  bool damaged = false;
  int fd = io::open_update(path);
  const bool present = fd >= 0;
  if (present) {
    long long n = io::read_at(fd, old.get(), sizeof *old, 0);
    old_len = n > 0 ? static_cast<size_t>(n) : 0;
    const int rc = read_exact(fd, &g_store.root, sizeof g_store.root, check_root_record);
    if (rc == 0 && g_store.root.dir_count > 0) {
      g_store.root_fd = fd;
      return 0;
    }
    damaged = rc != 0;
    io::close_fd(&fd);
  }
  const int dirs = rebuild_root(damaged ? old.get() : nullptr, old_len);
  if (damaged && io::set_aside(path) != 0) return kLoadNoRoot;
  if (dirs == 0) return kLoadCreated;
  if (damaged || !present) note_unreadable(path);
  return write_root() == 0 ? 0 : kLoadNoRoot;
}

// The first Dir always holds a Frame (a crash may have cut the first tree short).
void ensure_first_frame() {
  if (!dir_writable(0) || g_store.dirs[0].rec.frame_count != 0) return;
  new_frame(0, kFirstFrameName);
}

}  // namespace

std::string root_file_path() { return store_root() + kRootFile; }

std::string dir_file_path(const Stamp& dir_stamp) { return object_path(kKindDir, dir_stamp); }

void reopen_held_file(const std::string& stored) {
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
  DataStore& s = g_store;
  if (!s.loaded) return;
  if (s.root_fd >= 0 && stored == root_file_path()) {
    io::close_fd(&s.root_fd);
    s.root_fd = io::open_update(stored);
  }
  for (int i = 0; i < kDirSlots; ++i) {
    DirSlot& d = s.dirs[i];
    if (d.fd < 0 || stored != dir_file_path(s.root.dir_stamps[i])) continue;
    io::close_fd(&d.fd);
    d.fd = io::open_update(stored);
  }
}

int replace_stored_file(const std::string& stored, const void* data, size_t n, ReplaceFlush flush) {
  if (platform::write_file_atomic(platform::native_path(stored), data, n, flush == kFlushNow) != 0)
    return -1;
  reopen_held_file(stored);
  return 0;
}

int write_unlisted_file(const std::string& stored, const void* data, size_t n, ReplaceFlush flush) {
  // No open record file can be one that did not exist: nothing to reopen.
  switch (platform::write_new_file(platform::native_path(stored), data, n, flush == kFlushNow)) {
    case platform::NewFileWrite::kWritten: return 0;
    case platform::NewFileWrite::kExists: return replace_stored_file(stored, data, n, flush);
    case platform::NewFileWrite::kFailed: return -1;
  }
  return -1;
}

void set_load_report_hook(LoadReportHook hook) { g_report_hook = hook; }

namespace {

// Side files that writes cut short by a crash or a kill left behind (the files they were for
// are whole): only an earlier process can have left them, so one sweep per account and
// process is enough.
void remove_stale_side_files_once(const std::string& root) {
  static std::mutex lock;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> hold(lock);
  const std::string folder = platform::native_path(root);
  if (swept.insert(folder).second) platform::remove_stale_side_files(folder);
}

}  // namespace

int load_store(bool repair) {
  stop_repair_pass();
  clear_records();
  const std::string root = store_root();
  const bool fresh = !io::folder_exists(root + "0\\frame") ||
                     (!io::file_exists(root_file_path()) && !any_dir_holds_frames());
  if (g_store.local_account && g_report_hook) g_report_hook(fresh ? 1 : 0);
  if (!timeline_loaded()) load_timeline();
  if (fresh) return create_tree();
  remove_stale_side_files_once(root);

  int rc = open_root();
  if (rc == kLoadCreated) return create_tree();
  if (rc != 0) {
    clear_records();
    return rc;
  }
  std::set<std::string> seen;
  // A folder that cannot be written opens read-only: every list stays as it is on disk.
  const bool read_only = !io::folder_writable(root + "0\\frame");
  set_read_only_folder(read_only);
  if (read_only) repair = false;
  for (int i = 0; i < kDirSlots && static_cast<uint32_t>(i) < g_store.root.dir_count; ++i)
    if (dir_in_use(i)) load_dir(i, repair, &seen);
  g_store.loaded = true;
  if (read_only) return 0;
  ensure_first_frame();
  // At an e-mail account's sign-in: a journal that lost entries owes a full comparison.
  if (repair) journal_settle_with_store();
  return 0;
}

int load_store_read_only() {
  stop_repair_pass();
  clear_records();
  set_read_only_folder(true);
  const int rc = read_file_exact(root_file_path(), &g_store.root, sizeof g_store.root,
                                 check_root_record, kLoadNoRoot);
  if (rc != 0) {
    clear_records();
    return kLoadNoRoot;
  }
  std::set<std::string> seen;
  for (int i = 0; i < kDirSlots && static_cast<uint32_t>(i) < g_store.root.dir_count; ++i)
    if (dir_in_use(i)) load_dir(i, false, &seen, false);
  g_store.loaded = true;
  return 0;
}

void free_store() {
  stop_repair_pass();
  clear_records();
}

int unreadable_count() { return g_store.unreadable + timeline_unreadable_count(); }

std::string unreadable_notice() {
  const int n = unreadable_count();
  std::string line;
  if (read_only_folder()) line = kReadOnlyNotice;
  if (n <= 0) return line;
  char part[160];
  std::snprintf(part, sizeof part, kUnreadableNotice, n);
  return line.empty() ? std::string(part) : line + "；" + part;
}

Position first_loaded_frame() {
  for (int i = 0; i < kDirSlots && static_cast<uint32_t>(i) < g_store.root.dir_count; ++i) {
    if (!dir_in_use(i)) continue;
    for (uint32_t j = 0; j < g_store.dirs[i].rec.frame_count && j < kFrameSlots; ++j)
      if (g_store.dirs[i].frames[j]) return Position{i, static_cast<int>(j), -1};
  }
  return Position{};
}

DirRecord* dir_record(int dir) {
  if (dir < 0 || dir >= kDirSlots || static_cast<uint32_t>(dir) >= g_store.root.dir_count)
    return nullptr;
  return &g_store.dirs[dir].rec;
}

FrameRecord* frame_record(int dir, int frame) {
  if (dir < 0 || dir >= kDirSlots || !frame_in_range(frame)) return nullptr;
  return g_store.dirs[dir].frames[frame].get();
}

CaseRecord* case_record(int dir, int frame, int kase) {
  if (dir < 0 || dir >= kDirSlots || !frame_in_range(frame) || kase < 0 || kase >= kCaseSlots)
    return nullptr;
  const auto& slots = g_store.dirs[dir].cases[frame];
  return slots ? slots->records[kase].get() : nullptr;
}

int dir_count() { return static_cast<int>(g_store.root.dir_count); }

int frame_count(int dir) {
  const DirRecord* d = dir_record(dir);
  return d ? static_cast<int>(d->frame_count) : 0;
}

int case_count(int dir, int frame) {
  const FrameRecord* f = frame_record(dir, frame);
  return f ? static_cast<int>(f->case_count) : 0;
}

int new_dir(const char* name) {
  if (g_store.root.dir_count >= static_cast<uint32_t>(kMaxDirs)) return kStoreDirsFull;
  if (!name || !name[0] || std::strlen(name) > static_cast<size_t>(kMaxDirName))
    return kStoreBadName;
  if (find_dir(name) >= 0) return kStoreDirNameTaken;
  if (!g_store.loaded) return kStoreWriteFailed;

  const int i = static_cast<int>(g_store.root.dir_count);
  Stamp stamp = new_stamp(kKindDir);
  stamp.serial = general_serial();
  DirSlot& d = g_store.dirs[i];
  std::memset(&d.rec, 0, sizeof d.rec);
  io::close_fd(&d.fd);
  d.damaged = false;
  d.unsaved = false;
  // The Dir's file is complete before the root record names it.
  g_store.root.dir_stamps[i] = stamp;
  if (write_dir(i) != 0 || d.fd < 0) {
    const int error = errno;
    io::close_fd(&d.fd);
    note_saved(dir_file_path(stamp));  // nothing of it exists: refused, not unsaved
    note_refused("新目录", error);
    std::memset(&g_store.root.dir_stamps[i], 0, sizeof(Stamp));
    return kStoreWriteFailed;
  }
  copy_text(g_store.root.dir_names[i], kNameField, name);
  g_store.root.dir_count += 1;
  journal_append(kOpNew, kClassDir, Position{i, -1, -1});
  if (write_root() != 0) {
    const int error = errno;
    // The old root stays: the Dir is not there, and its journal entry goes.
    ChangeRecord made;
    std::memset(&made, 0, sizeof made);
    made.cls = kClassDir;
    made.stamp = stamp;
    journal_cancel_matching(made);
    note_saved(root_file_path());
    note_refused("新目录", error);
    g_store.root.dir_count -= 1;
    std::memset(g_store.root.dir_names[i], 0, kNameField);
    std::memset(&g_store.root.dir_stamps[i], 0, sizeof(Stamp));
    io::close_fd(&d.fd);
    return kStoreWriteFailed;
  }
  return i;
}

int find_dir(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kDirSlots && static_cast<uint32_t>(i) < g_store.root.dir_count; ++i)
    if (g_store.root.dir_names[i][0] != 0 &&
        std::strncmp(g_store.root.dir_names[i], name, kNameField) == 0)
      return i;
  return -1;
}

int find_frame(int dir, const char* name) {
  const DirRecord* d = dir_record(dir);
  if (!d || !name) return -1;
  for (uint32_t j = 0; j < d->frame_count && j < static_cast<uint32_t>(kFrameSlots); ++j) {
    const FrameRecord* f = g_store.dirs[dir].frames[j].get();
    if (!f) return kStoreEmptySlot;
    if (std::strncmp(f->name, name, kNameField) == 0) return static_cast<int>(j);
  }
  return -1;
}

Position new_frame(int dir, const char* name, const Stamp* given) {
  Position pos{dir, -1, -1};
  if (!dir_writable(dir)) return pos;
  DirSlot& d = g_store.dirs[dir];
  if (d.rec.frame_count >= static_cast<uint32_t>(kMaxFramesPerDir)) {
    pos.frame = kStoreFull;
    return pos;
  }
  char field[kNameField];
  copy_text(field, sizeof field, name);
  if (find_frame(dir, field) >= 0) {
    pos.frame = kStoreFrameNameTaken;
    return pos;
  }

  Stamp stamp = given ? *given : new_stamp(kKindFrame);
  if (timeline_add(&stamp, false) != 0) stamp.serial = general_serial();
  object_folders(stamp);
  auto fr = std::make_unique<FrameRecord>();
  init_frame_record(fr.get(), stamp, field);
  if (write_frame(*fr) != 0) {
    note_saved(object_path(stamp));  // nothing of it exists: refused, not unsaved
    note_refused("新白板", errno);
    pos.frame = kStoreWriteFailed;
    return pos;
  }
  const uint32_t j = d.rec.frame_count;
  d.rec.frame_stamps[j] = stamp;
  d.rec.frame_count = j + 1;
  d.frames[j] = std::move(fr);
  d.frame_unsaved[j] = false;
  pos.frame = static_cast<int>(j);
  // Journalled before the Dir file lists the Frame (see new_case).
  journal_append(kOpNew, kClassFrame, pos);
  journal_append(kOpItemCount, kClassDir, Position{dir, -1, -1});
  // The stamp, then the count that commits it (both in the record's first sector).
  static_assert(
      io::in_one_sector(kDirFrameStamps + kStampSize * (kMaxFramesPerDir - 1), kStampSize));
  static_assert(io::in_one_sector(kDirFrameCount, 4));
  int rc = -1;
  if (d.unsaved) {
    rc = write_dir(dir);
  } else if (io::write_at(d.fd, &d.rec.frame_stamps[j], kStampSize,
                          kDirFrameStamps + kStampSize * j) == 0 &&
             io::sync_fd(d.fd) == 0 &&
             io::write_at(d.fd, &d.rec.frame_count, 4, kDirFrameCount) == 0) {
    rc = io::sync_fd(d.fd);
  }
  if (rc != 0) {
    journal_append(kOpDelete, kClassFrame, pos);  // cancels the "new" above
    d.frames[j].reset();
    d.rec.frame_count = j;
    std::memset(&d.rec.frame_stamps[j], 0, sizeof(Stamp));
    d.unsaved = true;  // the count may have reached the file: rewrite it whole next time
    note_save_failed(SavedThing::kDir, dir_file_path(g_store.root.dir_stamps[dir]), errno);
    note_refused("新白板", errno);
    pos.frame = kStoreWriteFailed;
    return pos;
  }
  d.unsaved = false;
  return pos;
}

int rename_frame(int dir, int frame, const char* name) {
  FrameRecord* f = frame_record(dir, frame);
  if (!f) return -1;
  const std::string path = object_path(f->own);
  if (!io::file_exists(path)) return kStoreWriteFailed;
  // The record carries the old name and the new one; it is entered once the file has it.
  ChangeRecord rec;
  journal_fill(&rec, kOpRename, kClassFrame, Position{dir, frame, -1}, name);
  char old_name[kNameField];
  std::memcpy(old_name, f->name, sizeof old_name);
  const bool was_unsaved = g_store.dirs[dir].frame_unsaved[frame];
  copy_text(f->name, sizeof f->name, name);
  if (save_frame(dir, frame) != 0) {
    // Not renamed: the file keeps the old name, and so does what the user sees.
    std::memcpy(f->name, old_name, sizeof old_name);
    g_store.dirs[dir].frame_unsaved[frame] = was_unsaved;
    if (!was_unsaved) note_saved(path);
    note_refused("白板改名", errno);
    return kStoreWriteFailed;
  }
  journal_append_record(rec);
  return 0;
}

int save_frame(int dir, int frame) {
  if (frame_count(dir) == 0) return kStoreNoFrame;
  FrameRecord* f = frame_record(dir, frame);
  if (!f) return kStoreNoFrame;
  if (!io::file_exists(object_path(f->own))) return kStoreWriteFailed;
  Stamp saved = new_stamp(f->own.kind);
  saved.serial = f->own.serial;
  f->saved = saved;
  const bool ok = write_frame(*f) == 0;
  g_store.dirs[dir].frame_unsaved[frame] = !ok;
  return ok ? 0 : kStoreWriteFailed;
}

int delete_frame(int dir, int frame) {
  if (!dir_in_use(dir) || g_store.dirs[dir].rec.frame_count == 0) return -1;
  DirSlot& d = g_store.dirs[dir];
  if (dir == 0 && d.rec.frame_count == 1) return kStoreLastFrame;
  if (frame < 0 || static_cast<uint32_t>(frame) >= d.rec.frame_count) return -1;
  if (d.damaged) return kStoreWriteFailed;

  // The Dir's file is written first: a Frame whose removal did not reach the disk stays, in
  // memory too (it would come back at the next start).
  const Stamp stamp = d.rec.frame_stamps[frame];
  ChangeRecord removed;
  journal_fill(&removed, kOpDelete, kClassFrame, Position{dir, frame, -1});
  const uint32_t count = d.rec.frame_count;
  const DirRecord kept = d.rec;
  close_up_stamps(d.rec.frame_stamps, count, static_cast<uint32_t>(frame));
  d.rec.frame_count = count - 1;
  if (write_dir(dir) != 0) {
    d.rec = kept;
    if (!d.unsaved) note_saved(dir_file_path(g_store.root.dir_stamps[dir]));
    note_refused("删除白板", errno);
    return kStoreWriteFailed;
  }
  d.unsaved = false;
  close_up(d.frames, count, static_cast<uint32_t>(frame));
  close_up(d.cases, count, static_cast<uint32_t>(frame));
  close_up(d.frame_unsaved, count, static_cast<uint32_t>(frame));
  timeline_mark_removed(stamp);
  journal_append_record(removed);
  journal_append(kOpModify, kClassDir, Position{dir, -1, -1});
  return 0;
}

int load_cases(int dir, int frame) {
  FrameRecord* f = frame_record(dir, frame);
  if (!f) return -1;
  int rc = 0;
  const uint32_t count = f->case_count;
  for (uint32_t k = 0; k < count; ++k) {
    auto rec = std::unique_ptr<CaseRecord>(new CaseRecord);
    if (read_case(f->case_stamps[k], rec.get()) != 0) {
      // The record held in memory (if any) is the only copy left: keep it.
      rc = kStoreWriteFailed;
      continue;
    }
    case_slots(dir, frame).records[k] = std::move(rec);
  }
  if (auto& slots = g_store.dirs[dir].cases[frame]) {
    for (uint32_t k = count; k < static_cast<uint32_t>(kCaseSlots); ++k) slots->records[k].reset();
  }
  drop_empty_case_slots(dir, frame);
  return rc;
}

Position new_case(int dir, int frame, const char* title, const Stamp& given) {
  Position pos{dir, frame, kStoreNoFrame};
  FrameRecord* f = frame_record(dir, frame);
  if (!f) return pos;
  if (f->case_count >= static_cast<uint32_t>(kMaxNewCases)) {
    pos.kase = kStoreCasesFull;
    return pos;
  }
  const std::string frame_path = object_path(f->own);
  if (!io::file_exists(frame_path)) {
    pos.kase = kStoreWriteFailed;
    return pos;
  }
  Stamp stamp = given;
  if (timeline_add(&stamp, false) != 0 && stamp.kind != kKindPicture)
    stamp.serial = general_serial();
  object_folders(stamp);
  auto rec = std::make_unique<CaseRecord>();
  init_case_record(rec.get(), stamp, title);
  if (io::replace_file(object_path(stamp), rec.get(), sizeof *rec) != 0) {
    note_refused("新便签", errno);
    pos.kase = kStoreWriteFailed;
    return pos;
  }
  const uint32_t k = f->case_count;
  f->case_stamps[k] = stamp;
  f->case_count = k + 1;
  case_slots(dir, frame).records[k] = std::move(rec);
  pos.kase = static_cast<int>(k);
  // Journalled before the Frame file lists the case: a run cut off in between leaves a "new"
  // whose case no list names yet (its commit sends the files as they are), never a listed
  // case that no journal record will ever send to the other machines.
  journal_append(kOpNew, kClassCase, pos);
  journal_append(kOpItemCount, kClassFrame, Position{dir, frame, -1});
  if (commit_new_case(dir, frame, k) != 0) {
    const int error = errno;
    journal_append(kOpDelete, kClassCase, pos);  // cancels the "new" above
    case_slots(dir, frame).records[k].reset();
    note_refused("新便签", error);
    f->case_count = k;
    std::memset(&f->case_stamps[k], 0, sizeof(Stamp));
    pos.kase = kStoreWriteFailed;
    return pos;
  }
  return pos;
}

int save_case(int dir, int frame, int kase) {
  CaseRecord* c = case_record(dir, frame, kase);
  if (!c) return -1;
  size_t len = field_length(c->text, sizeof c->text);
  if (len == sizeof c->text) {
    // No terminator: cut at the last whole character that leaves room for one.
    size_t i = 0;
    while (i < sizeof c->text - 1) {
      const auto b = static_cast<unsigned char>(c->text[i]);
      size_t step = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
      if (i + step > sizeof c->text - 1) break;
      i += step;
    }
    len = i;
  }
  std::memset(c->text + len, 0, sizeof c->text - len);
  Stamp saved = new_stamp(c->own.kind);
  saved.serial = c->own.serial;
  c->saved = saved;
  const std::string path = object_path(c->own);
  if (!io::file_exists(path)) return kStoreWriteFailed;
  if (io::replace_file(path, c, sizeof *c) != 0) {
    // The record in memory is what the user sees: it stays noted until a retry writes it.
    note_save_failed(SavedThing::kCase, path, errno);
    return kStoreWriteFailed;
  }
  note_saved(path);
  return 0;
}

int take_case(int dir, int frame, int kase, std::unique_ptr<CaseRecord>* out) {
  FrameRecord* f = frame_record(dir, frame);
  if (!f || kase < 0 || static_cast<uint32_t>(kase) >= f->case_count) return -1;
  const uint32_t count = f->case_count;
  auto& slots = g_store.dirs[dir].cases[frame];
  std::unique_ptr<CaseRecord> taken;
  if (slots) {
    taken = std::move(slots->records[kase]);
    close_up(slots->records, count, static_cast<uint32_t>(kase));
  }
  close_up_stamps(f->case_stamps, count, static_cast<uint32_t>(kase));
  f->case_count = count - 1;
  drop_empty_case_slots(dir, frame);
  if (out) *out = std::move(taken);
  return 0;
}

Position put_case(int dir, int frame, std::unique_ptr<CaseRecord> rec) {
  Position pos{dir, frame, kStoreNoFrame};
  FrameRecord* f = frame_record(dir, frame);
  if (!f || !rec) return pos;
  if (f->case_count >= static_cast<uint32_t>(kCaseSlots)) {
    pos.kase = kStoreFull;
    return pos;
  }
  const uint32_t k = f->case_count;
  f->case_stamps[k] = rec->own;
  f->case_count = k + 1;
  case_slots(dir, frame).records[k] = std::move(rec);
  pos.kase = static_cast<int>(k);
  return pos;
}

Position move_case(int from_dir, int from_frame, int kase, int to_dir, int to_frame, int x, int y) {
  Position pos{to_dir, to_frame, kStoreNoFrame};
  FrameRecord* src = frame_record(from_dir, from_frame);
  FrameRecord* dst = frame_record(to_dir, to_frame);
  if (!src || !dst || src == dst || kase < 0 || static_cast<uint32_t>(kase) >= src->case_count ||
      !case_record(from_dir, from_frame, kase))
    return pos;
  if (dst->case_count >= static_cast<uint32_t>(kCaseSlots)) {
    pos.kase = kStoreFull;
    return pos;
  }
  // Join the destination first: its saved list is the commit point of the move.
  auto copy = std::make_unique<CaseRecord>(*case_record(from_dir, from_frame, kase));
  copy->x = x;
  copy->y = y;
  pos = put_case(to_dir, to_frame, std::move(copy));
  if (pos.kase < 0) return pos;
  if (save_frame(to_dir, to_frame) != 0) {
    take_case(to_dir, to_frame, pos.kase, nullptr);
    pos.kase = kStoreWriteFailed;
    return pos;
  }
  // Then leave the source. Should this save fail, the case is listed twice on disk and the
  // next load keeps one place; the in-memory list already holds it once.
  take_case(from_dir, from_frame, kase, nullptr);
  save_frame(from_dir, from_frame);
  return pos;
}

int delete_case(int dir, int frame, int kase) {
  FrameRecord* f = frame_record(dir, frame);
  if (!f || kase < 0 || static_cast<uint32_t>(kase) >= f->case_count) return -1;
  const Stamp stamp = f->case_stamps[kase];
  ChangeRecord removed;
  journal_fill(&removed, kOpDelete, kClassCase, Position{dir, frame, kase});
  const bool was_unsaved = g_store.dirs[dir].frame_unsaved[frame];
  std::unique_ptr<CaseRecord> taken;
  take_case(dir, frame, kase, &taken);
  if (save_frame(dir, frame) != 0) {
    // The Frame's file still lists the case: it is not deleted, in memory either (it would
    // come back at the next start).
    const uint32_t count = f->case_count;
    for (uint32_t i = count; i > static_cast<uint32_t>(kase); --i)
      f->case_stamps[i] = f->case_stamps[i - 1];
    f->case_stamps[kase] = stamp;
    f->case_count = count + 1;
    CaseSlots& slots = case_slots(dir, frame);
    for (uint32_t i = count; i > static_cast<uint32_t>(kase); --i)
      slots.records[i] = std::move(slots.records[i - 1]);
    slots.records[kase] = std::move(taken);
    drop_empty_case_slots(dir, frame);
    g_store.dirs[dir].frame_unsaved[frame] = was_unsaved;
    if (!was_unsaved) note_saved(object_path(f->own));
    note_refused("删除便签", errno);
    return kStoreWriteFailed;
  }
  journal_append_record(removed);
  journal_append(kOpModify, kClassFrame, Position{dir, frame, -1});
  timeline_mark_removed(stamp);
  return 0;
}

int retry_unsaved() {
  int left = 0;
  for (int i = 0; i < kDirSlots && static_cast<uint32_t>(i) < g_store.root.dir_count; ++i) {
    if (!dir_writable(i)) continue;
    DirSlot& d = g_store.dirs[i];
    if (d.unsaved) d.unsaved = write_dir(i) != 0;
    left += d.unsaved ? 1 : 0;
    for (uint32_t j = 0; j < d.rec.frame_count && j < static_cast<uint32_t>(kFrameSlots); ++j) {
      if (!d.frame_unsaved[j] || !d.frames[j]) continue;
      d.frame_unsaved[j] = write_frame(*d.frames[j]) != 0;
      left += d.frame_unsaved[j] ? 1 : 0;
    }
  }
  left += timeline_retry_unsaved();
  if (journal_retry_unsaved() != 0) ++left;
  return left;
}

int reorder_cases(int dir, int frame, const int* order, int n) {
  FrameRecord* f = frame_record(dir, frame);
  if (!f || !order || n < 0 || static_cast<uint32_t>(n) != f->case_count) return -1;
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (order[i] < 0 || order[i] >= n || seen[static_cast<size_t>(order[i])]) return -1;
    seen[static_cast<size_t>(order[i])] = 1;
  }
  std::vector<Stamp> stamps(f->case_stamps, f->case_stamps + n);
  for (int i = 0; i < n; ++i) f->case_stamps[i] = stamps[static_cast<size_t>(order[i])];
  if (auto& slots = g_store.dirs[dir].cases[frame]) {
    std::vector<std::unique_ptr<CaseRecord>> recs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) recs[static_cast<size_t>(i)] = std::move(slots->records[i]);
    for (int i = 0; i < n; ++i) slots->records[i] = std::move(recs[static_cast<size_t>(order[i])]);
  }
  return 0;
}

}  // namespace wf::store
