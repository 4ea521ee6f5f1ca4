// The change journal: filling change records from the store, merging them with pending
// entries of the same object, and keeping "log" equal to the in-memory list (entry i lies
// at offset 128 * i). One lock serialises every operation.
#include "store/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/records_io.h"
#include "store/save_report.h"

namespace wf::store {
namespace {

constexpr char kLogName[] = "log";
constexpr char kCompareName[] = "log.compare";  // present: a full comparison is owed
constexpr char kSyncName[] = "sync";            // the time of the last sync (16 bytes)

struct Journal {
  std::mutex lock;
  std::vector<ChangeRecord> list;
  bool loaded = false;
  std::string root_of;  // the data root whose "log" the list mirrors
  size_t sending = 0;   // entries [0, sending) are being sent by a commit: never merged into
  // The damaged "log" could not be set aside: it is never written over (appends stay in
  // memory until the next load).
  bool frozen = false;
  // An entry did not reach "log" (a full disk): the next write rewrites the whole list.
  bool dirty = false;
  const char* notice = nullptr;  // the line about the last load, shown once
};

Journal g_journal;

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool terminated(const char* field, size_t cap) { return field_length(field, cap) < cap; }

bool stamp_date_sound(const Stamp& s) {
  return s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour < 24 &&
         s.minute < 60 && s.second < 60;
}

}  // namespace

bool change_record_sound(const ChangeRecord& e) {
  if (all_zero(&e, sizeof e)) return true;  // cancelled after delivery
  if (e.op > kOpTimelineCheck) return false;
  if (!terminated(e.dir_name, sizeof e.dir_name) ||
      !terminated(e.frame_name, sizeof e.frame_name) || !terminated(e.title, sizeof e.title))
    return false;
  if (e.op == kOpPassword) return e.cls == 0 && e.content_size < sizeof e.data;
  const uint16_t kind = static_cast<uint16_t>(e.stamp.kind & ~kKindRemoved);
  // A timeline check whose object had left its position carries no size.
  const bool sizeless_check = e.op == kOpTimelineCheck && e.content_size == 0;
  switch (e.cls) {
    case kClassDir:
      if (kind != kKindDir || (e.content_size != kDirRecordSize && !sizeless_check)) return false;
      break;
    case kClassFrame:
      if (kind != kKindFrame || (e.content_size != kFrameRecordSize && !sizeless_check))
        return false;
      break;
    case kClassCase:
      if (kind < kKindObject || kind > kKindResult) return false;
      if (e.content_size != kCaseRecordSize && !sizeless_check) return false;
      break;
    case kClassPicture:
      if (kind != kKindPicture) return false;
      break;
    default: return false;
  }
  return stamp_date_sound(e.stamp);
}

namespace {

std::string compare_marker_path() { return store_root() + kCompareName; }

// Reads "log". A file that fails its checks (an empty file, a partial last entry, an entry
// no append makes) keeps every whole sound entry: the damaged file is renamed aside, the
// kept entries are written as the new "log", and a full comparison with the cloud is owed
// (journal_settle_with_store), since what the damage took cannot be known.
int load_locked() {
  g_journal.list.clear();
  g_journal.loaded = true;
  g_journal.frozen = false;
  g_journal.dirty = false;
  g_journal.notice = nullptr;
  g_journal.root_of = store_root();
  std::string path = journal_path();
  long long len = io::file_length(path);
  if (len < 0) return 0;
  size_t count = static_cast<size_t>(len) / kChangeRecordSize;
  std::vector<ChangeRecord> read(count);
  long long n = count > 0 ? io::read_file(path, read.data(), count * kChangeRecordSize) : 0;
  bool damaged = n < 0 || len == 0 || len % static_cast<long long>(kChangeRecordSize) != 0 ||
                 n != static_cast<long long>(count * kChangeRecordSize);
  if (n < 0) n = 0;
  read.resize(static_cast<size_t>(n) / kChangeRecordSize);
  for (const ChangeRecord& e : read) {
    if (change_record_sound(e))
      g_journal.list.push_back(e);
    else
      damaged = true;
  }
  if (!damaged) return static_cast<int>(g_journal.list.size());

  g_journal.notice = kJournalDamagedNotice;
  std::fprintf(stderr, "store: %s failed its checks; %zu whole entries kept\n",
               platform::native_path(path).c_str(), g_journal.list.size());
  io::replace_file(compare_marker_path(), kCompareName, sizeof kCompareName);
  if (io::set_aside(path) != 0) {
    g_journal.frozen = true;  // never written over
    return static_cast<int>(g_journal.list.size());
  }
  if (!g_journal.list.empty())
    platform::write_file_atomic(platform::native_path(path), g_journal.list.data(),
                                g_journal.list.size() * kChangeRecordSize);
  return static_cast<int>(g_journal.list.size());
}

// The list must mirror the "log" of the current data root before it is changed.
void ensure_loaded_locked() {
  if (!g_journal.loaded || g_journal.root_of != store_root()) load_locked();
}

// Writes the whole list as "log" (side file and rename): 0 or -3.
int write_all_locked() {
  if (g_journal.frozen) return kJournalWriteFailed;
  const std::string path = journal_path();
  int rc = g_journal.list.empty()
               ? (io::file_exists(path) ? io::remove_file(path) : 0)
               : platform::write_file_atomic(platform::native_path(path), g_journal.list.data(),
                                             g_journal.list.size() * kChangeRecordSize);
  if (rc != 0) {
    g_journal.dirty = true;
    note_save_failed(SavedThing::kJournal, path, errno);
    return kJournalWriteFailed;
  }
  g_journal.dirty = false;
  note_saved(path);
  return 0;
}

int write_entry_locked(size_t i) {
  if (g_journal.frozen) return kJournalWriteFailed;
  if (g_journal.dirty) return write_all_locked();
  std::string path = journal_path();
  int fd = io::open_update(path);
  const bool created = fd < 0;
  if (created) fd = io::create_file(path);
  if (fd < 0) {
    g_journal.dirty = true;
    note_save_failed(SavedThing::kJournal, path, errno);
    return kJournalWriteFailed;
  }
  // 128-byte entries at multiples of 128 never straddle a sector: a crash leaves the old
  // entry, the new one, or a shorter file whose partial last entry the load leaves out.
  static_assert(io::kSector % kChangeRecordSize == 0);
  int rc = io::write_at(fd, &g_journal.list[i], kChangeRecordSize,
                        static_cast<long long>(i * kChangeRecordSize));
  if (rc == 0) rc = io::sync_fd(fd);
  io::close_fd(&fd);
  if (rc == 0 && created) io::sync_folder_of(path);
  if (rc != 0) {
    // Kept in the list; "log" is written whole at the next chance.
    g_journal.dirty = true;
    note_save_failed(SavedThing::kJournal, path, errno);
    return kJournalWriteFailed;
  }
  return 0;
}

void put_i32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
void put_u32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

const char* dir_name_of(int dir) {
  if (dir < 0 || dir >= kDirSlots) return nullptr;
  return g_store.root.dir_names[dir];
}

// Fills the class-dependent fields; -2 when nothing is at the position.
int fill_dir(ChangeRecord* r, uint8_t op, Position pos, const char* name) {
  if (pos.dir < 0 || pos.dir >= kDirSlots) return kJournalNoObject;
  r->content_size = kDirRecordSize;
  r->stamp = g_store.root.dir_stamps[pos.dir];
  copy_text(r->dir_name, sizeof r->dir_name, dir_name_of(pos.dir));
  if (op == kOpRename) copy_text(reinterpret_cast<char*>(r->data), sizeof r->data, name);
  if (op == kOpItemCount) put_u32(r->data, g_store.dirs[pos.dir].rec.frame_count);
  return 0;
}

int fill_frame(ChangeRecord* r, uint8_t op, Position pos, const char* name) {
  if (pos.dir < 0 || pos.dir >= kDirSlots || pos.frame < 0 || pos.frame >= kFrameSlots)
    return kJournalNoObject;
  const DirSlot& d = g_store.dirs[pos.dir];
  const FrameRecord* f = d.frames[pos.frame].get();
  r->content_size = kFrameRecordSize;
  r->stamp = f ? f->own : d.rec.frame_stamps[pos.frame];
  copy_text(r->dir_name, sizeof r->dir_name, dir_name_of(pos.dir));
  if (f) copy_text(r->frame_name, sizeof r->frame_name, f->name);
  if (op == kOpRename) copy_text(reinterpret_cast<char*>(r->data), sizeof r->data, name);
  if (op == kOpMove && f) {
    put_i32(r->data, f->origin_x);
    put_i32(r->data + 4, f->origin_y);
  }
  if (op == kOpItemCount && f) put_u32(r->data, f->case_count);
  return 0;
}

int fill_case(ChangeRecord* r, uint8_t op, Position pos) {
  const CaseRecord* c = case_record(pos.dir, pos.frame, pos.kase);
  const FrameRecord* f = frame_record(pos.dir, pos.frame);
  if (!c) return kJournalNoObject;
  r->content_size = kCaseRecordSize;
  r->stamp = c->own;
  copy_text(r->dir_name, sizeof r->dir_name, dir_name_of(pos.dir));
  if (f) copy_text(r->frame_name, sizeof r->frame_name, f->name);
  copy_text(r->title, sizeof r->title, c->title);
  if (op == kOpMove) {
    put_i32(r->data, c->x);
    put_i32(r->data + 4, c->y);
  }
  return 0;
}

int fill_record(ChangeRecord* r, uint8_t op, uint8_t cls, Position pos, const char* name,
                const Stamp* stamp) {
  std::memset(r, 0, sizeof *r);
  r->op = op;
  r->cls = cls;
  int rc = kJournalNoObject;
  switch (cls) {
    case kClassDir: rc = fill_dir(r, op, pos, name); break;
    case kClassFrame: rc = fill_frame(r, op, pos, name); break;
    case kClassCase: rc = fill_case(r, op, pos); break;
    case kClassPicture:
      if (!stamp) return kJournalNoObject;
      rc = 0;
      {
        long long len = io::file_length(object_path(*stamp));
        r->content_size = len < 0 ? 0u : static_cast<uint32_t>(len);
      }
      break;
    default: return -1;
  }
  if (op == kOpTimelineCheck && stamp) {
    // A timeline check names its object by the given stamp, even when the position has
    // moved on since the check was made.
    if (rc != 0) {
      std::memset(r, 0, sizeof *r);
      r->op = op;
      r->cls = cls;
      r->content_size = cls == kClassCase ? kCaseRecordSize : 0;
      rc = 0;
    }
    r->stamp = *stamp;
  } else if (cls == kClassPicture && stamp) {
    r->stamp = *stamp;
  }
  return rc;
}

// Merges r into a pending entry of the same object when the operation allows it: returns
// 1 when merged (nothing to append), 0 when r must be appended, or a write error.
int merge_locked(const ChangeRecord& r) {
  if (r.op != kOpDelete && r.op != kOpModify && r.op != kOpMove && r.op != kOpTimelineCheck)
    return 0;
  for (size_t i = g_journal.sending; i < g_journal.list.size(); ++i) {
    ChangeRecord& e = g_journal.list[i];
    if (e.cls != r.cls || !same_object(e.stamp, r.stamp)) continue;
    switch (r.op) {
      case kOpDelete:
        if (e.op != kOpNew) continue;
        e.op = kOpCancelled;
        return write_entry_locked(i) == 0 ? 1 : kJournalWriteFailed;
      case kOpModify:
        if (e.op != kOpModify) continue;
        return 1;
      case kOpMove:
        if (e.op != kOpMove) continue;
        std::memcpy(e.data, r.data, 8);
        return write_entry_locked(i) == 0 ? 1 : kJournalWriteFailed;
      case kOpTimelineCheck: return 1;
    }
  }
  return 0;
}

int append_locked(const ChangeRecord& r) {
  ensure_loaded_locked();
  int merged = merge_locked(r);
  if (merged != 0) return merged < 0 ? merged : 0;
  g_journal.list.push_back(r);
  return write_entry_locked(g_journal.list.size() - 1);
}

}  // namespace

std::string journal_path() { return store_root() + kLogName; }

int journal_fill(ChangeRecord* rec, uint8_t op, uint8_t cls, Position pos, const char* name,
                 const Stamp* stamp) {
  return fill_record(rec, op, cls, pos, name, stamp);
}

int journal_retry_unsaved() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  if (!g_journal.dirty || !g_journal.loaded || g_journal.root_of != store_root()) return 0;
  return write_all_locked();
}

