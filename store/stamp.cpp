// Stamps, the data root and the stored-path rules of every object kind.
#include "store/stamp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "store/settings.h"

namespace wf::store {
namespace {

// Read at each local_time_now call; nullptr means the real clock.
std::atomic<LocalTimeSource> g_time_source{nullptr};

// Folder (below the data root) and file extension of the date-bucketed kinds.
struct KindRule {
  uint16_t kind;
  const char* folder;
  const char* extension;
};

// Dir and month timelines have no entry here because object_path handles them first; each kind
// here gets year, month and day folders under its own folder.
constexpr KindRule kDatedKinds[] = {
    {kKindObject, "1\\object\\", ".object"}, {kKindCase, "1\\pass\\", ".pass"},
    {kKindWho, "1\\who\\", ".who"},          {kKindWhere, "1\\where\\", ".where"},
    {kKindWhen, "1\\when\\", ".when"},       {kKindWhat, "1\\what\\", ".what"},
    {kKindWhy, "1\\why\\", ".why"},          {kKindResult, "1\\result\\", ".result"},
    {kKindPicture, "1\\jpg\\", ".jpg"},      {kKindFrame, "0\\frame\\", ".frame"},
};

constexpr char kFrameFolder[] = "0\\frame\\";
constexpr char kTimelineFolder[] = "0\\timeline\\";

// A linear search; a kind with no rule gives nullptr, which object_path turns into an empty path.
const KindRule* dated_rule(uint16_t kind) {
  for (const KindRule& rule : kDatedKinds)
    if (rule.kind == kind) return &rule;
  return nullptr;
}

// A byte from 0x81 to 0xFE starts a two-byte GBK character; copy_text uses this so it never splits
// one.
bool is_gbk_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

std::string store_root() {
  std::string root = data_root();
  // Before the first load_settings the data root is empty, so paths fall back to the local
  // account's root.
  return root.empty() ? std::string(kLocalDataRoot) : root;
}

void set_local_time_source(LocalTimeSource source) { g_time_source.store(source); }

void local_time_now(std::tm* out) {
  if (LocalTimeSource source = g_time_source.load()) {
    source(out);
    return;
  }
  std::time_t now = std::time(nullptr);
  localtime_r(&now, out);
}

Stamp new_stamp(uint16_t kind) {
  std::tm t{};
  local_time_now(&t);
  Stamp s{};
  s.kind = kind;
  // tm_sec may reach 60 on a leap second, so it is capped at 59 to stay in the stamp's range.
  s.second = static_cast<uint8_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  s.serial = 0;
  s.year = static_cast<uint16_t>(t.tm_year + 1900);
  s.month = static_cast<uint8_t>(t.tm_mon + 1);
  s.day = static_cast<uint8_t>(t.tm_mday);
  s.hour = static_cast<uint8_t>(t.tm_hour);
  s.minute = static_cast<uint8_t>(t.tm_min);
  return s;
}

bool same_object(const Stamp& a, const Stamp& b) {
  return a.kind == b.kind && a.serial == b.serial && a.year == b.year && a.month == b.month &&
         a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

std::string object_path(uint16_t kind, const Stamp& s) {
  // The removed bit is stripped so a removed object keeps its file; kKindTimePoint is kept as it
  // is and names no file either way.
  const uint16_t base = kind == kKindTimePoint ? kind : static_cast<uint16_t>(kind & ~kKindRemoved);
  char name[96];
  std::string root = store_root();
  if (base == kKindDir) {
    // A Dir file sits directly in the frame folder and has no extension; serial 26 prints as
    // 0000001A.
    std::snprintf(name, sizeof name, "%s%04u_%02u_%02u_%02u%02u%02u_%08X", kFrameFolder,
                  unsigned{s.year}, unsigned{s.month}, unsigned{s.day}, unsigned{s.hour},
                  unsigned{s.minute}, unsigned{s.second}, unsigned{s.serial});
    return root + name;
  }
  if (base == kKindTimeline) {
    // One timeline file per month: a year folder, then the two-digit month with ".timeline".
    std::snprintf(name, sizeof name, "%s%04u\\%02u.timeline", kTimelineFolder, unsigned{s.year},
                  unsigned{s.month});
    return root + name;
  }
  const KindRule* rule = dated_rule(base);
  if (!rule) return {};
  // The file name holds hour, minute, second and the serial as eight hex digits.
  std::snprintf(name, sizeof name, "%s%04u\\%02u\\%02u\\%02u_%02u_%02u_%08X%s", rule->folder,
                unsigned{s.year}, unsigned{s.month}, unsigned{s.day}, unsigned{s.hour},
                unsigned{s.minute}, unsigned{s.second}, unsigned{s.serial}, rule->extension);
  return root + name;
}

int object_folders(const Stamp& s) {
  // A fresh empty set, so every folder along the path is attempted.
  MadeFolders none;
  return object_folders(s, &none);
}

int object_folders(const Stamp& s, MadeFolders* made) {
  const std::string path = object_path(s);
  const size_t last = path.rfind('\\');
  if (path.empty()) return -1;
  if (last == std::string::npos) return 0;
  // When the object's own folder is already recorded, its parents were recorded before it, so
  // nothing is left to make.
  if (made->count(path.substr(0, last)) != 0) return 0;
  // Each prefix ending just before a backslash is made from the shallowest down, "." first under
  // the default roots; on a failure, the folders already made stay in place.
  for (size_t i = 1; i <= last; ++i) {
    if (path[i] != '\\') continue;
    std::string folder = path.substr(0, i);
    if (made->count(folder) != 0) continue;
    if (platform::make_folder(folder) != 0) return -1;
    made->insert(std::move(folder));
  }
  return 0;
}

size_t copy_text(char* field, size_t cap, const char* text) {
  // With cap 0 nothing is written, not even a terminator.
  if (cap == 0) return 0;
  size_t n = 0;
  if (text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (p[n] != 0) {
      // A lead byte followed by the terminator counts as a single byte.
      size_t step = (is_gbk_lead(p[n]) && p[n + 1] != 0) ? 2 : 1;
      // One byte is kept for the terminator: with cap 3 and the text "a" plus one two-byte
      // character, 1 + 2 > 2 stops after "a", so the character is dropped whole.
      if (n + step > cap - 1) break;
      n += step;
    }
    std::memcpy(field, text, n);
  }
  // Zeroes from the end of the copied text to the field's end, terminator included; a null text
  // leaves the whole field zero.
  std::memset(field + n, 0, cap - n);
  return n;
}

size_t field_length(const char* field, size_t cap) {
  const void* end = std::memchr(field, 0, cap);
  // Without a terminator the whole field counts as text.
  return end ? static_cast<size_t>(static_cast<const char*>(end) - field) : cap;
}

}  // namespace wf::store
