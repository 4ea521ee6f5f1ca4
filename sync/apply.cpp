// The update: the cloud's log after the local sync stamp, fetched batch by batch and applied
// record by record to the account's files, with the local journal records of each applied
// object cancelled (cloud changes win), and the rebuild request set at the end.
//
// Every record and object from the server is untrusted: a record whose operation, class,
// kind or date is out of range, an object of the wrong size for its kind or with counts
// beyond its tables, a picture that does not decode, a Dir name longer than its field are
// skipped with a status line and nothing is written. Paths come only from stamps (numbers),
// so nothing is written outside the account's folder.
//
// Where the cloud's version replaces a local one, this machine's uncommitted work is kept:
// Frame and Dir lists get back the entries this machine added (their "new" is still in the
// journal), and a case that a batch left on no list goes back to the list that named it here; a
// post edited here and in the cloud, or edited here and deleted in the cloud, keeps the local
// version as a conflict copy; cases added or changed here on a whiteboard the cloud deleted are
// moved to another whiteboard.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/picture_codec.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records.h"
#include "store/records_io.h"
#include "store/timeline.h"
#include "sync/frame.h"
#include "sync/run.h"
#include "sync/run_files.h"

namespace wf::sync {
namespace {

using store::ChangeRecord;
using store::Stamp;

// The kind a class's objects carry (Case class: the case parts 101 ... 108).
bool kind_fits_class(uint8_t cls, uint16_t kind) {
  const uint16_t k = kind & 0x7FFF;
  switch (cls) {
    case store::kClassDir: return k == store::kKindDir;
    case store::kClassFrame: return k == store::kKindFrame;
    case store::kClassCase: return k >= store::kKindObject && k < store::kKindPicture;
    case store::kClassPicture: return k == store::kKindPicture;
    default: return false;
  }
}

// A record the applier can act on: known operation; for operations on objects a known class
// whose kind matches, and a stamp whose date lies in range.
bool record_acceptable(const ChangeRecord& r) {
  if (r.op == store::kOpCancelled || r.op == store::kOpTimelineCheck) return true;
  if (r.op == store::kOpPassword) return true;
  if (r.op > store::kOpTimelineCheck) return false;
  if (!kind_fits_class(r.cls, r.stamp.kind)) return false;
  if (!wire::stamp_in_range(r.stamp) || r.stamp.year >= store::kTimelineYears) return false;
  if (r.stamp.month == 0 || r.stamp.day == 0) return false;
  return true;
}

bool is_duplicate(const ChangeRecord& r, const AppliedList& applied) {
  if (r.op != store::kOpModify) return false;
  for (const ChangeRecord& a : applied)
    if (a.op == store::kOpModify && a.cls == r.cls && std::memcmp(&a.stamp, &r.stamp, 8) == 0 &&
        wire::stamp_value(a.stamp) == wire::stamp_value(r.stamp))
      return true;
  return false;
}

// Checks downloaded bytes against the kind: the exact size, counts inside their tables,
// pictures that decode.
bool object_acceptable(uint16_t kind, const std::vector<uint8_t>& bytes) {
  const uint16_t k = kind & 0x7FFF;
  if (wire::is_picture_kind(kind)) {
    platform::Picture pic;
    return !bytes.empty() && platform::decode_picture(bytes.data(), bytes.size(), &pic) == 0;
  }
  if (bytes.size() != wire::content_size_of(kind)) return false;
  if (k == store::kKindDir) return store::check_dir_record(bytes.data(), bytes.size()) == 0;
  if (k == store::kKindFrame) return store::check_frame_record(bytes.data(), bytes.size()) == 0;
  if (k == store::kKindCase) return store::check_case_record(bytes.data(), bytes.size()) == 0;
  return true;
}

// Downloads the object of a record: > 0 its length, 0 refused (skip), < 0 failed (the batch
// fails; the channel is closed).
long download(Channel& ch, const Stamp& stamp, std::vector<uint8_t>* out) {
  const long n = wire::is_picture_kind(stamp.kind) ? sync_fileGetPicture(ch, stamp, out)
                                                   : sync_fileGet(ch, stamp, out);
  if (n <= 0) {
    lv2_close(ch);
    return -1;
  }
  out->resize(static_cast<size_t>(n));
  if (!object_acceptable(stamp.kind, *out)) {
    status(kMsgUpdBadObject, stamp);
    return 0;
  }
  return n;
}

int write_object(const Stamp& stamp, const std::vector<uint8_t>& bytes) {
  if (store::object_folders(stamp) != 0) return -1;
  return store::replace_stored_file(store::object_path(stamp), bytes.data(), bytes.size(),
                                    store::kFlushLater);
}

// ---- root.frame ----

bool read_root(store::RootRecord* root) {
  return read_stored_exact(store::root_file_path(), root, sizeof *root) == 0 &&
         store::check_root_record(root, sizeof *root) == 0;
}

bool same_dir(const Stamp& a, const Stamp& b) {  // by everything but the kind
  return a.serial == b.serial && a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

int find_root_dir(const store::RootRecord& root, const Stamp& s) {
  for (uint32_t i = 0; i < root.dir_count && i < store::kDirSlots; ++i)
    if (same_dir(root.dir_stamps[i], s)) return static_cast<int>(i);
  return -1;
}

void append_dir(const ChangeRecord& r) {
  store::RootRecord root;
  if (!read_root(&root)) return;
  const size_t name_len = store::field_length(r.dir_name, sizeof r.dir_name);
  if (root.dir_count >= static_cast<uint32_t>(store::kMaxDirs) ||
      name_len > static_cast<size_t>(store::kMaxDirName) || name_len == 0)
    return;
  if (find_root_dir(root, r.stamp) >= 0) return;  // applied before
  const uint32_t i = root.dir_count;
  std::memset(root.dir_names[i], 0, store::kNameField);
  std::memcpy(root.dir_names[i], r.dir_name, name_len);
  root.dir_stamps[i] = r.stamp;
  root.dir_stamps[i].kind = store::kKindDir;
  root.dir_count = i + 1;
  store::replace_stored_file(store::root_file_path(), &root, sizeof root, store::kFlushLater);
}

void remove_dir(const ChangeRecord& r) {
  store::RootRecord root;
  if (!read_root(&root) || root.dir_count <= 1) return;
  const int at = find_root_dir(root, r.stamp);
  if (at < 0) return;
  const uint32_t n = root.dir_count;
  for (uint32_t i = static_cast<uint32_t>(at); i + 1 < n; ++i) {
    std::memcpy(root.dir_names[i], root.dir_names[i + 1], store::kNameField);
    root.dir_stamps[i] = root.dir_stamps[i + 1];
  }
  std::memset(root.dir_names[n - 1], 0, store::kNameField);
  root.dir_stamps[n - 1] = Stamp{};
  root.dir_count = n - 1;
  store::replace_stored_file(store::root_file_path(), &root, sizeof root, store::kFlushLater);
  store::io::remove_file(store::dir_file_path(r.stamp));
}

void rename_dir(const ChangeRecord& r) {
  store::RootRecord root;
  if (!read_root(&root)) return;
  const int at = find_root_dir(root, r.stamp);
  if (at < 0) return;
  const char* name = reinterpret_cast<const char*>(r.data);
  const size_t len = store::field_length(name, sizeof r.data);
  if (len == 0 || len > static_cast<size_t>(store::kMaxDirName)) return;
  std::memset(root.dir_names[at], 0, store::kNameField);
  std::memcpy(root.dir_names[at], name, len);
  store::replace_stored_file(store::root_file_path(), &root, sizeof root, store::kFlushLater);
}

// ---- Patches of whole files ----

template <class Patch>
void patch_object(const Stamp& stamp, size_t size, Patch patch) {
  std::vector<uint8_t> bytes(size);
  const std::string path = store::object_path(stamp);
  if (path.empty() || read_stored_exact(path, bytes.data(), size) != 0) return;
  patch(bytes.data());
  store::replace_stored_file(path, bytes.data(), size, store::kFlushLater);
}

// ---- Keeping this machine's uncommitted work ----

bool listed(const Stamp* list, uint32_t n, const Stamp& s) {
  for (uint32_t i = 0; i < n; ++i)
    if (store::same_object(list[i], s)) return true;
  return false;
}

// Adds back to a downloaded list the entries of the local list that this machine added and
// has not committed (their "new" is still in the journal). Returns how many were added.
uint32_t merge_new_entries(Stamp* list, uint32_t* count, uint32_t cap, const Stamp* local,
                           uint32_t local_count, uint8_t entry_class) {
  uint32_t added = 0;
  for (uint32_t i = 0; i < local_count && *count < cap; ++i) {
    const Stamp& s = local[i];
    if (listed(list, *count, s)) continue;
    if (!store::journal_has_pending(store::kOpNew, entry_class, s)) continue;
    list[(*count)++] = s;
    ++added;
  }
  return added;
}

// Cases whose delete from the cloud this update applied: their local version lives on as a
// conflict copy, never under their own identity.
std::vector<Stamp> g_cloud_deleted_cases;

bool deleted_by_cloud(const Stamp& kase) {
  return std::any_of(g_cloud_deleted_cases.begin(), g_cloud_deleted_cases.end(),
                     [&](const Stamp& s) { return store::same_object(s, kase); });
}

// The cases and whiteboards that the batch being applied deletes (filled before its first
// record): a list merged early in the batch already knows of a delete that comes later.
std::vector<Stamp> g_batch_deletes;

bool deleted_in_batch(const Stamp& s) {
  return std::any_of(g_batch_deletes.begin(), g_batch_deletes.end(),
                     [&](const Stamp& d) { return store::same_object(d, s); });
}

// Adds back to a downloaded Frame the cases that this machine pasted onto it and has not
// committed: the local list changed here (its count is in the journal) and names a case whose
// own change is in the journal too, and the cloud deleted neither in this update. The cloud's
// list predates the paste; taking it whole would leave the case on no list. Returns how many
// were added.
uint32_t merge_pasted_entries(const Stamp& frame_stamp, store::FrameRecord* cloud,
                              const store::FrameRecord& local) {
  if (!store::journal_has_pending(store::kOpItemCount, store::kClassFrame, frame_stamp)) return 0;
  uint32_t added = 0;
  const uint32_t n = std::min<uint32_t>(local.case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n && cloud->case_count < store::kCaseSlots; ++i) {
    const Stamp& s = local.case_stamps[i];
    if (listed(cloud->case_stamps, cloud->case_count, s)) continue;
    if (!store::journal_has_pending(store::kOpModify, store::kClassCase, s)) continue;
    if (deleted_in_batch(s) || deleted_by_cloud(s)) continue;
    cloud->case_stamps[cloud->case_count++] = s;
    ++added;
  }
  return added;
}

// Takes out of a downloaded list the entries this machine deleted and has not committed
// (their "delete" is still in the journal): the cloud's list predates that delete, and
// taking it whole would bring the deleted object back. Returns how many went.
uint32_t drop_deleted_entries(Stamp* list, uint32_t* count, uint8_t entry_class) {
  uint32_t kept = 0;
  const uint32_t n = *count;
  for (uint32_t i = 0; i < n; ++i) {
    if (store::journal_has_pending(store::kOpDelete, entry_class, list[i])) continue;
    list[kept++] = list[i];
  }
  for (uint32_t i = kept; i < n; ++i) list[i] = Stamp{};
  *count = kept;
  return n - kept;
}

// A modify-with-item-count record of a merged list, so that the next commit sends it.
void journal_merged(uint8_t cls, const Stamp& stamp, uint32_t count, uint32_t size) {
  ChangeRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.op = store::kOpItemCount;
  rec.cls = cls;
  rec.content_size = size;
  rec.stamp = stamp;
  std::memcpy(rec.data, &count, 4);
  store::journal_append_record(rec);
}

// What a replaced Frame or Dir leaves to do after the cancellation of its journal records.
struct Followup {
  bool merged = false;
  uint8_t cls = 0;
  Stamp stamp{};
  uint32_t count = 0;
  uint32_t size = 0;
  bool conflict = false;
  std::vector<uint8_t> local_case;  // the local post that lost
};

void set_merged(Followup* f, uint8_t cls, const Stamp& stamp, uint32_t count, uint32_t size) {
  f->merged = true;
  f->cls = cls;
  f->stamp = stamp;
  f->count = count;
  f->size = size;
}

// Cases that a Frame from the cloud no longer lists, with the Frame that listed them here:
// a delete of one of them that arrives later still knows its whiteboard. One update's worth.
std::vector<std::pair<Stamp, Stamp>> g_left_frames;

void note_left_entries(const Stamp& frame_stamp, const store::FrameRecord& local,
                       const store::FrameRecord& cloud) {
  constexpr size_t kMostRemembered = 1 << 16;  // a hostile log cannot grow it without end
  if (g_left_frames.size() > kMostRemembered) g_left_frames.clear();
  const uint32_t n = std::min<uint32_t>(local.case_count, store::kCaseSlots);
  const uint32_t m = std::min<uint32_t>(cloud.case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n; ++i)
    if (!listed(cloud.case_stamps, m, local.case_stamps[i]))
      g_left_frames.emplace_back(local.case_stamps[i], frame_stamp);
}

void merge_frame(const Stamp& stamp, std::vector<uint8_t>* bytes, Followup* f) {
  auto local = std::make_unique<store::FrameRecord>();
  if (read_stored_exact(store::object_path(stamp), local.get(), sizeof *local) != 0 ||
      store::check_frame_record(local.get(), sizeof *local) != 0)
    return;
  auto* fr = reinterpret_cast<store::FrameRecord*>(bytes->data());
  note_left_entries(stamp, *local, *fr);
  uint32_t count = fr->case_count;
  const uint32_t dropped = drop_deleted_entries(fr->case_stamps, &count, store::kClassCase);
  uint32_t added = merge_new_entries(fr->case_stamps, &count, store::kCaseSlots, local->case_stamps,
                                     local->case_count, store::kClassCase);
  fr->case_count = count;
  added += merge_pasted_entries(stamp, fr, *local);
  if (added == 0 && dropped == 0) return;
  count = fr->case_count;
  set_merged(f, store::kClassFrame, stamp, count, store::kFrameRecordSize);
}

void merge_dir(const Stamp& stamp, std::vector<uint8_t>* bytes, Followup* f) {
  store::DirRecord local;
  if (read_stored_exact(store::object_path(stamp), &local, sizeof local) != 0 ||
      store::check_dir_record(&local, sizeof local) != 0)
    return;
  auto* dr = reinterpret_cast<store::DirRecord*>(bytes->data());
  uint32_t count = dr->frame_count;
  const uint32_t dropped = drop_deleted_entries(dr->frame_stamps, &count, store::kClassFrame);
  if (merge_new_entries(dr->frame_stamps, &count, store::kMaxFramesPerDir, local.frame_stamps,
                        local.frame_count, store::kClassFrame) == 0 &&
      dropped == 0)
    return;
  dr->frame_count = count;
  set_merged(f, store::kClassDir, stamp, count, store::kDirRecordSize);
}

// The texts a user writes into a post: title, text, map signs and content items.
bool post_differs(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + store::kCaseTitleField, b + store::kCaseTitleField,
                     store::kCaseUp - store::kCaseTitleField) != 0;
}

void note_conflict(const Stamp& stamp, const std::vector<uint8_t>& cloud, Followup* f) {
  if ((stamp.kind & 0x7FFF) != store::kKindCase) return;
  if (!store::journal_has_pending(store::kOpModify, store::kClassCase, stamp)) return;
  // Deleted here after the edit: the user's own delete retired the local version; the cloud's
  // comes back (relist_changed_case) and no copy of the deleted one is made.
  if (store::journal_has_pending(store::kOpDelete, store::kClassCase, stamp)) return;
  std::vector<uint8_t> local(store::kCaseRecordSize);
  if (read_stored_exact(store::object_path(stamp), local.data(), local.size()) != 0) return;
  if (!post_differs(local.data(), cloud.data())) return;
  f->conflict = true;
  f->stamp = stamp;
  f->local_case = std::move(local);
}

// Adds a case to the end of a Frame's list, writes the Frame, enters the case in its month
// timeline and journals the list's new count, so the next commit sends it. False when the
// Frame cannot be read, is full or cannot be written.
bool append_to_frame(const Stamp& frame_stamp, const Stamp& kase) {
  auto fr = std::make_unique<store::FrameRecord>();
  const std::string frame_path = store::object_path(frame_stamp);
  if (read_stored_exact(frame_path, fr.get(), sizeof *fr) != 0 ||
      fr->case_count >= static_cast<uint32_t>(store::kCaseSlots))
    return false;
  fr->case_stamps[fr->case_count++] = kase;
  if (store::replace_stored_file(frame_path, fr.get(), sizeof *fr, store::kFlushLater) != 0)
    return false;
  store::timeline_add_as_is(kase);
  journal_merged(store::kClassFrame, frame_stamp, fr->case_count, store::kFrameRecordSize);
  return true;
}

// Calls visit(frame stamp, Frame) for every readable Frame of every Dir that root.frame
// lists, in order, until visit returns false.
template <class Visit>
void for_each_frame(Visit visit) {
  store::RootRecord root;
  if (!read_root(&root)) return;
  auto fr = std::make_unique<store::FrameRecord>();
  for (uint32_t i = 0; i < root.dir_count && i < store::kDirSlots; ++i) {
    store::DirRecord d;
    if (read_stored_exact(store::dir_file_path(root.dir_stamps[i]), &d, sizeof d) != 0 ||
        store::check_dir_record(&d, sizeof d) != 0)
      continue;
    for (uint32_t j = 0; j < d.frame_count; ++j) {
      if (read_stored_exact(store::object_path(d.frame_stamps[j]), fr.get(), sizeof *fr) != 0 ||
          store::check_frame_record(fr.get(), sizeof *fr) != 0)
        continue;
      if (!visit(d.frame_stamps[j], *fr)) return;
    }
  }
}

// Finds the Frame file that lists the case, walking root.frame, the Dirs and their Frames;
// a Frame given as `except` does not count.
bool find_frame_of(const Stamp& kase, Stamp* frame_stamp, const Stamp* except = nullptr) {
  bool found = false;
  for_each_frame([&](const Stamp& f, const store::FrameRecord& fr) {
    if (except && store::same_object(f, *except)) return true;
    if (!listed(fr.case_stamps, std::min<uint32_t>(fr.case_count, store::kCaseSlots), kase))
      return true;
    *frame_stamp = f;
    found = true;
    return false;
  });
  return found;
}

// Every case some Frame lists, with that Frame.
std::vector<std::pair<Stamp, Stamp>> listed_cases() {
  std::vector<std::pair<Stamp, Stamp>> out;
  for_each_frame([&](const Stamp& f, const store::FrameRecord& fr) {
    const uint32_t n = std::min<uint32_t>(fr.case_count, store::kCaseSlots);
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(fr.case_stamps[i], f);
    return true;
  });
  return out;
}

// ---- Placing a kept copy ----

// Where a case lies on its whiteboard; cases with no size of their own count as a new post.
struct Area {
  int64_t x, y, w, h;
};
constexpr int64_t kPlainCaseWidth = 300, kPlainCaseHeight = 260;
constexpr int64_t kCopyGap = 20;  // between a kept copy and its neighbours
constexpr int kSpotRings = 60;    // how far out (in gaps) a free spot is looked for

Area area_of(const store::CaseRecord& c) {
  return {c.x, c.y, c.width > 0 ? c.width : kPlainCaseWidth,
          c.height > 0 ? c.height : kPlainCaseHeight};
}

bool overlaps(const Area& a, const Area& b) {
  return a.x < b.x + b.w + kCopyGap && b.x < a.x + a.w + kCopyGap && a.y < b.y + b.h + kCopyGap &&
         b.y < a.y + a.h + kCopyGap;
}

// The areas of the cases a Frame lists (those whose files read).
std::vector<Area> areas_on(const store::FrameRecord& fr) {
  std::vector<Area> out;
  auto rec = std::make_unique<store::CaseRecord>();
  const uint32_t n = std::min<uint32_t>(fr.case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n; ++i)
    if (read_stored_exact(store::object_path(fr.case_stamps[i]), rec.get(), sizeof *rec) == 0)
      out.push_back(area_of(*rec));
  return out;
}

// Whether another case the Frame lists already holds the same writing (text, signs, items)
// as the given record: a copy of it would keep nothing that is not there already.
bool writing_already_on(const store::FrameRecord& fr, const uint8_t* kase) {
  std::vector<uint8_t> other(store::kCaseRecordSize);
  Stamp own;
  std::memcpy(&own, kase + store::kCaseOwnStamp, sizeof own);
  const uint32_t n = std::min<uint32_t>(fr.case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n; ++i) {
    if (store::same_object(fr.case_stamps[i], own)) continue;  // the case the copy is kept of
    if (read_stored_exact(store::object_path(fr.case_stamps[i]), other.data(), other.size()) != 0)
      continue;
    if (std::memcmp(other.data() + store::kCaseText, kase + store::kCaseText,
                    store::kCaseUp - store::kCaseText) == 0)
      return true;
  }
  return false;
}

// The free spot nearest to `want` (its own place first, then ring after ring of places one
// gap apart, nearest first); right of it when the neighbourhood is full.
void place_clear(Area* want, const std::vector<Area>& taken) {
  auto free_at = [&](int64_t x, int64_t y) {
    const Area a{x, y, want->w, want->h};
    for (const Area& t : taken)
      if (overlaps(a, t)) return false;
    return true;
  };
  for (int ring = 0; ring <= kSpotRings; ++ring) {
    int64_t best_d = -1, bx = 0, by = 0;
    for (int i = -ring; i <= ring; ++i) {
      for (int j = -ring; j <= ring; ++j) {
        if (std::max(std::abs(i), std::abs(j)) != ring) continue;
        const int64_t x = want->x + i * kCopyGap, y = want->y + j * kCopyGap;
        const int64_t d = int64_t(i) * i + int64_t(j) * j;
        if ((best_d < 0 || d < best_d) && free_at(x, y)) {
          best_d = d;
          bx = x;
          by = y;
        }
      }
    }
    if (best_d >= 0) {
      want->x = bx;
      want->y = by;
      return;
    }
  }
  want->x += want->w + kCopyGap;
}

int32_t clamp_to_board(int64_t v) {
  constexpr int64_t kLimit = int64_t(1) << 24;  // the farthest a whiteboard's origin goes
  return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// ---- Keeping this machine's work as a copy ----

// Keeps a local case as a new case on the Frame `frame_stamp`: a new identity, its title
// marked as a conflict copy, placed at the free spot nearest its own place, journalled as
// new (and the Frame's count as changed) so that it reaches the other machines too.
// Returns whether the copy was written.
bool keep_copy_on(const Stamp& frame_stamp, const std::vector<uint8_t>& local_case) {
  if (local_case.size() != store::kCaseRecordSize) return false;
  auto fr = std::make_unique<store::FrameRecord>();
  const std::string frame_path = store::object_path(frame_stamp);
  if (read_stored_exact(frame_path, fr.get(), sizeof *fr) != 0 ||
      store::check_frame_record(fr.get(), sizeof *fr) != 0 ||
      fr->case_count >= static_cast<uint32_t>(store::kCaseSlots))
    return false;
  if (writing_already_on(*fr, local_case.data())) return true;  // nothing would be lost
  Stamp copy = store::new_stamp(store::kKindCase);
  if (store::timeline_add(&copy, false) != 0) return false;
  auto rec = std::make_unique<store::CaseRecord>();
  std::memcpy(rec.get(), local_case.data(), sizeof *rec);
  rec->own = copy;
  rec->saved = copy;
  if (std::strncmp(rec->title, kConflictMark, std::strlen(kConflictMark)) != 0) {
    char title[store::kNameField * 2];
    std::snprintf(title, sizeof title, "%s%.*s", kConflictMark,
                  static_cast<int>(store::field_length(rec->title, sizeof rec->title)), rec->title);
    store::copy_text(rec->title, sizeof rec->title, title);
  }
  // A copy carries no associations: the cases they point at keep theirs to the original.
  std::memset(&rec->up, 0, sizeof rec->up);
  std::memset(&rec->lateral, 0, sizeof rec->lateral);
  std::memset(&rec->down, 0, sizeof rec->down);
  Area spot = area_of(*rec);
  place_clear(&spot, areas_on(*fr));
  rec->x = clamp_to_board(spot.x);
  rec->y = clamp_to_board(spot.y);
  if (store::object_folders(copy) != 0 ||
      store::replace_stored_file(store::object_path(copy), rec.get(), sizeof *rec,
                                 store::kFlushLater) != 0)
    return false;
  fr->case_stamps[fr->case_count++] = copy;
  if (store::replace_stored_file(frame_path, fr.get(), sizeof *fr, store::kFlushLater) != 0)
    return false;

  ChangeRecord rnew;
  std::memset(&rnew, 0, sizeof rnew);
  rnew.op = store::kOpNew;
  rnew.cls = store::kClassCase;
  rnew.content_size = store::kCaseRecordSize;
  rnew.stamp = copy;
  store::copy_text(rnew.frame_name, sizeof rnew.frame_name, fr->name);
  store::copy_text(rnew.title, sizeof rnew.title, rec->title);
  store::journal_append_record(rnew);
  journal_merged(store::kClassFrame, frame_stamp, fr->case_count, store::kFrameRecordSize);
  return true;
}

// Keeps the losing local post of an edit on both machines beside the original.
void keep_conflict_copy(const Followup& f) {
  Stamp frame_stamp;
  if (!find_frame_of(f.stamp, &frame_stamp)) return;
  if (keep_copy_on(frame_stamp, f.local_case)) status(kMsgUpdConflict, f.stamp);
}

// Whether this machine changed the case since its last commit (typed, moved, resized, new).
bool changed_here(const Stamp& kase) {
  return store::journal_has_pending(store::kOpModify, store::kClassCase, kase) ||
         store::journal_has_pending(store::kOpMove, store::kClassCase, kase) ||
         store::journal_has_pending(store::kOpNew, store::kClassCase, kase);
}

std::vector<uint8_t> read_local_case(const Stamp& kase) {
  std::vector<uint8_t> bytes(store::kCaseRecordSize);
  if (read_stored_exact(store::object_path(kase), bytes.data(), bytes.size()) != 0 ||
      store::check_case_record(bytes.data(), bytes.size()) != 0)
    bytes.clear();
  return bytes;
}

bool frame_it_left(const Stamp& kase, Stamp* frame_stamp) {
  for (auto it = g_left_frames.rbegin(); it != g_left_frames.rend(); ++it)
    if (store::same_object(it->first, kase)) {
      *frame_stamp = it->second;
      return true;
    }
  return false;
}

// A case the cloud deleted that this machine changed: the local version is kept as a
// conflict copy on its whiteboard (a delete never silently wins over an edit).
void keep_deleted_but_changed_case(const Stamp& kase) {
  if (!changed_here(kase)) return;
  const std::vector<uint8_t> local = read_local_case(kase);
  if (local.empty()) return;
  Stamp frame_stamp;
  if (!find_frame_of(kase, &frame_stamp) && !frame_it_left(kase, &frame_stamp)) return;
  if (keep_copy_on(frame_stamp, local)) status(kMsgUpdConflict, kase);
}

// Takes a case off a Frame's list, writes the Frame and journals the list's new count. False
// when the Frame cannot be read or written.
bool drop_from_frame(const Stamp& frame_stamp, const Stamp& kase) {
  auto fr = std::make_unique<store::FrameRecord>();
  const std::string frame_path = store::object_path(frame_stamp);
  if (read_stored_exact(frame_path, fr.get(), sizeof *fr) != 0 ||
      store::check_frame_record(fr.get(), sizeof *fr) != 0)
    return false;
  uint32_t count = std::min<uint32_t>(fr->case_count, store::kCaseSlots), kept = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!store::same_object(fr->case_stamps[i], kase)) fr->case_stamps[kept++] = fr->case_stamps[i];
  for (uint32_t i = kept; i < count; ++i) fr->case_stamps[i] = Stamp{};
  fr->case_count = kept;
  if (store::replace_stored_file(frame_path, fr.get(), sizeof *fr, store::kFlushLater) != 0)
    return false;
  journal_merged(store::kClassFrame, frame_stamp, kept, store::kFrameRecordSize);
  return true;
}

// A case the cloud deleted: this machine's changes to it live on as a conflict copy, and no
// list here names the deleted identity any longer. The cloud's list of the whiteboard it was
// deleted from no longer names it, but a paste here may have put it on another whiteboard,
// whose list would bring it back with the next commit, beside its copy.
void apply_case_delete(const Stamp& kase) {
  keep_deleted_but_changed_case(kase);
  Stamp frame_stamp;
  while (find_frame_of(kase, &frame_stamp))
    if (!drop_from_frame(frame_stamp, kase)) break;
}

// The Frame that takes the cases rescued from a whiteboard the cloud deleted: another
// whiteboard of the same Dir when there is one, else the first whiteboard of the account.
bool rescue_frame(const Stamp& deleted, Stamp* target, std::string* target_name) {
  store::RootRecord root;
  if (!read_root(&root)) return false;
  auto fr = std::make_unique<store::FrameRecord>();
  bool found = false;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (uint32_t i = 0; i < root.dir_count && i < store::kDirSlots && !found; ++i) {
      store::DirRecord d;
      if (read_stored_exact(store::dir_file_path(root.dir_stamps[i]), &d, sizeof d) != 0 ||
          store::check_dir_record(&d, sizeof d) != 0)
        continue;
      // First pass: only the Dir that lists the deleted whiteboard.
      if (pass == 0 && !listed(d.frame_stamps, d.frame_count, deleted)) continue;
      for (uint32_t j = 0; j < d.frame_count && !found; ++j) {
        if (store::same_object(d.frame_stamps[j], deleted)) continue;
        if (read_stored_exact(store::object_path(d.frame_stamps[j]), fr.get(), sizeof *fr) != 0 ||
            store::check_frame_record(fr.get(), sizeof *fr) != 0 ||
            fr->case_count >= static_cast<uint32_t>(store::kCaseSlots))
          continue;
        *target = d.frame_stamps[j];
        *target_name = std::string(fr->name, store::field_length(fr->name, sizeof fr->name));
        found = true;
      }
    }
  }
  return found;
}

// Moves a case this machine holds onto the Frame `frame_stamp`, at the free spot nearest its
// own place there: the case file is rewritten with its new place (its own pending record sends
// it) and the Frame's new count is journalled. False when either file cannot be written.
bool move_onto(const Stamp& frame_stamp, const Stamp& kase) {
  auto fr = std::make_unique<store::FrameRecord>();
  auto rec = std::make_unique<store::CaseRecord>();
  const std::string case_path = store::object_path(kase);
  if (read_stored_exact(store::object_path(frame_stamp), fr.get(), sizeof *fr) != 0 ||
      store::check_frame_record(fr.get(), sizeof *fr) != 0 ||
      read_stored_exact(case_path, rec.get(), sizeof *rec) != 0)
    return false;
  Area spot = area_of(*rec);
  place_clear(&spot, areas_on(*fr));
  if (rec->x != clamp_to_board(spot.x) || rec->y != clamp_to_board(spot.y)) {
    rec->x = clamp_to_board(spot.x);
    rec->y = clamp_to_board(spot.y);
    if (store::replace_stored_file(case_path, rec.get(), sizeof *rec, store::kFlushLater) != 0)
      return false;
  }
  return append_to_frame(frame_stamp, kase);
}

// A whiteboard the cloud deleted on which this machine added or changed cases (typed into,
// moved there by a cut and paste, or made there as conflict copies): those cases move, with
// their identities and their own pending records, to another whiteboard, and the user is told
// in one notice line. A copy would leave the original of a case pasted there from another
// whiteboard to come back with that whiteboard's list from the cloud: the same text twice.
void rescue_cases_of_deleted_frame(const Stamp& frame_stamp) {
  auto fr = std::make_unique<store::FrameRecord>();
  if (read_stored_exact(store::object_path(frame_stamp), fr.get(), sizeof *fr) != 0 ||
      store::check_frame_record(fr.get(), sizeof *fr) != 0)
    return;
  const std::string board(fr->name, store::field_length(fr->name, sizeof fr->name));
  Stamp target;
  std::string target_name;
  int kept = 0;
  const uint32_t n = std::min<uint32_t>(fr->case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n; ++i) {
    const Stamp kase = fr->case_stamps[i];
    if (!changed_here(kase) || deleted_by_cloud(kase)) continue;
    Stamp elsewhere;
    if (find_frame_of(kase, &elsewhere, &frame_stamp)) continue;  // it lives on there
    if (read_local_case(kase).empty()) continue;
    if (kept == 0 && !rescue_frame(frame_stamp, &target, &target_name)) return;
    if (!move_onto(target, kase)) continue;
    ++kept;
  }
  if (kept == 0) return;
  char line[256];
  std::snprintf(line, sizeof line, kMsgRescuedCases, board.c_str(), kept, target_name.c_str());
  shell::leave_notice(line);
}

// A whiteboard this machine deleted (not yet committed) on which the cloud has cases this
// machine never saw there: the delete was made without seeing them, so
// they move to another whiteboard, with one notice line, instead of going with it. `cloud`
// is the cloud's version of the Frame; the local file still holds the list as deleted.
void keep_cloud_work_of_deleted_frame(const Stamp& frame_stamp, const std::vector<uint8_t>& cloud) {
  if (!store::journal_has_pending(store::kOpDelete, store::kClassFrame, frame_stamp)) return;
  auto local = std::make_unique<store::FrameRecord>();
  const bool have_local =
      read_stored_exact(store::object_path(frame_stamp), local.get(), sizeof *local) == 0 &&
      store::check_frame_record(local.get(), sizeof *local) == 0;
  const auto* fr = reinterpret_cast<const store::FrameRecord*>(cloud.data());
  const std::string board(fr->name, store::field_length(fr->name, sizeof fr->name));
  Stamp target;
  std::string target_name;
  int kept = 0;
  const uint32_t n = std::min<uint32_t>(fr->case_count, store::kCaseSlots);
  for (uint32_t i = 0; i < n; ++i) {
    const Stamp kase = fr->case_stamps[i];
    if (store::journal_has_pending(store::kOpDelete, store::kClassCase, kase)) continue;
    const bool known =
        have_local &&
        listed(local->case_stamps, std::min<uint32_t>(local->case_count, store::kCaseSlots), kase);
    if (known) continue;  // deleted with the whiteboard as the user saw it
    Stamp elsewhere;
    if (find_frame_of(kase, &elsewhere)) continue;  // it lives on there
    if (kept == 0 && !rescue_frame(frame_stamp, &target, &target_name)) return;
    if (!append_to_frame(target, kase)) break;
    ++kept;
  }
  if (kept == 0) return;
  char line[256];
  std::snprintf(line, sizeof line, kMsgKeptFromDeletedHere, board.c_str(), kept,
                target_name.c_str());
  shell::leave_notice(line);
}

// The local delete record of a case, when this machine deleted it since its last commit.
bool pending_delete_of(const Stamp& kase, ChangeRecord* out) {
  if (!store::journal_has_pending(store::kOpDelete, store::kClassCase, kase)) return false;
  for (const ChangeRecord& e : store::journal_entries())
    if (e.op == store::kOpDelete && e.cls == store::kClassCase &&
        store::same_object(e.stamp, kase)) {
      *out = e;
      return true;
    }
  return false;
}

// The whiteboard a local delete took the case from: the one of that Dir and name (the record
// names both), else the first of that name, else the rescue whiteboard.
bool frame_named_in(const ChangeRecord& del, Stamp* target) {
  store::RootRecord root;
  if (!read_root(&root)) return false;
  const std::string dir_name(del.dir_name, store::field_length(del.dir_name, sizeof del.dir_name));
  const std::string frame_name(del.frame_name,
                               store::field_length(del.frame_name, sizeof del.frame_name));
  auto fr = std::make_unique<store::FrameRecord>();
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < root.dir_count && i < store::kDirSlots; ++i) {
      const char* name = root.dir_names[i];
      if (pass == 0 && dir_name != std::string(name, store::field_length(name, store::kNameField)))
        continue;
      store::DirRecord d;
      if (read_stored_exact(store::dir_file_path(root.dir_stamps[i]), &d, sizeof d) != 0 ||
          store::check_dir_record(&d, sizeof d) != 0)
        continue;
      for (uint32_t j = 0; j < d.frame_count; ++j) {
        if (read_stored_exact(store::object_path(d.frame_stamps[j]), fr.get(), sizeof *fr) != 0 ||
            store::check_frame_record(fr.get(), sizeof *fr) != 0)
          continue;
        if (frame_name == std::string(fr->name, store::field_length(fr->name, sizeof fr->name))) {
          *target = d.frame_stamps[j];
          return true;
        }
      }
    }
  }
  std::string unused;
  return rescue_frame(Stamp{}, target, &unused);
}

