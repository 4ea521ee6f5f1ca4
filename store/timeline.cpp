// The month timelines of the signed-in account: loading, entering, finding and marking
// removed, each change written in place to its file. One lock serialises every operation.
//
// Write order: a new month file is written whole (side file and rename) before the root
// flags its year; an entry is written before the count that covers it, with a flush
// between; a month file that exists is never written from a fresh image. A missing or
// damaged "root.timeline" is rebuilt from the month files present (a damaged one is first
// renamed aside).
#include "store/timeline.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "store/records_io.h"
#include "store/rng.h"
#include "store/save_report.h"

namespace wf::store {
namespace {

constexpr char kTimelineFolder[] = "0\\timeline\\";
constexpr char kRootName[] = "root.timeline";

struct Month {
  std::unique_ptr<MonthTimeline> rec;  // null: the file exists but could not be read
  bool unsaved = false;  // a write failed: the file may differ; the retry writes it whole
};

struct Timeline {
  std::mutex lock;
  bool loaded = false;
  std::string root_of;  // the data root it was loaded for
  TimelineRoot root{};
  int root_fd = -1;
  std::map<int, Month> months;  // key: year * 16 + month
  int unreadable = 0;           // month files (and a root) the load could not read
};

Timeline g_timeline;

int month_key(int year, int month) { return year * 16 + month; }

bool in_range(int year, int month) {
  return year >= 0 && year < kTimelineYears && month >= 1 && month <= 12;
}

void clear_locked() {
  io::close_fd(&g_timeline.root_fd);
  g_timeline.months.clear();
  std::memset(&g_timeline.root, 0, sizeof g_timeline.root);
  g_timeline.loaded = false;
  g_timeline.root_of.clear();
  g_timeline.unreadable = 0;
}

std::string year_folder(int year) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%04u", kTimelineFolder, unsigned(year));
  return store_root() + name;
}

// Writes the in-memory root whole (side file and rename) and opens it: 0 or
// kTimelineWriteFailed.
int write_root_locked() {
  if (io::replace_file(timeline_root_path(), &g_timeline.root, sizeof g_timeline.root) != 0)
    return kTimelineWriteFailed;
  io::close_fd(&g_timeline.root_fd);
  g_timeline.root_fd = io::open_update(timeline_root_path());
  return g_timeline.root_fd >= 0 ? 0 : kTimelineWriteFailed;
}

// The years whose folder holds at least one month file, flagged in the in-memory root.
void flag_years_present_locked() {
  std::memset(&g_timeline.root, 0, sizeof g_timeline.root);
  for (int year = 0; year < kTimelineYears; ++year) {
    DIR* dp = ::opendir(platform::native_path(year_folder(year)).c_str());
    if (!dp) continue;
    bool any = false;
    while (dirent* e = ::readdir(dp)) {
      unsigned month;
      char tail[16];
      if (std::sscanf(e->d_name, "%2u.timelin%15s", &month, tail) == 2 && month >= 1 && month <= 12)
        any = true;
    }
    ::closedir(dp);
    if (!any) continue;
    g_timeline.root.year_flags[year] = 1;
    g_timeline.root.year_count += 1;
  }
}

// A new or rebuilt root: flags from the month files present, written whole.
int create_root_locked(const std::string& root) {
  platform::make_folder(root.substr(0, root.size() - 1));
  platform::make_folder(root + "0");
  platform::make_folder(root + "0\\timeline");
  flag_years_present_locked();
  return write_root_locked();
}

// A fresh month record: the header, no entries.
std::unique_ptr<MonthTimeline> empty_month(int year, int month) {
  auto rec = std::make_unique<MonthTimeline>();
  std::memset(rec.get(), 0, sizeof *rec);
  rec->size = kMonthTimelineSize;
  rec->minus_one_280 = -1;
  rec->minus_one_284 = -1;
  rec->own = new_stamp(kKindTimeline);
  rec->own.serial = 0xFFFF;
  std::snprintf(rec->name, sizeof rec->name, "%04u.%02u", unsigned(year), unsigned(month));
  return rec;
}

bool same_entry(const Stamp& a, const Stamp& b) {
  return a.serial == b.serial && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// An entry a month of (year, month) can hold: a Frame, case part or picture kind (removed or
// not) of that month, with a date and time in range.
bool entry_sound(const Stamp& e, int year, int month) {
  const uint16_t kind = static_cast<uint16_t>(e.kind & ~kKindRemoved);
  const bool known = kind == kKindFrame || (kind >= kKindObject && kind <= kKindPicture);
  return known && e.year == year && e.month == month && e.day >= 1 && e.day <= 31 && e.hour < 24 &&
         e.minute < 60 && e.second < 60;
}

// Enters a stamp unless an entry of the same object is there; false when the month is full.
bool enter_once(MonthTimeline* rec, const Stamp& s) {
  for (uint32_t i = 0; i < rec->entry_count; ++i)
    if (same_entry(rec->entries[i], s) &&
        (rec->entries[i].kind & ~kKindRemoved) == (s.kind & ~kKindRemoved))
      return true;
  if (rec->entry_count >= static_cast<uint32_t>(kTimelineEntries)) return false;
  rec->entries[rec->entry_count++] = s;
  return true;
}

// The object files of one month present under the data root (Frames, case parts and
// pictures), as stamps, in file-name order per kind and day.
std::vector<Stamp> objects_of_month(int year, int month) {
  static constexpr uint16_t kKinds[] = {kKindFrame,  kKindObject, kKindCase, kKindWho,
                                        kKindWhere,  kKindWhen,   kKindWhat, kKindWhy,
                                        kKindResult, kKindPicture};
  std::vector<Stamp> found;
  for (uint16_t kind : kKinds) {
    Stamp probe{};
    probe.kind = kind;
    probe.year = static_cast<uint16_t>(year);
    probe.month = static_cast<uint8_t>(month);
    probe.day = 1;
    // The month folder: the path of a probe of day 1, cut before its day folder.
    const std::string day_path = object_path(probe);
    const size_t cut = day_path.rfind('\\');
    if (cut == std::string::npos || cut < 3) continue;
    const std::string month_folder = day_path.substr(0, cut - 3);
    DIR* mp = ::opendir(platform::native_path(month_folder).c_str());
    if (!mp) continue;
    std::vector<int> days;
    while (dirent* e = ::readdir(mp)) {
      unsigned day;
      char tail;
      if (std::sscanf(e->d_name, "%2u%c", &day, &tail) == 1 && day >= 1 && day <= 31)
        days.push_back(static_cast<int>(day));
    }
    ::closedir(mp);
    std::sort(days.begin(), days.end());
    for (int day : days) {
      char sub[8];
      std::snprintf(sub, sizeof sub, "\\%02d", day);
      DIR* dp = ::opendir(platform::native_path(month_folder + sub).c_str());
      if (!dp) continue;
      std::vector<std::pair<std::string, Stamp>> named;
      while (dirent* e = ::readdir(dp)) {
        unsigned h, mi, se, serial;
        char tail[16] = {};
        if (std::sscanf(e->d_name, "%2u_%2u_%2u_%8X%15s", &h, &mi, &se, &serial, tail) != 5)
          continue;
        Stamp st{};
        st.kind = kind;
        st.year = static_cast<uint16_t>(year);
        st.month = static_cast<uint8_t>(month);
        st.day = static_cast<uint8_t>(day);
        st.hour = static_cast<uint8_t>(h);
        st.minute = static_cast<uint8_t>(mi);
        st.second = static_cast<uint8_t>(se);
        st.serial = static_cast<uint16_t>(serial);
        // Only a name this store would have made from the stamp counts (no side files).
        if (!entry_sound(st, year, month) || serial > 0xFFFF) continue;
        const std::string path = object_path(st);
        if (path.substr(path.rfind('\\') + 1) != e->d_name) continue;
        named.emplace_back(e->d_name, st);
      }
      ::closedir(dp);
      std::sort(named.begin(), named.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& n : named) found.push_back(n.second);
    }
  }
  return found;
}

// A month file that failed its checks: renamed aside, then made again from the sound entries
// of its bytes (removal marks kept) and the object files of that month present, written
// whole and held. False when it cannot be set aside or written (it then takes no entries).
bool rebuild_month_locked(int year, int month, const MonthTimeline* damaged, size_t len) {
  const std::string path = timeline_month_path(year, month);
  auto rec = empty_month(year, month);
  if (!damaged) len = 0;
  if (len > kMonthEntries) {
    uint32_t count = 0;
    if (len >= kMonthEntryCount + 4) std::memcpy(&count, &damaged->entry_count, 4);
    const size_t present = (len - kMonthEntries) / kStampSize;
    const size_t n = std::min<size_t>({present, static_cast<size_t>(kTimelineEntries),
                                       count > 0 && count <= static_cast<uint32_t>(kTimelineEntries)
                                           ? count
                                           : static_cast<size_t>(kTimelineEntries)});
    for (size_t i = 0; i < n; ++i)
      if (entry_sound(damaged->entries[i], year, month)) enter_once(rec.get(), damaged->entries[i]);
  }
  for (const Stamp& s : objects_of_month(year, month)) enter_once(rec.get(), s);
  if (!damaged && rec->entry_count == 0) return false;  // a month never used
  if (damaged && io::set_aside(path) != 0) return false;
  if (io::replace_file(path, rec.get(), sizeof *rec) != 0) return false;
  g_timeline.months[month_key(year, month)].rec = std::move(rec);
  return true;
}

// Reads one month file; a missing file leaves no slot. A damaged one is counted and rebuilt;
// when that fails it keeps an empty slot (left as it is; it takes no entries).
void load_month_locked(int year, int month) {
  std::string path = timeline_month_path(year, month);
  auto rec = std::make_unique<MonthTimeline>();
  std::memset(rec.get(), 0, sizeof *rec);
  long long n = io::read_file(path, rec.get(), sizeof *rec);
  if (n < 0) {
    // Missing in a year that has months: made again from the object files present, if any
    // (a month never used has none).
    if (!io::file_exists(path)) rebuild_month_locked(year, month, nullptr, 0);
    return;
  }
  Month& slot = g_timeline.months[month_key(year, month)];
  if (check_month_timeline(rec.get(), static_cast<size_t>(n)) == 0 &&
      io::file_length(path) == static_cast<long long>(kMonthTimelineSize)) {
    slot.rec = std::move(rec);
    return;
  }
  g_timeline.unreadable += 1;
  rebuild_month_locked(year, month, rec.get(), static_cast<size_t>(n));
}

int load_locked() {
  clear_locked();
  std::string root = store_root();
  const std::string path = timeline_root_path();
  int fd = io::open_update(path);
  bool whole = false;
  if (fd >= 0) {
    long long n = io::read_at(fd, &g_timeline.root, sizeof g_timeline.root, 0);
    whole = n == static_cast<long long>(kTimelineRootSize) &&
            io::file_length(path) == static_cast<long long>(kTimelineRootSize) &&
            g_timeline.root.year_count <= static_cast<uint32_t>(kTimelineYears);
    if (whole) {
      g_timeline.root_fd = fd;
    } else {
      io::close_fd(&fd);
      if (io::set_aside(path) != 0) return kTimelineDamaged;
      g_timeline.unreadable += 1;
    }
  }
  if (!whole) {
    // Missing or damaged: rebuilt from the month files before any of them is written.
    const int unreadable = g_timeline.unreadable;
    if (int rc = create_root_locked(root); rc != 0) return rc;
    g_timeline.unreadable = unreadable;
  }
  for (int year = 0; year < kTimelineYears; ++year) {
    if (!g_timeline.root.year_flags[year]) continue;
    for (int month = 1; month <= 12; ++month) load_month_locked(year, month);
  }
  g_timeline.loaded = true;
  g_timeline.root_of = root;
  return 0;
}

// The timeline must belong to the current data root; load it when it does not.
int ensure_loaded_locked() {
  if (g_timeline.loaded && g_timeline.root_of == store_root()) return 0;
  int rc = load_locked();
  return rc == 0 ? 0 : kTimelineNotLoaded;
}

void give_serial(Stamp* stamp, bool keep) {
  if (!keep && stamp->kind != kKindPicture)
    stamp->serial = static_cast<uint16_t>(next_general_rng() & 0xFFFF);
}

// Flags the year in the root: the flag, then the count (each within one sector), flushed.
int set_year_flag_locked(int year) {
  platform::make_folder(year_folder(year));
  if (g_timeline.root.year_count >= static_cast<uint32_t>(kTimelineYears)) return 0;
  static_assert(io::in_one_sector(kTimelineRootYearCount, 4));
  static_assert(kTimelineRootFlags % 2 == 0);
  g_timeline.root.year_count += 1;
  g_timeline.root.year_flags[year] = 1;
  int rc = io::write_at(g_timeline.root_fd, &g_timeline.root.year_flags[year], 2,
                        kTimelineRootFlags + 2 * static_cast<size_t>(year));
  if (rc == 0) rc = io::sync_fd(g_timeline.root_fd);
  if (rc == 0)
    rc = io::write_at(g_timeline.root_fd, &g_timeline.root.year_count, 4, kTimelineRootYearCount);
  if (rc == 0) rc = io::sync_fd(g_timeline.root_fd);
  return rc == 0 ? 0 : kTimelineWriteFailed;
}

// A month's first entry: a whole new file, never over one that exists (a month the root
// did not flag may still have its file). 0, kTimelineWriteFailed, or kTimelineNotFound when
// the file exists (the month takes no entry).
int new_month_locked(const Stamp& first) {
  const std::string path = timeline_month_path(first.year, first.month);
  if (io::file_exists(path)) return kTimelineNotFound;
  auto rec = empty_month(first.year, first.month);
  rec->entry_count = 1;
  rec->entries[0] = first;
  platform::make_folder(year_folder(first.year));
  if (io::replace_file(path, rec.get(), sizeof *rec) != 0) return kTimelineWriteFailed;
  g_timeline.months[month_key(first.year, first.month)].rec = std::move(rec);
  return 0;
}

// Writes entry i (and then, when with_count, the count) of a held month into its file,
// flushed; a file that went missing is written whole again from the held record.
int write_entry_locked(const MonthTimeline& rec, int year, int month, uint32_t i, bool with_count) {
  std::string path = timeline_month_path(year, month);
  Month& slot = g_timeline.months[month_key(year, month)];
  int rc = -1;
  if (slot.unsaved) {
    rc = io::replace_file(path, &rec, sizeof rec);
  } else if (int fd = io::open_update(path); fd < 0) {
    rc = io::replace_file(path, &rec, sizeof rec);
  } else {
    rc = io::write_at(fd, &rec.entries[i], kStampSize, kMonthEntries + kStampSize * i);
    if (rc == 0) rc = io::sync_fd(fd);
    if (rc == 0 && with_count) rc = io::write_at(fd, &rec.entry_count, 4, kMonthEntryCount);
    if (rc == 0 && with_count) rc = io::sync_fd(fd);
    io::close_fd(&fd);
  }
  if (rc != 0) {
    slot.unsaved = true;
    note_save_failed(SavedThing::kTimeline, path, errno);
    return kTimelineWriteFailed;
  }
  if (slot.unsaved) note_saved(path);
  slot.unsaved = false;
  return 0;
}

int add_locked(Stamp* stamp, bool keep) {
  if (!in_range(stamp->year, stamp->month)) return kTimelineOutOfRange;
  if (int rc = ensure_loaded_locked(); rc != 0) return rc;
  const int year = stamp->year, month = stamp->month;
  if (g_timeline.root.year_flags[year]) {
    auto it = g_timeline.months.find(month_key(year, month));
    if (it != g_timeline.months.end() && it->second.rec) {
      MonthTimeline& rec = *it->second.rec;
      if (rec.entry_count >= static_cast<uint32_t>(kTimelineEntries)) return kTimelineFull;
      give_serial(stamp, keep);
      uint32_t i = rec.entry_count;
      rec.entries[i] = *stamp;
      rec.entry_count = i + 1;
      const int rc = write_entry_locked(rec, year, month, i, true);
      if (rc != 0) {
        // Not entered: the held record stays what the file holds.
        rec.entry_count = i;
        std::memset(&rec.entries[i], 0, sizeof(Stamp));
      }
      return rc;
    }
    if (it != g_timeline.months.end() || io::file_exists(timeline_month_path(year, month))) {
      // The month's file exists but is not held: it takes no entry. The object still gets
      // its serial so that its file name is as unique as any other.
      give_serial(stamp, keep);
      return 0;
    }
  }
  give_serial(stamp, keep);
  // The month file first, then the year's flag that leads the load to it.
  int rc = new_month_locked(*stamp);
  if (rc == kTimelineNotFound) return 0;  // its file exists but is not held: no entry
  if (rc == 0 && !g_timeline.root.year_flags[year]) rc = set_year_flag_locked(year);
  return rc;
}

MonthTimeline* held_month_locked(int year, int month) {
  auto it = g_timeline.months.find(month_key(year, month));
  return it == g_timeline.months.end() ? nullptr : it->second.rec.get();
}

int find_locked(const Stamp& s) {
  if (!in_range(s.year, s.month)) return -2;
  if (ensure_loaded_locked() != 0) return -2;
  const MonthTimeline* rec = held_month_locked(s.year, s.month);
  if (!rec) return -2;
  for (uint32_t i = 0; i < rec->entry_count && i < static_cast<uint32_t>(kTimelineEntries); ++i) {
    const Stamp& e = rec->entries[i];
    if (e.serial == s.serial && e.day == s.day && e.hour == s.hour && e.minute == s.minute &&
        e.second == s.second)
      return static_cast<int>(i);
  }
  return -2;
}

}  // namespace

std::string timeline_root_path() { return store_root() + kTimelineFolder + kRootName; }

std::string timeline_month_path(int year, int month) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%04u\\%02u.timeline", kTimelineFolder, unsigned(year),
                unsigned(month));
  return store_root() + name;
}

