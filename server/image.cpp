// Account image upkeep: the index changes that change records make, applied to the stored
// objects as the clients apply them to their files.
#include "server/image.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "store/compress.h"
#include "store/records.h"
#include "store/timeline.h"

namespace wf::server {
namespace {

using wire::ChangeRecord;
using wire::Stamp;

// The key is the raw bytes of a zeroed Stamp with only its kind set, so the three server keys
// differ only in kind and every other byte is zero.
std::string server_key(uint16_t kind) {
  Stamp s{};
  s.kind = kind;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

// Timeline entries and Dir slots name the same object when serial, date and time agree.
bool same_entry(const Stamp& a, const Stamp& b) {
  // Kind is not compared, so a timeline entry whose kind was raised by kKindRemoved still matches
  // its stamp. timeline_add therefore finds it and adds no second entry.
  return a.serial == b.serial && a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

template <class T>
T* at(std::string* plain, size_t offset) {
  // The pointer points into the string's buffer and stays valid only until that string is resized.
  // Callers first get the string from plain() with a size that covers the field.
  return reinterpret_cast<T*>(plain->data() + offset);
}

// The whole kNameField is cleared first. At most cap bytes are copied, stopping at the first zero,
// and never more than kNameField - 1, so the field always ends in at least one zero byte.
void put_name(char* field, const uint8_t* text, size_t cap) {
  std::memset(field, 0, store::kNameField);
  size_t n = strnlen(reinterpret_cast<const char*>(text), cap);
  if (n >= store::kNameField) n = store::kNameField - 1;
  std::memcpy(field, text, n);
}

}  // namespace

std::string root_frame_key() { return server_key(0xFF01); }
std::string root_timeline_key() { return server_key(0xFF02); }
std::string config_key() { return server_key(0xFF03); }

std::string object_key(const Stamp& stamp) {
  Stamp k{};
  // Bit 15 is cleared, so 0x8005 and 0x0005 give the same key.
  k.kind = stamp.kind & 0x7FFF;
  k.year = stamp.year;
  k.month = stamp.month;
  // For a timeline every other field stays zero, so all stamps of one year and month map to one
  // month-timeline key.
  if (k.kind != store::kKindTimeline) {
    k.second = stamp.second;
    k.serial = stamp.serial;
    k.day = stamp.day;
    k.hour = stamp.hour;
    k.minute = stamp.minute;
  }
  return std::string(reinterpret_cast<const char*>(&k), sizeof k);
}

bool expand_body(const std::string& stream, size_t max, std::string* plain) {
  // An empty stream is refused without calling the expander. A result of zero or fewer bytes
  // counts as failure too.
  if (stream.empty()) return false;
  plain->resize(max);
  long n = store::expand_stream(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                reinterpret_cast<uint8_t*>(plain->data()), max);
  if (n <= 0) return false;
  plain->resize(static_cast<size_t>(n));
  return true;
}

std::string compress_body(const std::string& plain) {
  std::string out(store::compress_stream_bound(plain.size()), '\0');
  long n = store::compress_stream(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), out.size());
  // On failure the result is empty, and flush() treats an empty body as a store error.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

void ImageSet::put(const std::string& key, const Object& obj) {
  // This replaces any copy already held for the key, including an expanded one. Changes that
  // apply() made to that key earlier are dropped, and later records expand the new body.
  Entry& e = entries_[key];
  e.obj = obj;
  e.expanded = false;
  e.plain.clear();
  e.present = true;
  e.dirty = true;
}

std::string* ImageSet::plain(const std::string& key, size_t size) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    Entry e;
    // A failed load is cached as not present, so later calls for the key return nullptr without
    // asking the store again.
    e.present = tx_->get_object(account_, key, &e.obj) == 0;
    it = entries_.emplace(key, std::move(e)).first;
  }
  Entry& e = it->second;
  if (!e.present) return nullptr;
  if (!e.expanded) {
    if (!expand_body(e.obj.data, wire::kDownloadBufferSize, &e.plain)) return nullptr;
    e.expanded = true;
  }
  // This refuses an object too short for the structure the caller casts it to. The entry stays
  // cached either way.
  if (e.plain.size() < size) return nullptr;
  e.dirty = true;  // every caller changes what it asked for
  return &e.plain;
}

std::string* ImageSet::month_timeline(const Stamp& s, bool create) {
  // The year is later used as an index into year_flags, and the month must lie in 1 to 12.
  if (s.year >= store::kTimelineYears || s.month < 1 || s.month > 12) return nullptr;
  Stamp key_stamp{};
  key_stamp.kind = store::kKindTimeline;
  key_stamp.year = s.year;
  key_stamp.month = s.month;
  std::string key = object_key(key_stamp);
  if (std::string* p = plain(key, store::kMonthTimelineSize)) return p;
  if (!create) return nullptr;
  // A new month: the header of a fresh timeline file and no entry yet.
  Entry& e = entries_[key];
  // plain() has already cached this key as not present. That entry is reused, and its content
  // becomes a zero-filled month.
  e.plain.assign(store::kMonthTimelineSize, '\0');
  auto* month = reinterpret_cast<store::MonthTimeline*>(e.plain.data());
  month->size = store::kMonthTimelineSize;
  month->minus_one_280 = -1;
  month->minus_one_284 = -1;
  month->own = s;
  month->own.kind = store::kKindTimeline;
  month->own.serial = 0xFFFF;
  // For example, year 5 and month 4 give the name "0005.04".
  std::snprintf(month->name, sizeof month->name, "%04u.%02u", s.year, s.month);
  e.obj.kind = store::kKindTimeline;
  // Marking it expanded makes flush() compress plain, because obj.data is still empty. Marking it
  // present lets later lookups return it.
  e.expanded = e.present = e.dirty = true;
  // Enter the year into root.timeline when the account has one.
  if (std::string* root = plain(root_timeline_key(), store::kTimelineRootSize)) {
    auto* tr = reinterpret_cast<store::TimelineRoot*>(root->data());
    if (tr->year_flags[s.year] == 0) {
      tr->year_flags[s.year] = 1;
      tr->year_count += 1;
    }
  }
  return &e.plain;
}

void ImageSet::timeline_add(const Stamp& s) {
  // The month is created when missing, so the first Frame of a month also flags its year in
  // root.timeline.
  std::string* p = month_timeline(s, true);
  if (!p) return;
  auto* month = reinterpret_cast<store::MonthTimeline*>(p->data());
  uint32_t count = month->entry_count;
  // The duplicate check comes before the capacity check, so a repeated record is a no-op even in a
  // full month. Example: count 3 with no match stores s at index 3 and makes count 4.
  if (count > store::kTimelineEntries) return;  // a damaged file: leave it
  for (uint32_t i = 0; i < count; ++i)
    if (same_entry(month->entries[i], s)) return;
  // A new entry for a full month is dropped silently.
  if (count == store::kTimelineEntries) return;
  month->entries[count] = s;
  month->entry_count = count + 1;
}

void ImageSet::timeline_mark_removed(const Stamp& s) {
  std::string* p = month_timeline(s, false);
  if (!p) return;
  auto* month = reinterpret_cast<store::MonthTimeline*>(p->data());
  uint32_t count = month->entry_count;
  if (count > store::kTimelineEntries) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (same_entry(month->entries[i], s)) {
      // The kind is raised only once, and the entry stays in place with the count unchanged.
      if (month->entries[i].kind < store::kKindRemoved)
        month->entries[i].kind += store::kKindRemoved;
      return;
    }
  }
}