// Whether the cloud's version of a case differs in what a user writes (title, text, signs,
// items) from the local file, which a local delete leaves in place. A move or a resize
// elsewhere does not bring a deleted case back.
bool written_differently(const Stamp& kase, const std::vector<uint8_t>& cloud) {
  const std::vector<uint8_t> local = read_local_case(kase);
  return local.empty() || post_differs(local.data(), cloud.data());
}

// A case this machine deleted that another machine changed meanwhile: the delete was made
// without seeing that change, so the case comes back onto its whiteboard (and the local
// delete is cancelled with the case's other records).
void relist_changed_case(const Stamp& kase, const ChangeRecord& del) {
  Stamp frame_stamp;
  if (find_frame_of(kase, &frame_stamp) || !frame_named_in(del, &frame_stamp)) return;
  if (append_to_frame(frame_stamp, kase)) status(kMsgUpdConflict, kase);
}

// ---- One record ----

const char* new_message(uint8_t cls) {
  switch (cls) {
    case store::kClassDir: return kMsgUpdNewDir;
    case store::kClassFrame: return kMsgUpdNewFrame;
    case store::kClassCase: return kMsgUpdNewCase;
    default: return kMsgUpdNewPicture;
  }
}

// Applies one accepted record: 0, 1 refused (skipped before any write), or kUpdateFailed.
int apply_record(Channel& ch, const ChangeRecord& r, Followup* follow) {
  std::vector<uint8_t> bytes;
  switch (r.op) {
    case store::kOpNew: {
      const long n = download(ch, r.stamp, &bytes);
      if (n < 0) return kUpdateFailed;
      if (n == 0) return 1;
      // A "new" seen before (an update cut off and run again) meets what this machine did
      // since: the same merges as a change of an object it holds.
      if (r.cls == store::kClassFrame) merge_frame(r.stamp, &bytes, follow);
      if (r.cls == store::kClassDir) merge_dir(r.stamp, &bytes, follow);
      if (r.cls == store::kClassCase) note_conflict(r.stamp, bytes, follow);
      if (r.cls == store::kClassFrame) keep_cloud_work_of_deleted_frame(r.stamp, bytes);
      if (write_object(r.stamp, bytes) != 0) return 0;
      if (r.cls == store::kClassDir) {
        append_dir(r);
      } else {
        store::timeline_add_as_is(r.stamp);
      }
      status(new_message(r.cls), r.stamp);
      return 0;
    }
    case store::kOpDelete:
      if (r.cls == store::kClassDir) {
        remove_dir(r);
        status(kMsgUpdDelDir, r.stamp);
      } else if (r.cls == store::kClassFrame || r.cls == store::kClassCase) {
        if (r.cls == store::kClassCase) {
          apply_case_delete(r.stamp);
          g_cloud_deleted_cases.push_back(r.stamp);
        } else {
          rescue_cases_of_deleted_frame(r.stamp);
        }
        store::timeline_mark_removed(r.stamp);
        status(r.cls == store::kClassFrame ? kMsgUpdDelFrame : kMsgUpdDelCase, r.stamp);
      }
      return 0;
    case store::kOpModify:
    case store::kOpItemCount: {
      if (wire::is_picture_kind(r.stamp.kind)) {  // pictures never change in place
        status(kMsgUpdBadRecord, r.stamp);
        return 1;
      }
      const long n = download(ch, r.stamp, &bytes);
      if (n < 0) return kUpdateFailed;
      if (n == 0) return 1;
      // An item-count record's count belongs to the list as it was committed then; what is
      // downloaded is the list as the cloud holds it now, whose own count describes it.
      // Forcing the older count onto the newer list would cut entries off or list empty
      // stamps, so the list keeps its own.
      if (r.cls == store::kClassFrame) merge_frame(r.stamp, &bytes, follow);
      if (r.cls == store::kClassDir) merge_dir(r.stamp, &bytes, follow);
      if (r.cls == store::kClassCase) note_conflict(r.stamp, bytes, follow);
      if (r.cls == store::kClassFrame) keep_cloud_work_of_deleted_frame(r.stamp, bytes);
      // Read before the write below replaces the local file.
      ChangeRecord del;
      const bool relist = r.cls == store::kClassCase && pending_delete_of(r.stamp, &del) &&
                          written_differently(r.stamp, bytes);
      write_object(r.stamp, bytes);
      if (relist) relist_changed_case(r.stamp, del);
      status(kMsgUpdModify, r.stamp);
      return 0;
    }
    case store::kOpRename:
      if (r.cls == store::kClassDir) {
        rename_dir(r);
      } else if (r.cls == store::kClassFrame) {
        patch_object(r.stamp, store::kFrameRecordSize, [&](uint8_t* b) {
          store::copy_text(
              reinterpret_cast<char*>(b + store::kFrameName), store::kNameField,
              std::string(reinterpret_cast<const char*>(r.data),
                          store::field_length(reinterpret_cast<const char*>(r.data), sizeof r.data))
                  .c_str());
        });
      }
      status(kMsgUpdName, r.stamp);
      return 0;
    case store::kOpMove:
      if (r.cls == store::kClassCase) {
        patch_object(r.stamp, store::kCaseRecordSize, [&](uint8_t* b) {
          std::memcpy(b + store::kCaseX, r.data, 4);
          std::memcpy(b + store::kCaseY, r.data + 4, 4);
        });
      } else if (r.cls == store::kClassFrame) {
        patch_object(r.stamp, store::kFrameRecordSize, [&](uint8_t* b) {
          std::memcpy(b + store::kFrameOriginX, r.data, 4);
          std::memcpy(b + store::kFrameOriginY, r.data + 4, 4);
        });
      }
      status(kMsgUpdPosition, r.stamp);
      return 0;
    case store::kOpPassword: {
      std::lock_guard<std::recursive_mutex> hold(store::account_lock());
      store::AccountTable& table = store::account_table();
      const int cur = table.current();
      const char* pw = reinterpret_cast<const char*>(r.data);
      if (cur >= 0) {
        table.set_password(cur, std::string_view(pw, store::field_length(pw, sizeof r.data)));
        store::save_account_table();
      }
      status(kMsgUpdPassword, r.stamp);
      return 0;
    }
    default: return 0;
  }
}

