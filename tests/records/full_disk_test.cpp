// A full disk under every store operation: the file layer's fault hook refuses every change
// from the N-th on (the disk is full), for every N the operation makes, and then lets them
// through again (space returns). Each failure is reported on the notice line, an operation
// that could not be written is not shown as done, an edit that could not be written stays in
// memory and is written by the retry the auto-save makes, and after a restart the store
// shows exactly what the user saw; the journal on disk holds what the list held.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/save_report.h"
#include "store_fixture.h"

namespace wf::store::testing {
namespace {

// What the user sees of the store: Dir names, Frames with their names and case lists, and
// each case's title, text and place.
std::string view() {
  std::string v;
  for (int i = 0; i < dir_count(); ++i) {
    v += "D:" + std::string(g_store.root.dir_names[i]) + "\n";
    for (int j = 0; j < frame_count(i); ++j) {
      const FrameRecord* f = frame_record(i, j);
      v += " F:" + std::string(f ? f->name : "?") + "\n";
      for (int k = 0; k < case_count(i, j); ++k) {
        const CaseRecord* c = case_record(i, j, k);
        if (!c) {
          v += "  C:?\n";
          continue;
        }
        v += "  C:" + std::string(c->title) + "|" + std::string(c->text) + "|" +
             std::to_string(c->x) + "," + std::to_string(c->y) + "\n";
      }
    }
  }
  return v;
}

std::map<std::string, std::vector<uint8_t>> files_under(const std::string& stored_root) {
  std::map<std::string, std::vector<uint8_t>> files;
  const std::string base = platform::native_path(stored_root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(base))
    if (e.is_regular_file()) files[e.path().string()] = file_bytes(e.path().string());
  return files;
}

class FullDisk : public StoreTest {};

struct Op {
  const char* what;
  std::function<int()> run;     // < 0: the operation reports that it did not happen
  std::function<void()> retry;  // what the auto-save does afterwards (modified flags)
};

TEST_F(FullDisk, EveryOperationReportsAndTheNextStartShowsWhatTheUserSaw) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  ASSERT_GE(new_frame(0, "second").frame, 0);
  for (int k = 0; k < 3; ++k) {
    set_test_time(2017, 3, 3, 10, 0, k);
    Position p = new_case(0, 0, "t", new_stamp(kKindCase));
    ASSERT_EQ(k, p.kase);
    copy_text(case_record(0, 0, k)->text, kTextField, "text");
    ASSERT_EQ(0, save_case(0, 0, k));
  }
  forget_all();
  // Native paths: the program folder is native already.
  const std::string root = kLocalDataRoot;
  const auto base = files_under(root);

