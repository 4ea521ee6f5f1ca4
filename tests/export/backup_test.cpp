// Backup and restore: a backup restored into an empty program folder gives every file back
// byte for byte and the store opens; damaged, foreign and unsafe archives, and a folder that
// already holds data, are refused with nothing written; the same through the command line.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "export/account.h"
#include "export/backup.h"
#include "export/markdown.h"
#include "export_fixture.h"
#include "platform/paths.h"

namespace wf::exporter::testing {
namespace {

namespace fs = std::filesystem;

// One entry of a hand-made archive.
struct Entry {
  // The type defaults to a regular file holding data; passing 0 instead makes make_archive write a
  // hard-link entry that points at link and carries no data.
  Entry(std::string p, std::string d, unsigned t = AE_IFREG, std::string l = {})
      : path(std::move(p)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string path;
  std::string data;
  unsigned type;
  std::string link;  // symbolic link target, or hard link name with type 0
};

// The contents of wrenfield-backup.txt that a hand-made archive needs to get past the marker
// check, so each unsafe-path case below is refused for its path and not as foreign.
std::string marker() { return "Wrenfield backup\nformat 1\n"; }

// Writes a gzip-compressed pax tar with the entries in the given order. A failed ASSERT here only
// returns from this helper: the calling test is marked failed but keeps running.
void make_archive(const std::string& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  ASSERT_EQ(ARCHIVE_OK, archive_write_open_filename(a, file.c_str()));
  for (const Entry& x : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, x.path.c_str());
    if (x.type == 0) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, x.link.c_str());
    } else {
      archive_entry_set_filetype(e, x.type);
      if (x.type == AE_IFLNK) archive_entry_set_symlink(e, x.link.c_str());
      // Only regular files carry a size; a symbolic link or other type gets 0, matching the data
      // that is not written for it.
      archive_entry_set_size(e, x.type == AE_IFREG ? la_int64_t(x.data.size()) : 0);
    }
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(ARCHIVE_OK, archive_write_header(a, e));
    if (x.type == AE_IFREG && !x.data.empty()) archive_write_data(a, x.data.data(), x.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Each test builds its own program folder through ExportTest and points restores at fresh empty
// folders with set_program_folder.
class BackupTest : public ExportTest {
 protected:
  // The fixture's account, a second account folder, the account table and the global
  // settings; backed up into backup_.
  void make_backup() {
    make_account();
    fs::create_directories(folder_ + "/account/0000ABCD/0/frame");
    std::ofstream(folder_ + "/account/0000ABCD/0/frame/root.frame") << std::string(300, '\x07');
    std::ofstream(folder_ + "/account/table.cfg") << "sealed table bytes";
    std::ofstream(folder_ + "/config.cfg") << "global settings";
    // The archive is written inside the program folder itself, but data() looks only at account
    // and config.cfg, so it never takes part in the comparisons.
    backup_ = folder_ + "/wrenfield-backup.tar.gz";
    BackupReport report;
    ASSERT_EQ(kBackupOk, write_backup(backup_, &report));
    // The fixture's account plus the three files written here come to more than ten files.
    EXPECT_GT(report.files, 10);
  }
  // What the program folder holds of program data.
  std::map<std::string, std::string> data(const std::string& program) {
    // Maps relative file names to their contents. config.cfg is added only when present, so a
    // folder without it never compares equal to one that has it.
    auto files = tree(program + "/account");
    if (fs::exists(program + "/config.cfg")) files["config.cfg"] = read(program + "/config.cfg");
    return files;
  }
  std::string backup_;
};

TEST_F(BackupTest, RestoreGivesEveryFileBackByteForByteAndTheStoreOpens) {
  make_backup();
  const auto before = data(folder_);
  // From here on, restore_backup and open_account work on target instead of folder_.
  const std::string target = empty_folder("restored");
  platform::set_program_folder(target);
  BackupReport report;
  std::string why;
  ASSERT_EQ(kBackupOk, restore_backup(backup_, &report, &why)) << why;
  EXPECT_EQ(before, data(target));
  // The names are sorted so that the order of directory iteration cannot make the comparison fail.
  EXPECT_EQ(std::vector<std::string>({"account", "config.cfg"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }());  // no side folder left
  // The restored store reads as the original did.
  ASSERT_EQ(kAccountFound, open_account("", &why)) << why;
  MarkdownReport md;
  ASSERT_EQ(kMarkdownOk, export_markdown(folder_ + "/out", &md));
  EXPECT_EQ(3, md.boards);
  EXPECT_EQ(3, md.cases);
}

TEST_F(BackupTest, RefusedArchivesWriteNothing) {
  make_backup();
  const std::string whole = read(backup_);
  struct Refusal {
    const char* what;
    int result;
    std::function<void(const std::string&)> make;
  } table[] = {
      {"bytes flipped in the middle", kBackupDamaged,
       [&](const std::string& f) {
         std::string b = whole;
         // XOR with 0x5A over 64 bytes from the middle: a 10,000-byte archive gets bytes 5000 to
         // 5063 changed, inside the compressed stream.
         for (size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i) b[i] = char(b[i] ^ 0x5A);
         std::ofstream(f, std::ios::binary) << b;
       }},
      {"cut short", kBackupDamaged,
       [&](const std::string& f) {
         // Keeps the first two-thirds: a 9,000-byte archive is cut to 6,000 bytes.
         std::ofstream(f, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
       }},
      {"not an archive", kBackupForeign,
       [](const std::string& f) { std::ofstream(f) << "just some text, not an archive at all"; }},
      {"an archive without the marker", kBackupForeign,
       [](const std::string& f) {
         // Without a wrenfield-backup.txt entry the archive counts as foreign, whatever else it
         // holds.
         make_archive(f, {{"account/x", "data"}});
       }},
      {"a marker of another format", kBackupForeign,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", "Wrenfield backup\nformat 2\n"}});
       }},
      {"a parent folder part", kBackupUnsafePath,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"account/../../evil", "x"}});
       }},
      {"an absolute path", kBackupUnsafePath,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"/tmp/evil", "x"}});
       }},
      {"a path outside the data", kBackupUnsafePath,
       [](const std::string& f) {
         // A top-level name other than account or config.cfg is outside the program data, even
         // without any .. part.
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"Wrenfield", "x"}});
       }},
      {"a symbolic link", kBackupUnsafePath,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"account/l", "", AE_IFLNK, "/etc"}});
       }},
      {"a hard link", kBackupUnsafePath,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"account/h", "", 0, "/etc/passwd"}});
       }},
      {"a file the manifest does not list", kBackupDamaged,
       [](const std::string& f) {
         // An empty manifest lists nothing, so account/x is an unlisted file.
         make_archive(f, {{"wrenfield-backup.txt", marker()},
                          {"account/x", "data"},
                          {"wrenfield-manifest.txt", ""}});
       }},
      {"a file that differs from the manifest", kBackupDamaged,
       [&](const std::string& f) {
         // The manifest lists account/x, but its line does not agree with the empty file stored
         // under that name.
         make_archive(f, {{"wrenfield-backup.txt", marker()},
                          {"account/x", ""},
                          {"wrenfield-manifest.txt", "00000001 0 account/x\n"}});
       }},
      {"no manifest", kBackupDamaged,
       [](const std::string& f) {
         make_archive(f, {{"wrenfield-backup.txt", marker()}, {"account/x", ""}});
       }},
  };
  // n gives each case its own empty target folder and its own archive file, so one refusal cannot
  // affect the next.
  int n = 0;
  for (const Refusal& r : table) {
    const std::string target = empty_folder("target" + std::to_string(n));
    const std::string file = folder_ + "/refused" + std::to_string(n++) + ".tar.gz";
    r.make(file);
    platform::set_program_folder(target);
    BackupReport report;
    std::string why;
    EXPECT_EQ(r.result, restore_backup(file, &report, &why)) << r.what << ": " << why;
    EXPECT_FALSE(why.empty()) << r.what;
    EXPECT_TRUE(fs::is_empty(target)) << r.what;
    // Checks that an escaping entry such as account/../../evil did not land in the test folder.
    EXPECT_FALSE(fs::exists(folder_ + "/evil")) << r.what;
  }
  // A folder that holds data already is left as it is.
  platform::set_program_folder(folder_);
  const auto before = data(folder_);
  BackupReport report;
  std::string why;
  EXPECT_EQ(kBackupNotEmpty, restore_backup(backup_, &report, &why));
  EXPECT_EQ(before, data(folder_));
}

