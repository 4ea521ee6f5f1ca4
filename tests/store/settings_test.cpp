// The settings record: field offsets, new-account defaults, loading and saving per account,
// the forced lite mode, damaged files that must survive, and the global file.
#include <cstring>

#include "profile_fixture.h"
#include "state/globals.h"

namespace wf::store {
namespace {

TEST(SettingsRecordFields, AccessorsUseTheirOffsets) {
  SettingsRecord r;
  r.clear();
  r.set_high_rate(true);
  r.set_axes(true);
  // The three version numbers land in reverse order: the third at 28, then the first and the
  // second, each a 32-bit little-endian word.
  r.set_version(1, 2, 3);
  r.set_dir_index(-2);
  r.set_frame_index(7);
  r.set_language(9);
  r.set_notice_id(0x01020304);
  r.set_lite_mode(true);
  // A height of 70000 is stored as 0xFFFF rather than wrapping, so window_height reads 65535; the
  // width 800 is stored as the 16-bit bytes 0x20, 0x03.
  r.set_window_size(800, 70000);
  r.set_board_selector_unfolded(true);
  struct Field {
    int offset;
    std::vector<uint8_t> bytes;
  };
  const Field fields[] = {
      {16, {1, 0, 0, 1, 0}},
      {28, {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {40, {0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 9, 0, 0, 0}},
      {77, {4, 3, 2, 1, 1}},
      {82, {0x20, 0x03, 0xFF, 0xFF}},
      {87, {1}},
  };
  for (const Field& f : fields)
    EXPECT_EQ(0, std::memcmp(r.bytes + f.offset, f.bytes.data(), f.bytes.size())) << f.offset;
  // The version code is major * 1000000 + minor * 10000 + patch: 1, 2, 3 gives 1020003.
  EXPECT_EQ(r.version_code(), 1020003);
  EXPECT_EQ(r.window_height(), 65535);
  // The reserved bytes after the theme and byte 69 are filled first, so the test shows which of
  // them set_theme clears.
  std::memset(r.bytes + kSetThemeReserved, 0x55, kThemeReservedSize);
  r.bytes[69] = 0x66;
  r.set_theme(3);
  EXPECT_EQ(r.theme(), 3);
  for (int i = 0; i < kThemeReservedSize; ++i) EXPECT_EQ(r.bytes[kSetThemeReserved + i], 0);
  EXPECT_EQ(r.bytes[69], 0x66);  // only the 16 bytes after the theme are cleared with it
}

TEST_F(ProfileTest, LocalAccountStartsWithNewAccountDefaults) {
  // The rate is zeroed before the load so the check at 845 can show that the load leaves it alone.
  shell::g_shell.active_rate = 0;
  ASSERT_EQ(load_settings(-1, ""), 0);
  EXPECT_EQ(data_root(), ".\\account\\local\\");
  // With no file yet, the load writes the defaults as a sealed 2048-byte file identical to the
  // record in memory.
  std::vector<uint8_t> file = unseal_file_bytes(".\\account\\local\\config.cfg");
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(0, std::memcmp(file.data(), settings().bytes, 2048));
  const SettingsRecord& s = settings();
  const uint8_t options[] = {1, 1, 1, 1, 0};
  EXPECT_EQ(0, std::memcmp(s.bytes + 16, options, 5));
  EXPECT_EQ(s.language(), 2052);
  EXPECT_EQ(s.version_code(), 1010000);
  EXPECT_EQ(s.window_width(), 0);
  EXPECT_EQ(s.window_height(), 0);
  EXPECT_TRUE(s.lite_mode());
  EXPECT_TRUE(s.high_rate());
  EXPECT_EQ(shell::g_shell.active_rate.load(), 0) << "the caller of the load applies the rates";
}

TEST_F(ProfileTest, LoadForcesLiteModeAndLanguage) {
  SettingsRecord r;
  r.clear();
  r.set_language(9);
  r.set_window_size(1024, 700);
  platform::make_folder(kAccountRoot);
  platform::make_folder(kLocalAccountFolder);
  // A cleared record with language 9 and lite mode off is written; the load turns lite mode on and
  // the language to 2052 but keeps the width, and high_rate stays off because the record was
  // cleared.
  ASSERT_EQ(write_sealed(".\\account\\local\\config.cfg", r.bytes, sizeof r.bytes), 0);
  ASSERT_EQ(load_settings(-1, ""), 0);
  EXPECT_TRUE(settings().lite_mode());
  EXPECT_EQ(settings().language(), 2052);
  EXPECT_EQ(settings().window_width(), 1024);
  EXPECT_FALSE(settings().high_rate());
  // Lite mode is switched off in memory, yet the saved file still holds 1, so the save forces it
  // as well.
  settings().set_lite_mode(false);
  ASSERT_EQ(save_settings(-1), 0);
  EXPECT_EQ(unseal_file_bytes(".\\account\\local\\config.cfg")[kSetLiteMode], 1);
}

TEST_F(ProfileTest, EmailAccountChecksEntryAndPassword) {
  ASSERT_EQ(load_account_table(), 0);
  int slot = add_account_slot();
  ASSERT_EQ(slot, 0);
  account_table().set_password(slot, "secret");
  // On a fresh table the new slot is 0; index 3 is refused as out of range, and slot 1 as an empty
  // entry.
  EXPECT_EQ(load_settings(3, "secret"), kSettingsBadIndex);
  EXPECT_EQ(load_settings(1, "secret"), kSettingsEmptyEntry);
  ASSERT_EQ(load_settings(0, "secret"), 0);
  std::string path = account_folder(account_table().folder_id(0)) + "\\config.cfg";
  EXPECT_EQ(unseal_file_bytes(path).size(), 2048u);
  EXPECT_EQ(data_root(), account_folder(account_table().folder_id(0)) + "\\");

  settings().set_theme(4);
  ASSERT_EQ(save_settings(0), 0);
  // The record is cleared before the wrong-password load, so the theme 4 seen afterwards can only
  // have come from the file.
  settings().clear();
  EXPECT_EQ(load_settings(0, "Secret"), kSettingsWrongPassword);
  EXPECT_EQ(settings().theme(), 4);  // the record is loaded all the same
  write_file(path, {});
  EXPECT_EQ(load_settings(0, "secret"), 0);  // an empty file is damage: defaults, set aside
  EXPECT_TRUE(settings_were_reset());
  EXPECT_TRUE(std::filesystem::exists(native(path + ".damaged")));
}

// A settings file that cannot be read never locks the account: the defaults are used, the
// damaged file is kept aside byte for byte, and the user is told.
TEST_F(ProfileTest, DamagedSettingsFileFallsBackToDefaultsAndIsKeptAside) {
  ASSERT_EQ(load_settings(-1, ""), 0);
  EXPECT_FALSE(settings_were_reset());
  const std::string path = ".\\account\\local\\config.cfg";
  std::vector<uint8_t> short_record(1000, 7);
  std::vector<uint8_t> wrong_size(sealed_size(1000));
  ASSERT_GT(seal_with_seed(5, short_record.data(), 1000, wrong_size.data(), wrong_size.size()), 0);
  std::vector<uint8_t> garbage(2200, 0x5A);
  std::vector<uint8_t> good = read_file(path);
  std::vector<uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> appended = good;
  appended.insert(appended.end(), 40, 0xEE);
  // Four kinds of damage: a sealed record of the wrong plain size, 2200 bytes that do not unseal,
  // half a good file, and a good file with 40 extra bytes.
  for (const std::vector<uint8_t>& bad : {wrong_size, garbage, half, appended}) {
    // The earlier copy set aside is removed so each case is kept under the plain ".damaged" name.
    std::filesystem::remove(native(path + ".damaged"));
    write_file(path, bad);
    // A theme of 3 in memory shows that the defaults, with theme 0, replace the record.
    settings().set_theme(3);
    EXPECT_EQ(load_settings(-1, ""), 0);
    EXPECT_TRUE(settings_were_reset());
    EXPECT_EQ(read_file(path + ".damaged"), bad);      // kept aside, byte for byte
    EXPECT_EQ(unseal_file_bytes(path).size(), 2048u);  // fresh defaults in its place
    EXPECT_EQ(settings().theme(), 0);
    EXPECT_TRUE(settings().high_rate());
  }
  // A second damaged file does not overwrite the first one kept aside.
  write_file(path, garbage);
  EXPECT_EQ(load_settings(-1, ""), 0);
  EXPECT_EQ(read_file(path + ".damaged2"), garbage);
}

// Values outside their ranges are brought back on load (a flipped byte unseals unnoticed).
TEST_F(ProfileTest, OutOfRangeValuesAreClampedOnLoad) {
  ASSERT_EQ(load_settings(-1, ""), 0);
  struct Case {
    int w, h, dir, frame, theme;
    int want_w, want_h;
  };
  // 49762 x 23956 is too large and 50 x 700 too narrow, so both become 0 x 0 while 1024 x 700 is
  // kept; directory and frame indices outside 0 to 99 become 0, and a theme of kThemeCount or more
  // becomes 0.
  for (const Case& c : {Case{49762, 23956, 7, 3, 2, 0, 0}, Case{1024, 700, -5, 400, 9, 1024, 700},
                        Case{50, 700, 0, 0, 0, 0, 0}}) {
    settings().set_window_size(c.w, c.h);
    settings().set_dir_index(c.dir);
    settings().set_frame_index(c.frame);
    settings().bytes[kSetTheme] = static_cast<uint8_t>(c.theme);
    // A high-rate byte of 0x37 is read back as exactly 1.
    settings().bytes[kSetHighRate] = 0x37;
    ASSERT_EQ(save_settings(-1), 0);
    ASSERT_EQ(load_settings(-1, ""), 0);
    // Bringing values into range does not count as a reset.
    EXPECT_FALSE(settings_were_reset());
    EXPECT_EQ(settings().window_width(), c.want_w);
    EXPECT_EQ(settings().window_height(), c.want_h);
    EXPECT_EQ(settings().dir_index(), c.dir >= 0 && c.dir < 100 ? c.dir : 0);
    EXPECT_EQ(settings().frame_index(), c.frame >= 0 && c.frame < 100 ? c.frame : 0);
    EXPECT_EQ(settings().theme(), c.theme < kThemeCount ? c.theme : 0);
    EXPECT_EQ(settings().bytes[kSetHighRate], 1);
  }
}

TEST_F(ProfileTest, GlobalFileHoldsVersionAndLanguageOnly) {
  ASSERT_EQ(write_global_settings(), 0);
  std::vector<uint8_t> g = unseal_file_bytes("config.cfg");
  ASSERT_EQ(g.size(), 2048u);
  // The expected global record is all zero except major 1, minor 1 and language 2052.
  SettingsRecord want;
  want.clear();
  want.put_u32(kSetVersionMajor, 1);
  want.put_u32(kSetVersionMinor, 1);
  want.put_u32(kSetLanguage, 2052);
  EXPECT_EQ(0, std::memcmp(g.data(), want.bytes, 2048));
}

}  // namespace
}  // namespace wf::store
