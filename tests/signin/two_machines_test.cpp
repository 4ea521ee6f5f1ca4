// Two machines, one real server on loopback, the real sync code: register, full upload,
// first download, commits and updates in both orders, and the cases where a sync used to
// lose a note (edits during a commit, additions on both machines, a post edited on both).
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "machines.h"
#include "platform/files.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records_io.h"
#include "store/repair.h"
#include "store/timeline.h"
#include "sync/frame.h"
#include "sync/run.h"

namespace wf::signin::testing {
namespace {

constexpr char kEmail[] = "wren@example.com";
constexpr char kPassword[] = "pass1234";

class SyncJourney : public TwoMachines {
 protected:
  // Machine A registers, signs in (the cloud is empty), makes a whiteboard with posts and a
  // picture and uploads everything.
  void start_account() {
    switch_to(a_);
    register_here(kEmail, kPassword);
    EXPECT_EQ(kMsgCloudEmpty, sign_in_here(kEmail, kPassword));
    add_post(0, 0, "first", "hello from A");
    add_post(0, 0, "second", "more text");
    add_picture(32, 24, 0x3366CC);
    ASSERT_EQ(sync::kMsgUpDone, sync_here());
  }
  void open_b() {
    switch_to(b_);
    sign_in_here(kEmail, kPassword);
  }
};

TEST_F(SyncJourney, FirstDownloadBringsEveryFileByteForByte) {
  start_account();
  store::Position f = store::new_frame(0, "board two");
  ASSERT_GE(f.frame, 0);
  add_post(0, f.frame, "on two", "text on board two");
  add_picture(16, 16, 0xFF0000);
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ(0u, store::journal_size());

  open_b();
  EXPECT_EQ(tree(a_), tree(b_));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), titles(0, 0));
  EXPECT_EQ("text on board two", text_of(0, 1, 0));
}

// Cases the store lists but no month timeline lists (their month file lost their entries) still
// reach the cloud with the full upload, so the other machine's first download finds them.
TEST_F(SyncJourney, FullUploadSendsCasesNoTimelineLists) {
  switch_to(a_);
  register_here(kEmail, kPassword);
  EXPECT_EQ(kMsgCloudEmpty, sign_in_here(kEmail, kPassword));
  add_post(0, 0, "first", "hello from A");
  add_post(0, 0, "second", "more text");
  // The sign-in's repair pass (a background thread) has ended before the month file loses
  // its entries: a pass still running would enter them again.
  store::wait_repair_pass();
  const store::Stamp own = store::case_record(0, 0, 0)->own;
  const std::string month = store::timeline_month_path(own.year, own.month);
  std::vector<uint8_t> bytes;
  {
    const long long n = store::io::file_length(month);
    ASSERT_GT(n, static_cast<long long>(store::kMonthEntries));
    bytes.resize(static_cast<size_t>(n));
    ASSERT_EQ(n, store::io::read_file(month, bytes.data(), bytes.size()));
  }
  // Keep the Frame's entry (the first download finds Frames through the timelines), drop
  // every case's.
  store::MonthTimeline m;
  ASSERT_EQ(sizeof m, bytes.size());
  std::memcpy(&m, bytes.data(), sizeof m);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m.entry_count; ++i)
    if ((m.entries[i].kind & 0x7FFF) == store::kKindFrame) m.entries[kept++] = m.entries[i];
  ASSERT_GT(m.entry_count, kept);
  for (uint32_t i = kept; i < m.entry_count; ++i) m.entries[i] = store::Stamp{};
  m.entry_count = kept;
  std::memcpy(bytes.data(), &m, sizeof m);
  ASSERT_EQ(0, store::io::replace_file(month, bytes.data(), bytes.size()));
  store::free_timeline();
  ASSERT_EQ(0, store::load_timeline());
  ASSERT_LT(store::timeline_find(own), 0);
  ASSERT_EQ(sync::kMsgUpDone, sync_here());

  open_b();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), titles(0, 0));
  EXPECT_EQ("hello from A", text_of(0, 0, 0));
}