TEST_F(BackupTest, CommandLineWithoutDisplay) {
  make_account();
  const auto before = data(folder_);
  std::string out;
  // The command line uses exit codes where the API returns results: 6 for a folder that holds
  // data, 5 for a damaged or foreign archive, 4 when the archive cannot be written, 3 when there
  // is no account.
  ASSERT_EQ(0, run_program("--backup b.tar.gz", &out)) << out;
  EXPECT_EQ(before, data(folder_));  // the backup only reads
  const std::string target = empty_folder("restored");
  ASSERT_EQ(0, run_program("--restore ../b.tar.gz", &out, target)) << out;
  EXPECT_EQ(before, data(target));
  // Again into the same folder: it holds data now.
  EXPECT_EQ(6, run_program("--restore ../b.tar.gz", &out, target)) << out;
  EXPECT_NE(std::string::npos, out.find("nothing was restored")) << out;
  std::ofstream(folder_ + "/bad.tar.gz") << "garbage";
  const std::string other = empty_folder("other");
  EXPECT_EQ(5, run_program("--restore ../bad.tar.gz", &out, other)) << out;
  // After the refused restore, the Wrenfield entry is the only thing in other.
  EXPECT_EQ(std::vector<fs::path>{fs::path(other) / "Wrenfield"},
            std::vector<fs::path>(fs::directory_iterator(other), fs::directory_iterator()));
  EXPECT_EQ(4, run_program("--backup /proc/no/such.tar.gz", &out)) << out;
  const std::string none = empty_folder("none");
  // A folder with no account gives exit code 3 for the backup.
  EXPECT_EQ(3, run_program("--backup b.tar.gz", &out, none)) << out;
}

}  // namespace
}  // namespace wf::exporter::testing