int journal_append(uint8_t op, uint8_t cls, Position pos, const char* name, const Stamp* stamp) {
  ChangeRecord r;
  int rc = fill_record(&r, op, cls, pos, name, stamp);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> hold(g_journal.lock);
  return append_locked(r);
}

int journal_append_password(const char* password) {
  ChangeRecord r;
  std::memset(&r, 0, sizeof r);
  r.op = kOpPassword;
  r.content_size =
      static_cast<uint32_t>(copy_text(reinterpret_cast<char*>(r.data), sizeof r.data, password));
  std::lock_guard<std::mutex> hold(g_journal.lock);
  return append_locked(r);
}

int journal_load() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  return load_locked();
}

int journal_cancel_matching(const ChangeRecord& rec) {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  int cancelled = 0;
  for (size_t i = 0; i < g_journal.list.size(); ++i) {
    ChangeRecord& e = g_journal.list[i];
    if (e.op == kOpCancelled && e.cls == 0) continue;  // already zero-filled
    if (e.cls != rec.cls || !same_object(e.stamp, rec.stamp)) continue;
    std::memset(&e, 0, sizeof e);
    write_entry_locked(i);
    ++cancelled;
  }
  return cancelled;
}

int journal_append_record(const ChangeRecord& rec) {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  return append_locked(rec);
}

