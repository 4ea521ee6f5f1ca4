// The settings record: field access, defaults, the in-memory record and its files.
#include "store/settings.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/paths.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/records_io.h"
#include "store/sealed.h"

namespace wf::store {
namespace {

// The one in-memory record of the signed-in account; settings() hands it out without copying,
// while settings_copy() returns a snapshot taken under the lock.
SettingsRecord g_settings{};
// Atomic so that settings_were_reset can read it without the lock; only load_settings sets it, and
// it clears it at the start of each load.
std::atomic<bool> g_settings_reset{false};
// Recursive because load_settings still holds it when it calls save_settings.
std::recursive_mutex g_settings_lock;
std::string g_data_root;  // under g_settings_lock

// Any stat failure, not only a missing file, counts as absent, so load_settings then writes
// defaults.
bool file_exists(const std::string& stored) {
  struct stat st;
  return ::stat(platform::native_path(stored).c_str(), &st) == 0;
}

// The settings file of account index (-1: the current data root); empty when there is none.
std::string settings_path(int index) {
  // Index -1 needs no account lookup; before a data root is set there is no path, and
  // save_settings turns that empty path into kSettingsWriteFailed.
  if (index == -1) return g_data_root.empty() ? std::string() : g_data_root + kConfigFile;
  // The account lock is held only for the lookup; an empty entry (kNoAccount) gives an empty path,
  // which save_settings reports as a write failure.
  std::lock_guard<std::recursive_mutex> hold(account_lock());
  int32_t id = account_table().folder_id(index);
  if (id == kNoAccount) return std::string();
  return account_folder(id) + "\\" + kConfigFile;
}

}  // namespace

uint32_t SettingsRecord::u32(int at) const {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint16_t SettingsRecord::u16(int at) const {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void SettingsRecord::put_u32(int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void SettingsRecord::put_u16(int at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Worked: major 2, minor 3, patch 15 gives 2000000 + 30000 + 15 = 2030015, summed in unsigned
// arithmetic and then cast.
int32_t SettingsRecord::version_code() const {
  return static_cast<int32_t>(version_major() * 1000000u + version_minor() * 10000u +
                              version_patch());
}

void SettingsRecord::set_version(uint32_t major, uint32_t minor, uint32_t patch) {
  put_u32(kSetVersionPatch, patch);
  put_u32(kSetVersionMajor, major);
  put_u32(kSetVersionMinor, minor);
}

void SettingsRecord::set_theme(int theme) {
  bytes[kSetTheme] = static_cast<uint8_t>(theme);
  // The theme byte and the 16 reserved bytes after it are written together, so any theme change
  // zeroes offsets 53 to 68.
  std::memset(bytes + kSetThemeReserved, 0, kThemeReservedSize);
}

void SettingsRecord::set_window_size(int width, int height) {
  // Each side is clamped, not wrapped: -5 stores 0 and 70000 stores 65535.
  auto cut = [](int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); };
  put_u16(kSetWindowWidth, cut(width));
  put_u16(kSetWindowHeight, cut(height));
}

void SettingsRecord::set_board_selector_unfolded(bool on) {
  // Only bit 0 changes, and the other seven bits keep their value; clamp_settings clears them on
  // load.
  bytes[kSetBoardSelector] =
      static_cast<uint8_t>((bytes[kSetBoardSelector] & ~1u) | (on ? 1u : 0u));
}

void SettingsRecord::clear() { std::memset(bytes, 0, sizeof bytes); }

// Starts from all-zero bytes, so every field not set here (Dir and Frame index, theme, window
// size, notice id) is 0.
void SettingsRecord::set_new_account() {
  clear();
  set_high_rate(true);
  set_reserved_option(true);
  set_night_wallpaper(true);
  set_axes(true);
  set_quick_new(false);
  set_version(shell::kVersionMajor, shell::kVersionMinor, shell::kVersionPatch);
  set_language(kLanguageChinese);
  set_lite_mode(true);
}

void SettingsRecord::set_global() {
  clear();
  set_version(shell::kVersionMajor, shell::kVersionMinor, shell::kVersionPatch);
  set_language(kLanguageChinese);
}

SettingsRecord& settings() { return g_settings; }
std::recursive_mutex& settings_lock() { return g_settings_lock; }

// Copies all 2048 bytes under the lock, so the caller gets fields that belong together while
// another thread changes the record.
SettingsRecord settings_copy() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_lock);
  return g_settings;
}

std::string data_root() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_lock);
  return g_data_root;
}

int save_settings(int index) {
  std::lock_guard<std::recursive_mutex> hold(g_settings_lock);
  if (index < -1 || index >= kMaxAccounts) return kSettingsBadIndex;
  // Lite mode is forced in the in-memory record itself, not only in the bytes written.
  g_settings.set_lite_mode(true);
  std::string path = settings_path(index);
  if (path.empty()) return kSettingsWriteFailed;
  return write_sealed(path, g_settings.bytes, sizeof g_settings.bytes) == 0 ? 0
                                                                            : kSettingsWriteFailed;
}