// ---- Cases no list names any more ----

bool among(const std::vector<Stamp>& stamps, const Stamp& s) {
  for (const Stamp& t : stamps)
    if (store::same_object(t, s)) return true;
  return false;
}

// After a batch: a case that a list named before it and none names after it, although the
// cloud deleted neither the case (in this update) nor its whiteboard, goes back onto the
// whiteboard that listed it here. That is a case this machine moved (cut and paste) or added to a
// list whose newer cloud version took the place of the local one: no record says it went, and
// without this it would be on no whiteboard anywhere.
void relist_orphans(const std::vector<std::pair<Stamp, Stamp>>& before,
                    const std::vector<Stamp>& deleted) {
  if (before.empty()) return;
  const std::vector<std::pair<Stamp, Stamp>> after = listed_cases();
  std::vector<Stamp> still_listed;
  still_listed.reserve(after.size());
  for (const auto& e : after) still_listed.push_back(e.first);
  std::vector<Stamp> frames_now;
  for_each_frame([&](const Stamp& f, const store::FrameRecord&) {
    frames_now.push_back(f);
    return true;
  });
  for (const auto& [kase, frame_stamp] : before) {
    if (among(still_listed, kase) || among(deleted, kase) || deleted_by_cloud(kase) ||
        among(deleted, frame_stamp))
      continue;
    if (!among(frames_now, frame_stamp) || read_local_case(kase).empty()) continue;
    if (append_to_frame(frame_stamp, kase)) still_listed.push_back(kase);
  }
}

}  // namespace