int check_month_timeline(const void* bytes, size_t len) {
  if (!bytes || len < kMonthTimelineSize) return kBadShort;
  uint32_t count;
  std::memcpy(&count, static_cast<const char*>(bytes) + kMonthEntryCount, 4);
  return count > static_cast<uint32_t>(kTimelineEntries) ? kBadCount : 0;
}

int load_timeline() {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return load_locked();
}

void free_timeline() {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  clear_locked();
}

int timeline_unreadable_count() {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return g_timeline.unreadable;
}

bool timeline_loaded() {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return g_timeline.loaded && g_timeline.root_of == store_root();
}

int timeline_add(Stamp* stamp, bool keep_serial) {
  if (!stamp) return kTimelineOutOfRange;
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return add_locked(stamp, keep_serial);
}

int timeline_add_as_is(const Stamp& stamp) {
  Stamp copy = stamp;
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return add_locked(&copy, true);
}

int timeline_find(const Stamp& stamp) {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  return find_locked(stamp);
}

int timeline_mark_removed(const Stamp& stamp) {
  if (!in_range(stamp.year, stamp.month)) return kTimelineOutOfRange;
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  int i = find_locked(stamp);
  MonthTimeline* rec = held_month_locked(stamp.year, stamp.month);
  if (i < 0 || !rec) return kTimelineNotFound;
  Stamp& e = rec->entries[i];
  if (e.kind >= kKindRemoved) return 0;
  e.kind = static_cast<uint16_t>(e.kind + kKindRemoved);
  return write_entry_locked(*rec, stamp.year, stamp.month, static_cast<uint32_t>(i), false) == 0
             ? 0
             : kTimelineWriteFailed;
}