TEST_F(SyncJourney, EditsOnBothMachinesMeetInBothOrders) {
  start_account();
  open_b();
  set_post_text(0, 0, 0, "B changed the first post");
  add_post(0, 0, "from B", "B's own post");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  store::Position f = store::new_frame(0, "A's board");
  add_post(0, f.frame, "A late", "A's late post");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ("B changed the first post", text_of(0, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "from B"}), titles(0, 0));

  switch_to(b_);
  sign_in_here(kEmail, kPassword);
  EXPECT_EQ(sync::kMsgUpdRebuild, sync_here()) << "nothing to commit: the update's line stays";
  EXPECT_EQ("A's late post", text_of(0, 1, 0));
  auto tb = tree(b_);
  auto ta = tree(a_);
  for (auto& [path, bytes] : ta) {
    if (path.find("timeline") != std::string::npos) continue;  // entry order follows arrival
    EXPECT_EQ(bytes, tb[path]) << path;
  }
  EXPECT_EQ(ta.size(), tb.size());
}

// An edit typed while the commit loop runs is not lost: it stays in the journal and the
// next sync sends it.
TEST_F(SyncJourney, EditDuringCommitReachesTheOtherMachine) {
  start_account();
  set_post_text(0, 0, 0, "typed before the sync");
  const std::vector<store::ChangeRecord> before = store::journal_entries();
  ASSERT_FALSE(before.empty());
  const size_t last = before.size() - 1;
  sync::g_commit_step_hook = [&](size_t i) {
    if (i == last) set_post_text(0, 0, 0, "typed during the sync");
  };
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  sync::g_commit_step_hook = nullptr;
  ASSERT_EQ(1u, store::journal_size()) << "the edit made during the commit waits for the next";
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  open_b();
  EXPECT_EQ("typed during the sync", text_of(0, 0, 0));
}

// Two machines add a case to the same whiteboard without syncing in between: both keep both.
TEST_F(SyncJourney, CasesAddedOnBothMachinesAreMerged) {
  start_account();
  open_b();
  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  add_post(0, 0, "A adds", "from A");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  switch_to(b_);
  sign_in_here(kEmail, kPassword);
  add_post(0, 0, "B adds", "from B");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ((std::vector<std::string>{"first", "second", "A adds", "B adds"}), titles(0, 0));

  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  sync_here();
  EXPECT_EQ((std::vector<std::string>{"first", "second", "A adds", "B adds"}), titles(0, 0));
}

// A post edited on both machines: the cloud's version wins in place and the losing local text
// is kept as a conflict copy on the same whiteboard, which then reaches the other machine.
TEST_F(SyncJourney, PostEditedOnBothKeepsAConflictCopy) {
  start_account();
  open_b();
  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  set_post_text(0, 0, 0, "A's version");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  switch_to(b_);
  sign_in_here(kEmail, kPassword);
  set_post_text(0, 0, 0, "B's version");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  std::vector<std::string> t = titles(0, 0);
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ("A's version", text_of(0, 0, 0));
  EXPECT_EQ(std::string(sync::kConflictMark) + "first", t[2]);
  EXPECT_EQ("B's version", text_of(0, 0, 2));

  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  sync_here();
  EXPECT_EQ("B's version", text_of(0, 0, 2));
  EXPECT_EQ("A's version", text_of(0, 0, 0));
}

// A modify-with-item-count record is journalled with the count its list had then; a later
// delete journals a modify of the Frame that an earlier one already covers. The count sent
// must be the one of the list sent, or the other machine lists an empty stamp (and cannot
// read the whiteboard at all).
TEST_F(SyncJourney, ItemCountTravelsWithTheListItDescribes) {
  start_account();
  open_b();
  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  ASSERT_EQ(0, store::delete_case(0, 0, 0));         // journals a modify of the Frame
  const int k = add_post(0, 0, "short-lived", "x");  // an item count of 2
  ASSERT_GE(k, 0);
  ASSERT_EQ(0, store::delete_case(0, 0, k));  // the list is back to 1, no new record
  ASSERT_EQ(1, store::case_count(0, 0));
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  open_b();
  sync_here();  // the update applies the records
  EXPECT_EQ(0, store::unreadable_count()) << store::unreadable_notice();
  EXPECT_EQ((std::vector<std::string>{"second"}), titles(0, 0));
}

TEST_F(SyncJourney, EmptyJournalEndsAfterTheSettingsUpload) {
  start_account();
  const std::string sync_file = store::store_root() + "sync";
  EXPECT_FALSE(store::io::file_exists(sync_file)) << "a full upload writes no sync time";
  EXPECT_EQ(sync::kMsgUpdNoCloud, sync_here()) << "the cloud has data but no commit yet";
  EXPECT_FALSE(store::io::file_exists(sync_file));
  set_post_text(0, 0, 1, "x");
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_TRUE(store::io::file_exists(sync_file));
  EXPECT_EQ(sync::kMsgUpdUpToDate, sync_here()) << "L equal to Q";
}