size_t journal_begin_send() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  g_journal.sending = g_journal.list.size();
  return g_journal.sending;
}

void journal_end_send() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  g_journal.sending = 0;
}

int journal_remove_sent(size_t n) {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  g_journal.sending = 0;
  if (n > g_journal.list.size()) n = g_journal.list.size();
  g_journal.list.erase(g_journal.list.begin(), g_journal.list.begin() + static_cast<long>(n));
  if (g_journal.frozen) return kJournalWriteFailed;  // the damaged "log" stays as it is
  // The later entries take the place of the sent ones in one step: a crash leaves either
  // the old "log" (everything is sent again) or the new one, never a torn mix.
  return write_all_locked();
}

bool journal_has_pending(uint8_t op, uint8_t cls, const Stamp& stamp) {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  for (const ChangeRecord& e : g_journal.list)
    if (e.op == op && e.cls == cls && same_object(e.stamp, stamp)) return true;
  return false;
}

void journal_delete() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  g_journal.sending = 0;
  if (!g_journal.frozen) io::remove_file(journal_path());
  g_journal.dirty = false;
  g_journal.list.clear();
  g_journal.loaded = true;
  g_journal.root_of = store_root();
}

std::vector<ChangeRecord> journal_entries() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  return g_journal.list;
}

size_t journal_size() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  ensure_loaded_locked();
  return g_journal.list.size();
}