int timeline_retry_unsaved() {
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  if (!g_timeline.loaded || g_timeline.root_of != store_root()) return 0;
  int left = 0;
  for (auto& [key, slot] : g_timeline.months) {
    if (!slot.unsaved || !slot.rec) continue;
    const std::string path = timeline_month_path(key / 16, key % 16);
    if (io::replace_file(path, slot.rec.get(), sizeof *slot.rec) == 0) {
      slot.unsaved = false;
      note_saved(path);
    } else {
      note_save_failed(SavedThing::kTimeline, path, errno);
      ++left;
    }
  }
  return left;
}

int timeline_month_copy(int year, int month, MonthTimeline* out) {
  if (!out || !in_range(year, month)) return kTimelineNotFound;
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  if (ensure_loaded_locked() != 0) return kTimelineNotFound;
  const MonthTimeline* rec = held_month_locked(year, month);
  if (!rec) return kTimelineNotFound;
  std::memcpy(out, rec, sizeof *rec);
  return 0;
}

int timeline_root_copy(TimelineRoot* out) {
  if (!out) return kTimelineNotLoaded;
  std::lock_guard<std::mutex> hold(g_timeline.lock);
  if (ensure_loaded_locked() != 0) return kTimelineNotLoaded;
  std::memcpy(out, &g_timeline.root, sizeof *out);
  return 0;
}

}  // namespace wf::store