void ImageSet::apply(const ChangeRecord& rec) {
  const Stamp& s = rec.stamp;
  switch (rec.op) {
    case store::kOpNew:
      if (rec.cls == store::kClassDir) {
        std::string* root = plain(root_frame_key(), store::kRootRecordSize);
        if (!root) return;
        auto* r = reinterpret_cast<store::RootRecord*>(root->data());
        size_t name_len = strnlen(rec.dir_name, sizeof rec.dir_name);
        // A full list or an over-long name leaves root.frame unchanged.
        if (r->dir_count >= static_cast<uint32_t>(store::kMaxDirs) ||
            name_len > static_cast<size_t>(store::kMaxDirName))
          return;
        for (uint32_t i = 0; i < r->dir_count; ++i)
          if (same_entry(r->dir_stamps[i], s)) return;  // entered already
        put_name(r->dir_names[r->dir_count], reinterpret_cast<const uint8_t*>(rec.dir_name),
                 sizeof rec.dir_name);
        r->dir_stamps[r->dir_count] = s;
        r->dir_count += 1;
      } else if (rec.cls >= store::kClassFrame && rec.cls <= store::kClassPicture) {
        timeline_add(s);
      }
      return;
    case store::kOpTimelineCheck: timeline_add(s); return;
    case store::kOpDelete:
      if (rec.cls == store::kClassDir) {
        std::string* root = plain(root_frame_key(), store::kRootRecordSize);
        if (!root) return;
        auto* r = reinterpret_cast<store::RootRecord*>(root->data());
        uint32_t count = r->dir_count;
        // The last remaining Dir is never removed, and a count above kDirSlots is treated as
        // damage. Example: count 3 with the match at slot 0 shifts slots 1 and 2 down, clears slot
        // 2 and sets count to 2.
        if (count <= 1 || count > static_cast<uint32_t>(store::kDirSlots)) return;
        for (uint32_t i = 0; i < count; ++i) {
          if (!same_entry(r->dir_stamps[i], s)) continue;
          for (uint32_t j = i; j + 1 < count; ++j) {
            std::memcpy(r->dir_names[j], r->dir_names[j + 1], store::kNameField);
            r->dir_stamps[j] = r->dir_stamps[j + 1];
          }
          std::memset(r->dir_names[count - 1], 0, store::kNameField);
          r->dir_stamps[count - 1] = Stamp{};
          r->dir_count = count - 1;
          return;
        }
      } else if (rec.cls == store::kClassFrame || rec.cls == store::kClassCase) {
        timeline_mark_removed(s);
      }
      return;
    case store::kOpRename:
      if (rec.cls == store::kClassDir) {
        std::string* root = plain(root_frame_key(), store::kRootRecordSize);
        if (!root) return;
        auto* r = reinterpret_cast<store::RootRecord*>(root->data());
        // A count above kDirSlots is treated as zero, so the rename touches nothing. Otherwise
        // every slot with a matching stamp is renamed.
        uint32_t count = r->dir_count > static_cast<uint32_t>(store::kDirSlots) ? 0 : r->dir_count;
        for (uint32_t i = 0; i < count; ++i)
          if (same_entry(r->dir_stamps[i], s)) put_name(r->dir_names[i], rec.data, sizeof rec.data);
      } else if (rec.cls == store::kClassFrame) {
        // A Frame's name lives in its own object at kFrameName, not in any index.
        if (std::string* f = plain(object_key(s), store::kFrameRecordSize))
          put_name(at<char>(f, store::kFrameName), rec.data, sizeof rec.data);
      }
      return;
    case store::kOpMove: {
      int32_t x, y;
      // The first 8 bytes are x then y, copied in host byte order with memcpy so no misaligned
      // read occurs.
      std::memcpy(&x, rec.data, 4);
      std::memcpy(&y, rec.data + 4, 4);
      if (rec.cls == store::kClassCase) {
        if (std::string* c = plain(object_key(s), store::kCaseRecordSize)) {
          std::memcpy(at<char>(c, store::kCaseX), &x, 4);
          std::memcpy(at<char>(c, store::kCaseY), &y, 4);
        }
      } else if (rec.cls == store::kClassFrame) {
        if (std::string* f = plain(object_key(s), store::kFrameRecordSize)) {
          std::memcpy(at<char>(f, store::kFrameOriginX), &x, 4);
          std::memcpy(at<char>(f, store::kFrameOriginY), &y, 4);
        }
      }
      return;
    }
    default: return;
  }
}

int ImageSet::flush() {
  // Entries are written in key order, and the first failure stops the loop and leaves the rest
  // unwritten. An entry that was never expanded, such as one from put(), is written exactly as it
  // travelled. The dirty flag is not cleared, so a second call writes everything again.
  for (auto& [key, e] : entries_) {
    if (!e.dirty || !e.present) continue;
    if (e.expanded) {
      e.obj.data = compress_body(e.plain);
      if (e.obj.data.empty()) return kStoreError;
    }
    if (tx_->put_object(account_, key, e.obj) != 0) return kStoreError;
  }
  return 0;
}

}  // namespace wf::server