std::string journal_notice() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  return g_journal.notice ? g_journal.notice : "";
}

bool journal_compare_owed() { return io::file_exists(compare_marker_path()); }

namespace {

// Date and time order of two stamps (kind and serial do not count).
bool later_than(const Stamp& a, const Stamp& b) {
  return std::make_tuple(a.year, a.month, a.day, a.hour, a.minute, a.second) >
         std::make_tuple(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

using ObjectKey =
    std::tuple<uint8_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>;
ObjectKey object_key(uint8_t cls, const Stamp& s) {
  return {cls,      static_cast<uint16_t>(s.kind & ~kKindRemoved),
          s.serial, s.year,
          s.month,  s.day,
          s.hour,   s.minute,
          s.second};
}

}  // namespace

int journal_settle_with_store(bool* compared) {
  if (compared) *compared = false;
  if (g_store.local_account) return 0;  // never synced: nothing to compare with
  Stamp last{};
  if (io::read_file(store_root() + kSyncName, &last, sizeof last) !=
      static_cast<long long>(sizeof last))
    std::memset(&last, 0, sizeof last);
  // Only a time a sync wrote says which cases changed since: without one (no sync yet, a
  // full upload, a cloud without sync data, year 1982) the check has nothing to go by.
  const bool synced = last.year > 1982 && last.month >= 1 && last.month <= 12;
  std::set<ObjectKey> journaled;
  for (const ChangeRecord& e : journal_entries())
    if (e.cls != 0) journaled.insert(object_key(e.cls, e.stamp));

  // Cases changed since the last sync must each have an entry; one without means entries
  // were lost (a "log" cut short at a whole entry passes every check of its own).
  struct Loaded {
    Position pos;
    Stamp own;
    bool changed;
  };
  std::vector<Loaded> cases;
  std::vector<Position> frames;
  std::vector<int> dirs;
  int uncovered = 0;
  for (int i = 0; i < kDirSlots && i < dir_count(); ++i) {
    if (g_store.root.dir_names[i][0] == 0 || g_store.dirs[i].damaged) continue;
    dirs.push_back(i);
    for (int j = 0; j < frame_count(i) && j < kFrameSlots; ++j) {
      if (!frame_record(i, j)) continue;
      frames.push_back(Position{i, j, -1});
      for (int k = 0; k < case_count(i, j) && k < kCaseSlots; ++k) {
        const CaseRecord* c = case_record(i, j, k);
        if (!c) continue;
        const bool changed = later_than(c->saved, last);
        if (synced && changed && !journaled.count(object_key(kClassCase, c->own))) ++uncovered;
        cases.push_back(Loaded{Position{i, j, k}, c->own, changed});
      }
    }
  }
  const bool owed = journal_compare_owed();
  if (!owed && uncovered == 0) return 0;
  if (uncovered > 0) {
    std::lock_guard<std::mutex> hold(g_journal.lock);
    if (!g_journal.notice) g_journal.notice = kJournalDamagedNotice;
  }
  // The full comparison, entered as ordinary records: the cloud's timeline checks every
  // object, each Dir and Frame is sent whole (lists, names, positions), and every case
  // changed since the last sync is sent. The update that runs first at the sync cancels
  // the records of objects the cloud changed meanwhile, as for any local change.
  int failed = 0;
  for (const Loaded& c : cases) {
    if (journal_append(kOpTimelineCheck, kClassCase, c.pos, nullptr, &c.own) != 0) ++failed;
    if (c.changed && journal_append(kOpModify, kClassCase, c.pos) != 0) ++failed;
  }
  for (const Position& f : frames) {
    const Stamp own = frame_record(f.dir, f.frame)->own;
    if (journal_append(kOpTimelineCheck, kClassFrame, f, nullptr, &own) != 0) ++failed;
    if (journal_append(kOpItemCount, kClassFrame, f) != 0) ++failed;
  }
  for (int d : dirs) {
    const Position p{d, -1, -1};
    if (journal_append(kOpNew, kClassDir, p) != 0) ++failed;
    if (journal_append(kOpRename, kClassDir, p, g_store.root.dir_names[d]) != 0) ++failed;
    if (journal_append(kOpItemCount, kClassDir, p) != 0) ++failed;
  }
  // Owed until every record is in "log".
  if (failed == 0) {
    io::remove_file(compare_marker_path());
    if (compared) *compared = true;
  } else if (!owed) {
    io::replace_file(compare_marker_path(), kCompareName, sizeof kCompareName);
  }
  return failed == 0 ? 0 : kJournalWriteFailed;
}

void journal_clear_memory() {
  std::lock_guard<std::mutex> hold(g_journal.lock);
  g_journal.sending = 0;
  g_journal.dirty = false;
  g_journal.list.clear();
  g_journal.loaded = false;
  g_journal.root_of.clear();
}

}  // namespace wf::store