int apply_batch(Channel& ch, const std::vector<ChangeRecord>& batch, AppliedList* applied) {
  const std::vector<std::pair<Stamp, Stamp>> before = listed_cases();
  std::vector<Stamp> deleted;  // cases and whiteboards the cloud deleted in this batch
  g_batch_deletes.clear();
  for (const ChangeRecord& r : batch)
    if (r.op == store::kOpDelete) g_batch_deletes.push_back(r.stamp);
  for (const ChangeRecord& r : batch) {
    if (is_duplicate(r, *applied)) continue;
    if (!record_acceptable(r)) {
      status(kMsgUpdBadRecord, r.stamp);
      continue;
    }
    applied->push_back(r);
    if (r.op == store::kOpDelete) deleted.push_back(r.stamp);
    Followup follow;
    const int rc = apply_record(ch, r, &follow);
    if (rc == kUpdateFailed) return kUpdateFailed;
    if (rc == 1) continue;  // refused: the local records of the object stay
    if (r.op != store::kOpCancelled && r.op != store::kOpPassword &&
        r.op != store::kOpTimelineCheck)
      store::journal_cancel_matching(r);
    if (follow.merged) journal_merged(follow.cls, follow.stamp, follow.count, follow.size);
    if (follow.conflict) keep_conflict_copy(follow);
  }
  relist_orphans(before, deleted);
  return 0;
}