  // The case the caller edits after a new case or a move (as the desk does), retried while
  // its save fails.
  static Position edited;
  const auto save_edited = [] {
    return edited.kase >= 0 ? save_case(edited.dir, edited.frame, edited.kase) : 0;
  };
  const Op ops[] = {
      {"new case",
       [] {
         set_test_time(2017, 3, 4, 9, 0, 0);
         edited = new_case(0, 0, "new", new_stamp(kKindCase));
         if (edited.kase < 0) return -4;
         copy_text(case_record(0, 0, edited.kase)->text, kTextField, "typed");
         return save_case(0, 0, edited.kase) == 0 ? 0 : 1;
       },
       [=] { save_edited(); }},
      {"edit case",
       [] {
         edited = Position{0, 0, 1};
         copy_text(case_record(0, 0, 1)->text, kTextField, "edited text");
         case_record(0, 0, 1)->x = 77;
         return save_case(0, 0, 1) == 0 ? 0 : 1;
       },
       [=] { save_edited(); }},
      {"delete case", [] { return delete_case(0, 0, 1); }, [] {}},
      {"move case",
       [] {
         const Position p = move_case(0, 0, 0, 0, 1, 5, 6);
         edited = p;
         return p.kase < 0 ? -4 : (save_case(p.dir, p.frame, p.kase) == 0 ? 0 : 1);
       },
       [=] { save_edited(); }},
      {"new whiteboard", [] { return new_frame(0, "third").frame < 0 ? -4 : 0; }, [] {}},
      {"rename whiteboard", [] { return rename_frame(0, 1, "renamed"); }, [] {}},
      {"delete whiteboard", [] { return delete_frame(0, 1); }, [] {}},
      {"new Dir", [] { return new_dir("D2") < 0 ? -4 : 0; }, [] {}},
  };
  int tried = 0, reported = 0;
  for (const Op& op : ops) {
    // The reference run: how many file changes the operation makes.
    long changes = 0;
    for (long n = -1; n <= changes; ++n) {
      forget_all();
      std::filesystem::remove_all(platform::native_path(root));
      for (const auto& [path, bytes] : base) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        put_file_bytes(path, bytes);
      }
      ASSERT_EQ(0, load_store(false)) << op.what;
      const std::string before = view();
      edited = Position{};
      platform::set_file_fault(platform::FileFault::kCrash, n < 0 ? (1L << 30) : n);
      const int rc = op.run();
      const bool full = platform::file_fault_tripped();
      if (n < 0) changes = platform::file_changes();
      platform::set_file_fault(platform::FileFault::kNone, 0);  // space returns
      const std::string what =
          std::string(op.what) + " disk full after change " + std::to_string(n);
      const std::string seen = view();
      if (n < 0) {
        ASSERT_EQ(0, rc) << what;
        ASSERT_GT(changes, 0) << what;
      }
      if (rc < 0) {
        EXPECT_EQ(before, seen) << what << ": a refused operation shows as done";
      }
      if (full) {
        // Every failure is reported (a failure that left nothing to do is reported too).
        const std::string notice = save_failure_notice();
        EXPECT_FALSE(notice.empty()) << what;
        reported += notice.empty() ? 0 : 1;
      }
      // The auto-save's retries, now that there is room.
      op.retry();
      retry_unsaved();
      EXPECT_EQ(0, unsaved_count()) << what << ": " << save_failure_notice();
      const std::vector<ChangeRecord> journal = journal_entries();

      // The next start shows what the user saw, and "log" holds the journal's list.
      forget_all();
      ASSERT_EQ(0, load_store(false)) << what;
      EXPECT_EQ(seen, view()) << what;
      const std::vector<uint8_t> log = file_bytes(journal_path());
      ASSERT_EQ(journal.size() * kChangeRecordSize, log.size()) << what;
      EXPECT_EQ(0, std::memcmp(journal.data(), log.data(), log.size())) << what;
      ++tried;
    }
  }
  RecordProperty("cuts", tried);
  EXPECT_GT(reported, 0);
}

// A data folder that cannot be written opens read-only with its line: every record loads,
// nothing is repaired or rebuilt, an edit is reported as not saved, a delete is refused, and
// the files stay as they were. (In a child process without root's rights, which would
// write anyway.)
TEST_F(FullDisk, ReadOnlyDataFolderOpensReadOnlyWithItsLine) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  for (int k = 0; k < 2; ++k) {
    set_test_time(2017, 3, 3, 10, 0, k);
    ASSERT_EQ(k, new_case(0, 0, "t", new_stamp(kKindCase)).kase);
  }
  forget_all();
  const auto before = files_under(kLocalDataRoot);
  namespace fs = std::filesystem;
  const auto set_writable = [&](bool on) {
    const fs::perms dir =
        on ? fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec
           : fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                 fs::perms::others_exec;
    const fs::perms file =
        on ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read
           : fs::perms::owner_read | fs::perms::others_read;
    fs::permissions(folder_, dir);
    for (const auto& e : fs::recursive_directory_iterator(folder_))
      fs::permissions(e.path(), e.is_directory() ? dir : file);
  };
  set_writable(false);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    int bad = 0;
    if (load_store(false) != 0) bad |= 1;
    if (case_count(0, 0) != 2 || !case_record(0, 0, 0) || !case_record(0, 0, 1)) ::_exit(bad | 2);
    if (unreadable_notice().find(kReadOnlyNotice) == std::string::npos) bad |= 4;
    copy_text(case_record(0, 0, 0)->text, kTextField, "cannot be kept");
    if (save_case(0, 0, 0) == 0) bad |= 8;
    if (save_failure_notice().find(kNotWritableText) == std::string::npos) bad |= 16;
    if (delete_case(0, 0, 1) != -4 || case_count(0, 0) != 2) bad |= 32;
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  set_writable(true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "checks that failed (bits)";
  EXPECT_EQ(before, files_under(kLocalDataRoot));
}

}  // namespace
}  // namespace wf::store::testing
