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
// journal), and a post edited here and in the cloud keeps the local text as a conflict copy.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/picture_codec.h"
#include "shell/globals.h"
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
    if (a.op == store::kOpModify && a.cls == r.cls &&
        std::memcmp(&a.stamp, &r.stamp, 8) == 0 &&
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
  return replace_stored_file_deferred(store::object_path(stamp), bytes.data(), bytes.size());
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
  replace_stored_file_deferred(store::root_file_path(), &root, sizeof root);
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
  replace_stored_file_deferred(store::root_file_path(), &root, sizeof root);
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
  replace_stored_file_deferred(store::root_file_path(), &root, sizeof root);
}

// ---- Patches of whole files ----

template <class Patch>
void patch_object(const Stamp& stamp, size_t size, Patch patch) {
  std::vector<uint8_t> bytes(size);
  const std::string path = store::object_path(stamp);
  if (path.empty() || read_stored_exact(path, bytes.data(), size) != 0) return;
  patch(bytes.data());
  replace_stored_file_deferred(path, bytes.data(), size);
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

void merge_frame(const Stamp& stamp, std::vector<uint8_t>* bytes, Followup* f) {
  auto local = std::make_unique<store::FrameRecord>();
  if (read_stored_exact(store::object_path(stamp), local.get(), sizeof *local) != 0 ||
      store::check_frame_record(local.get(), sizeof *local) != 0)
    return;
  auto* fr = reinterpret_cast<store::FrameRecord*>(bytes->data());
  uint32_t count = fr->case_count;
  if (merge_new_entries(fr->case_stamps, &count, store::kCaseSlots, local->case_stamps,
                        local->case_count, store::kClassCase) == 0)
    return;
  fr->case_count = count;
  set_merged(f, store::kClassFrame, stamp, count, store::kFrameRecordSize);
}

void merge_dir(const Stamp& stamp, std::vector<uint8_t>* bytes, Followup* f) {
  store::DirRecord local;
  if (read_stored_exact(store::object_path(stamp), &local, sizeof local) != 0 ||
      store::check_dir_record(&local, sizeof local) != 0)
    return;
  auto* dr = reinterpret_cast<store::DirRecord*>(bytes->data());
  uint32_t count = dr->frame_count;
  if (merge_new_entries(dr->frame_stamps, &count, store::kMaxFramesPerDir, local.frame_stamps,
                        local.frame_count, store::kClassFrame) == 0)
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
  std::vector<uint8_t> local(store::kCaseRecordSize);
  if (read_stored_exact(store::object_path(stamp), local.data(), local.size()) != 0) return;
  if (!post_differs(local.data(), cloud.data())) return;
  f->conflict = true;
  f->stamp = stamp;
  f->local_case = std::move(local);
}

// Finds the Frame file that lists the case, walking root.frame, the Dirs and their Frames.
bool find_frame_of(const Stamp& kase, Stamp* frame_stamp) {
  store::RootRecord root;
  if (!read_root(&root)) return false;
  auto fr = std::make_unique<store::FrameRecord>();
  for (uint32_t i = 0; i < root.dir_count; ++i) {
    store::DirRecord d;
    if (read_stored_exact(store::dir_file_path(root.dir_stamps[i]), &d, sizeof d) != 0 ||
        store::check_dir_record(&d, sizeof d) != 0)
      continue;
    for (uint32_t j = 0; j < d.frame_count; ++j) {
      if (read_stored_exact(store::object_path(d.frame_stamps[j]), fr.get(), sizeof *fr) != 0 ||
          store::check_frame_record(fr.get(), sizeof *fr) != 0)
        continue;
      if (listed(fr->case_stamps, fr->case_count, kase)) {
        *frame_stamp = d.frame_stamps[j];
        return true;
      }
    }
  }
  return false;
}

// Keeps the losing local post as a new case beside the original on the same whiteboard,
// journalled as new (and its Frame as changed) so that it reaches the other machines.
void keep_conflict_copy(const Followup& f) {
  Stamp frame_stamp;
  if (!find_frame_of(f.stamp, &frame_stamp)) return;
  auto fr = std::make_unique<store::FrameRecord>();
  const std::string frame_path = store::object_path(frame_stamp);
  if (read_stored_exact(frame_path, fr.get(), sizeof *fr) != 0 ||
      fr->case_count >= static_cast<uint32_t>(store::kCaseSlots))
    return;
  Stamp copy = store::new_stamp(store::kKindCase);
  if (store::timeline_add(&copy, false) != 0) return;
  auto rec = std::make_unique<store::CaseRecord>();
  std::memcpy(rec.get(), f.local_case.data(), sizeof *rec);
  rec->own = copy;
  rec->saved = copy;
  char title[store::kNameField * 2];
  std::snprintf(title, sizeof title, "%s%.*s", kConflictMark,
                static_cast<int>(store::field_length(rec->title, sizeof rec->title)), rec->title);
  store::copy_text(rec->title, sizeof rec->title, title);
  rec->x += (rec->width > 0 ? rec->width : 200) + 20;
  if (store::object_folders(copy) != 0 ||
      replace_stored_file_deferred(store::object_path(copy), rec.get(), sizeof *rec) != 0)
    return;
  fr->case_stamps[fr->case_count++] = copy;
  if (replace_stored_file_deferred(frame_path, fr.get(), sizeof *fr) != 0) return;
  status(kMsgUpdConflict, f.stamp);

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
      if (r.op == store::kOpItemCount) {
        uint32_t count;
        std::memcpy(&count, r.data, 4);
        const uint16_t k = r.stamp.kind & 0x7FFF;
        if (k == store::kKindDir) std::memcpy(bytes.data() + store::kDirFrameCount, &count, 4);
        if (k == store::kKindFrame) std::memcpy(bytes.data() + store::kFrameCaseCount, &count, 4);
        if (!object_acceptable(r.stamp.kind, bytes)) {
          status(kMsgUpdBadObject, r.stamp);
          return 1;
        }
      }
      if (r.cls == store::kClassFrame) merge_frame(r.stamp, &bytes, follow);
      if (r.cls == store::kClassDir) merge_dir(r.stamp, &bytes, follow);
      if (r.cls == store::kClassCase) note_conflict(r.stamp, bytes, follow);
      write_object(r.stamp, bytes);
      status(kMsgUpdModify, r.stamp);
      return 0;
    }
    case store::kOpRename:
      if (r.cls == store::kClassDir) {
        rename_dir(r);
      } else if (r.cls == store::kClassFrame) {
        patch_object(r.stamp, store::kFrameRecordSize, [&](uint8_t* b) {
          store::copy_text(reinterpret_cast<char*>(b + store::kFrameName), store::kNameField,
                           std::string(reinterpret_cast<const char*>(r.data),
                                       store::field_length(reinterpret_cast<const char*>(r.data),
                                                           sizeof r.data))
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

}  // namespace

int apply_batch(Channel& ch, const std::vector<ChangeRecord>& batch, AppliedList* applied) {
  for (const ChangeRecord& r : batch) {
    if (is_duplicate(r, *applied)) continue;
    if (!record_acceptable(r)) {
      status(kMsgUpdBadRecord, r.stamp);
      continue;
    }
    applied->push_back(r);
    Followup follow;
    const int rc = apply_record(ch, r, &follow);
    if (rc == kUpdateFailed) return kUpdateFailed;
    if (rc == 1) continue;  // refused: the local records of the object stay
    if (r.op != store::kOpCancelled && r.op != store::kOpPassword && r.op != store::kOpTimelineCheck)
      store::journal_cancel_matching(r);
    if (follow.merged) journal_merged(follow.cls, follow.stamp, follow.count, follow.size);
    if (follow.conflict) keep_conflict_copy(follow);
  }
  return 0;
}

int update(Channel& ch) {
  AppliedList applied;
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