int update(Channel& ch) {
  AppliedList applied;
  g_left_frames.clear();
  g_cloud_deleted_cases.clear();
  const Stamp local = read_sync_stamp();
  Stamp q{};
  if (sync_timeGet(ch, &q) != 0) {
    status(kMsgUpdTimeGet);
    return kUpdateFailed;
  }
  if (wire::is_no_sync_time(q)) {
    status(kMsgUpdNoCloud);
    return 0;
  }
  if (wire::not_earlier(local, q)) {
    status(kMsgUpdUpToDate);
    return 0;
  }
  Stamp p = local;
  std::vector<ChangeRecord> batch;
  if (get_first_log(ch, &p, &batch) < 0) {
    status(kMsgUpdFirstLog);
    return kUpdateFailed;
  }
  for (;;) {
    if (apply_batch(ch, batch, &applied) != 0) {
      status(kMsgUpdGetUpdate);
      return kUpdateFailed;
    }
    // The batch's files reach the disk before the stamp says it was applied.
    flush_account_files();
    write_sync_stamp(p);
    const long n = get_next_log(ch, &p, &batch);
    if (n < 0) {
      status(kMsgUpdNextLog);
      return kUpdateFailed;
    }
    if (n > 0) continue;
    if (wire::not_earlier(p, q)) {
      status(kMsgUpdAllDone);
      applied.clear();
      status(kMsgUpdRebuild);
      shell::g_shell.rebuild_request = 1;
      return 0;
    }
    applied.clear();
    const Stamp before = p;
    const long first = get_first_log(ch, &p, &batch);
    if (first < 0) {
      status(kMsgUpdFirstLog);
      return kUpdateFailed;
    }
    // A server whose log does not move on would hold the run here for ever.
    if (first == 0 && wire::stamp_value(p) <= wire::stamp_value(before)) {
      status(kMsgUpdAllDone);
      shell::g_shell.rebuild_request = 1;
      return 0;
    }
  }
}

}  // namespace wf::sync