TEST_F(SyncJourney, FailureInTheThirdOfFiveRecordsKeepsAllFive) {
  start_account();
  for (int i = 0; i < 5; ++i) add_post(0, 0, "n", "new post");
  // new case + Frame item count per post: make exactly five records from three posts' worth
  // is not needed; take whatever the journal holds and fail at the third.
  const size_t count = store::journal_size();
  ASSERT_GE(count, 5u);
  sync::g_commit_step_hook = [&](size_t i) {
    if (i == 1) sync::lv2_close(sync::lv2());
  };
  const std::string line = sync_here();
  sync::g_commit_step_hook = nullptr;
  EXPECT_NE(line.find("(sync_commit"), std::string::npos) << line;
  EXPECT_EQ(count, store::journal_size());
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ(0u, store::journal_size());
  open_b();
  EXPECT_EQ(7u, titles(0, 0).size());
}

TEST_F(SyncJourney, AllRecordsCancelledStillConfirms) {
  start_account();
  open_b();
  set_post_text(0, 0, 1, "B edits");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  // A renames the same Frame that B's commit did not touch, then the cloud's modify of the
  // same post cancels A's only record.
  set_post_text(0, 0, 1, "B edits");  // same text: no conflict copy
  ASSERT_EQ(1u, store::journal_size());
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ(0u, store::journal_size());
  EXPECT_EQ(2u, titles(0, 0).size());
}

TEST_F(SyncJourney, MissingFileOfANewRecordIsSkipped) {
  start_account();
  int k = add_post(0, 0, "gone", "will vanish");
  store::CaseRecord* c = store::case_record(0, 0, k);
  ASSERT_NE(c, nullptr);
  store::io::remove_file(store::object_path(c->own));
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
}

TEST_F(SyncJourney, MaintenanceWindowNeverConnects) {
  start_account();
  store::set_local_time_source([](std::tm* t) {
    *t = std::tm{};
    t->tm_year = 126;
    t->tm_mon = 11;
    t->tm_mday = 12;
    t->tm_hour = 0;
    t->tm_min = 3;
  });
  set_post_text(0, 0, 0, "at night");
  EXPECT_EQ(sync::kMsgMaintenance, sync_here());
  store::set_local_time_source(nullptr);
  EXPECT_EQ(1u, store::journal_size());
}

TEST_F(SyncJourney, ServerGoneMidwayLeavesTheJournalAndTheNextSyncCompletes) {
  start_account();
  add_post(0, 0, "while down", "kept");
  const size_t count = store::journal_size();
  sync::g_commit_step_hook = [&](size_t i) {
    if (i == 0) server_->stop();
  };
  const std::string line = sync_here();
  sync::g_commit_step_hook = nullptr;
  EXPECT_NE(sync::kMsgCommitDone, line);
  EXPECT_EQ(count, store::journal_size());
  server_->start();
  point_client_at(*server_);
  reload();
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  open_b();
  EXPECT_EQ(3u, titles(0, 0).size());
}