void set_data_root(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> hold(g_settings_lock);
  g_data_root = folder;
}

int load_settings(int index, const std::string& password) {
  std::lock_guard<std::recursive_mutex> hold(g_settings_lock);
  if (index < -1 || index >= kMaxAccounts) return kSettingsBadIndex;
  std::string expected_password;
  if (index == -1) {
    platform::make_folder(kAccountRoot);
    platform::make_folder(kLocalAccountFolder);
    // The data root is set before the file is read, so save_settings and settings_path find it,
    // and it stays set even when a later step fails.
    g_data_root = std::string(kLocalAccountFolder) + "\\";
  } else {
    std::lock_guard<std::recursive_mutex> hold_table(account_lock());
    int32_t id = account_table().folder_id(index);
    if (id == kNoAccount) return kSettingsEmptyEntry;
    // The expected password is copied while the table lock is held, but it is compared only at the
    // end, after the record has been loaded.
    expected_password = account_table().password(index);
    platform::make_folder(kAccountRoot);
    platform::make_folder(account_folder(id));
    g_data_root = account_folder(id) + "\\";
  }

  // Cleared first, so settings_were_reset reports on this load only.
  g_settings_reset = false;
  std::string path = g_data_root + kConfigFile;
  // A new account has its defaults written first and then read back like any existing file; if
  // that write fails, read_sealed gives kSealMissing and the defaults stay in memory only.
  if (!file_exists(path)) {
    g_settings.set_new_account();
    save_settings(index);
  }

  // Room for more than a record, so that a longer file shows up as damaged, not as cut.
  uint8_t buf[2 * kSettingsSize];
  // Only a good record gives exactly 2048: a longer plain text of up to 4096 bytes gives a larger
  // n, a still longer one gives kSealNoRoom, and both take the damaged branch.
  long n = read_sealed(path, buf, sizeof buf);
  if (n == kSettingsSize) {
    std::memcpy(g_settings.bytes, buf, kSettingsSize);
  } else {
    // Damaged (or the defaults could not be written): the defaults in memory, the damaged
    // file kept aside byte for byte, fresh defaults written in its place.
    g_settings.set_new_account();
    // A missing or unreadable file is not set aside, so no reset is reported and nothing is
    // written over it; an empty or badly sealed file is set aside first, and defaults are written
    // only when that succeeds.
    if (n != kSealMissing && n != kSealFileError && io::set_aside(path) == 0) {
      g_settings_reset = true;
      save_settings(index);
    }
  }
  // Clamping runs on every path, so the record is in range whether it came from the file or from
  // the defaults.
  clamp_settings(&g_settings);
  g_settings.set_lite_mode(true);

  // On a wrong password the loaded record and the data root stay in place; only the language
  // override below is skipped.
  if (index != -1 && password != expected_password) return kSettingsWrongPassword;
  g_settings.set_language(kLanguageChinese);
  return 0;
}

bool settings_were_reset() { return g_settings_reset.load(); }

void clamp_settings(SettingsRecord* s) {
  // Option bytes are brought to 0 or 1, so any nonzero byte reads as on and is stored as 1.
  for (int at : {kSetHighRate, kSetReservedOption, kSetNightWallpaper, kSetAxes, kSetQuickNew,
                 kSetWindowMaximised})
    s->bytes[at] = s->bytes[at] ? 1 : 0;
  s->bytes[kSetBoardSelector] &= 1;
  const int w = s->window_width(), h = s->window_height();
  auto side_ok = [](int v) { return v >= kMinWindowSide && v <= kMaxWindowSide; };
  // A window of 0 by 0 means fill the work area and is kept; otherwise both sides must lie in 200
  // to 16384, and one bad side resets both, so 100 by 800 becomes 0 by 0.
  if ((w != 0 || h != 0) && !(side_ok(w) && side_ok(h))) s->set_window_size(0, 0);
  // Dir and Frame indexes are kept only within 0 to 99.
  if (s->dir_index() < 0 || s->dir_index() >= 100) s->set_dir_index(0);
  if (s->frame_index() < 0 || s->frame_index() >= 100) s->set_frame_index(0);
  // A theme of 5 or above becomes 0 through set_theme, which also zeroes the reserved bytes.
  if (s->theme() >= kThemeCount) s->set_theme(0);
  if (s->notice_id() < 0) s->set_notice_id(0);
}

int write_global_settings() {
  // Works on a separate record, so the signed-in account's in-memory record is left untouched; the
  // path is the bare file name, with no data root.
  SettingsRecord global;
  global.set_global();
  return write_sealed(kConfigFile, global.bytes, sizeof global.bytes) == 0 ? 0
                                                                           : kSettingsWriteFailed;
}

}  // namespace wf::store