// A cloud's new Dir when this machine already holds 20: its file is written, root.frame stays.
TEST_F(SyncJourney, TwentyFirstDirIsWrittenButNotListed) {
  start_account();
  for (int i = 2; i <= 19; ++i) ASSERT_GE(store::new_dir(("dir " + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  open_b();
  ASSERT_GE(store::new_dir("from B"), 0);
  const store::Stamp b_dir = store::g_store.root.dir_stamps[19];
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  ASSERT_GE(store::new_dir("from A"), 0);
  std::string seen;
  sync::g_status_step_hook = [&](const char* line) {
    if (std::strcmp(line, sync::kMsgUpdNewDir) == 0) seen = line;
  };
  sync_here();
  EXPECT_EQ(sync::kMsgUpdNewDir, seen);
  EXPECT_EQ(20, store::dir_count());
  EXPECT_EQ(-1, store::find_dir("from B"));
  EXPECT_TRUE(store::io::file_exists(store::dir_file_path(b_dir)));
}

// The confirmation of a commit has no answer. When the connection ends as it is sent, the
// cloud never takes the commit: the run must fail and keep the journal, and the next run must
// bring the change to the other machine.
TEST_F(SyncJourney, ConfirmationLostOnItsWayKeepsTheChangeForTheNextRun) {
  start_account();
  CuttingRelay relay(server_->lv2_port());
  point_second_tier_at(relay.port());
  set_post_text(0, 0, 0, "kept through a lost confirmation");
  const size_t pending = store::journal_size();
  ASSERT_GT(pending, 0u);
  sync::g_commit_step_hook = [&](size_t i) {
    if (i + 1 == pending) relay.cut();  // the next request is the confirmation
  };
  EXPECT_EQ(sync::kMsgConfirmFailed, sync_here());
  sync::g_commit_step_hook = nullptr;
  EXPECT_EQ(pending, store::journal_size());

  point_client_at(*server_);
  EXPECT_EQ(sync::kMsgCommitDone, sync_here());
  EXPECT_EQ(0u, store::journal_size());
  open_b();
  EXPECT_EQ("kept through a lost confirmation", text_of(0, 0, 0));
}

TEST_F(SyncJourney, PasswordChangeReachesTheServerAndTheTable) {
  start_account();
  EXPECT_EQ(0, sync::run_password_change(sync::lv2(), "newpass"));
  EXPECT_EQ(sync::kMsgPasswordDone, sync::sync_status());
  EXPECT_EQ("newpass", store::account_table().password(store::account_table().current()));
  switch_to(b_);
  EXPECT_EQ(kMsgWrongPassword, sign_in_here(kEmail, kPassword, kRefused));
  switch_to(b_);
  sign_in_here(kEmail, "newpass");
}

// A first download cut off half-way leaves no root files (so the account is not opened and
// no half store is taken for a whole one); the next sign-in downloads everything.
TEST_F(SyncJourney, FirstDownloadCutOffStartsAgainAtTheNextSignIn) {
  start_account();
  for (int i = 0; i < 4; ++i) add_post(0, 0, "more", "text");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  switch_to(b_);
  int data_lines = 0;
  sync::g_status_step_hook = [&](const char* line) {
    if (std::strcmp(line, sync::kMsgFdData) == 0 && ++data_lines == 3) server_->stop();
  };
  EXPECT_EQ(kMsgDownloadFailed, sign_in_here(kEmail, kPassword, kRefused));
  sync::g_status_step_hook = nullptr;
  EXPECT_FALSE(store::io::file_exists(store::root_file_path()));
  server_->start();
  point_client_at(*server_);
  switch_to(b_);
  sign_in_here(kEmail, kPassword);
  EXPECT_EQ(tree(a_), tree(b_));
}

// A first download killed after any of its file changes, the last write torn in half, leaves
// part files where it wrote in place; the next sign-in replaces them and brings every file
// whole.
TEST_F(SyncJourney, FirstDownloadKilledAtAnyFileChangeIsWholeAfterTheNextSignIn) {
  start_account();
  add_post(0, 0, "third", "written after the upload");
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());
  for (long cut = 1;; ++cut) {
    switch_to(b_);
    std::filesystem::remove_all(b_.folder);
    std::filesystem::create_directories(b_.folder);
    switch_to(b_);
    // The kill counts the download's own file changes: from its first Dir on.
    bool armed = false;
    sync::g_status_step_hook = [&](const char* line) {
      if (armed || std::strcmp(line, sync::kMsgFdDir) != 0) return;
      armed = true;
      platform::set_file_fault(platform::FileFault::kTornCrash, cut);
    };
    MessageLine msg;
    int selected = -1;
    sign_in(kEmail, kPassword, &selected, &msg);
    sync::g_status_step_hook = nullptr;
    ASSERT_TRUE(armed);
    const bool killed = platform::file_fault_tripped();
    platform::set_file_fault(platform::FileFault::kNone, 0);
    if (!killed) break;  // the whole sign-in took fewer changes
    // The next process's load removes the dead writer's side files (this process's stay).
    const std::string side = ".new" + std::to_string(::getpid()) + "_";
    for (const auto& e : std::filesystem::recursive_directory_iterator(b_.folder))
      if (e.path().filename().string().find(side) != std::string::npos)
        std::filesystem::remove(e.path());
    switch_to(b_);
    sign_in_here(kEmail, kPassword);
    ASSERT_EQ(tree(a_), tree(b_)) << "killed after change " << cut;
  }
}

}  // namespace
}  // namespace wf::signin::testing
