// Crash consistency of the store: a fixed sequence of real operations (first tree, new
// cases and whiteboards, edits, a move between whiteboards, renames, deletes, a new Dir) is
// cut off after its N-th file change, for every N, by the fault hook of the file layer; in
// a second pass the N-th write is also torn in half. After each cut the folder is loaded
// with the normal loader, which must open it with nothing unread, every operation finished
// before the cut fully present, and nothing of the interrupted one lost.
//
// WF_CRASH_STRIDE=k (for slow sanitizer builds) tries every k-th N only.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
#include "store/records_io.h"
#include "store/rng.h"
#include "store/settings.h"
#include "store/timeline.h"
#include "store_fixture.h"

namespace wf::store::testing {
namespace {

struct CaseState {
  std::string frame;  // path of the Frame that lists it
  std::string text;
  int x = 0, y = 0;
};
struct FrameState {
  std::string dir;  // name of its Dir
  std::string name;
};
// What the user sees: Dirs, Frames and cases by the paths their stamps name.
struct State {
  std::map<std::string, std::string> dirs;
  std::map<std::string, FrameState> frames;
  std::map<std::string, CaseState> cases;
  int case_listings = 0;  // cases listed, counting a case listed twice twice
};

State capture() {
  State s;
  for (int i = 0; i < dir_count(); ++i) {
    if (g_store.root.dir_names[i][0] == 0) continue;
    s.dirs[dir_file_path(g_store.root.dir_stamps[i])] = g_store.root.dir_names[i];
    for (int j = 0; j < frame_count(i); ++j) {
      const FrameRecord* f = frame_record(i, j);
      if (!f) continue;
      const std::string fp = object_path(f->own);
      s.frames[fp] = FrameState{g_store.root.dir_names[i], f->name};
      for (int k = 0; k < case_count(i, j); ++k) {
        const CaseRecord* c = case_record(i, j, k);
        if (!c) continue;
        s.cases[object_path(c->own)] = CaseState{fp, c->text, c->x, c->y};
        ++s.case_listings;
      }
    }
  }
  return s;
}

void edit(int dir, int frame, int kase, const char* text) {
  CaseRecord* c = case_record(dir, frame, kase);
  if (!c) return;
  copy_text(c->text, sizeof c->text, text);
  save_case(dir, frame, kase);
  journal_append(kOpModify, kClassCase, Position{dir, frame, kase});
}

Position add_case(int dir, int frame, const char* title, const char* text) {
  Position p = new_case(dir, frame, title, new_stamp(kKindCase));
  if (p.kase >= 0) edit(dir, frame, p.kase, text);
  return p;
}

// The sequence: each step is one user operation with its own time.
std::vector<std::function<void()>> operations() {
  std::vector<std::function<void()>> ops;
  ops.push_back([] { load_store(false); });
  for (int k = 0; k < 4; ++k)
    ops.push_back([k] {
      const std::string text = "note " + std::to_string(k);
      add_case(0, 0, "t", text.c_str());
    });
  ops.push_back([] { edit(0, 0, 1, "note 1, edited"); });
  ops.push_back([] { new_frame(0, "second"); });
  ops.push_back([] { add_case(0, 1, "s", "on the second board"); });
  ops.push_back([] {
    Position p = move_case(0, 0, 2, 0, 1, 40, 50);
    if (p.kase >= 0) {
      save_case(p.dir, p.frame, p.kase);
      journal_append(kOpItemCount, kClassFrame, Position{0, 0, -1});
      journal_append(kOpItemCount, kClassFrame, Position{0, 1, -1});
    }
  });
  ops.push_back([] { rename_frame(0, 1, "renamed"); });
  ops.push_back([] { delete_case(0, 0, 0); });
  ops.push_back([] { new_dir("D2"); });
  ops.push_back([] { new_frame(1, "d2 board"); });
  ops.push_back([] { add_case(1, 0, "d", "in D2"); });
  ops.push_back([] { new_frame(0, "third"); });
  ops.push_back([] {
    const int order[] = {1, 0};
    if (reorder_cases(0, 1, order, 2) == 0) save_frame(0, 1);
  });
  ops.push_back([] { delete_frame(0, 2); });
  ops.push_back([] { edit(0, 1, 0, "moved and edited"); });
  ops.push_back([] { add_case(0, 0, "t", "a later note"); });
  return ops;
}

class CrashTest : public StoreTest {
 protected:
  // A new empty program folder for one run, with the same seed and clock.
  void fresh_run(const std::string& name) {
    forget_all();
    // Memory-backed when there is such a folder: hundreds of short runs, no disk waits.
    const bool shm = std::filesystem::is_directory("/dev/shm");
    run_folder_ = (shm ? "/dev/shm/wf_crash_" + std::to_string(::getpid()) : folder_) + "/" + name;
    std::filesystem::create_directories(run_folder_);
    platform::set_program_folder(run_folder_);
    platform::set_file_fault(platform::FileFault::kNone, 0);
    ASSERT_EQ(0, load_settings(-1, ""));
    seed_general_rng(777);
    forget_all();
  }
  void end_run() {
    forget_all();
    std::error_code ec;
    std::filesystem::remove_all(run_folder_, ec);
  }
  // Runs the operations; stops after the one during which the fault cut the changes off.
  // Returns the number of operations finished before the cut (all of them when none).
  int run(std::vector<State>* states) {
    const auto ops = operations();
    for (size_t i = 0; i < ops.size(); ++i) {
      set_test_time(2017, 3 + static_cast<int>(i) / 6, 3, 10, static_cast<int>(i), 0);
      ops[i]();
      if (platform::file_fault_tripped()) return static_cast<int>(i);
      if (states) states->push_back(capture());
    }
    return static_cast<int>(ops.size());
  }
  std::string run_folder_;
};

// Checks the reloaded state against the state before and after the interrupted operation.
void expect_consistent(const State& got, const State& before, const State& after,
                       const std::string& what) {
  for (const auto& [path, c] : before.cases) {
    auto it = got.cases.find(path);
    auto next = after.cases.find(path);
    if (it == got.cases.end()) {
      EXPECT_EQ(next, after.cases.end()) << what << ": lost case " << c.text;
      continue;
    }
    const bool as_before = it->second.text == c.text && it->second.frame == c.frame;
    const bool as_after = next != after.cases.end() && it->second.text == next->second.text &&
                          it->second.frame == next->second.frame;
    EXPECT_TRUE(as_before || as_after)
        << what << ": case " << c.text << " became " << it->second.text;
  }
  for (const auto& [path, c] : got.cases)
    EXPECT_TRUE(before.cases.count(path) || after.cases.count(path))
        << what << ": unknown case " << c.text;
  EXPECT_EQ(static_cast<int>(got.cases.size()), got.case_listings) << what << ": listed twice";
  for (const auto& [path, f] : before.frames) {
    auto it = got.frames.find(path);
    auto next = after.frames.find(path);
    if (it == got.frames.end()) {
      EXPECT_EQ(next, after.frames.end()) << what << ": lost whiteboard " << f.name;
      continue;
    }
    EXPECT_TRUE(it->second.name == f.name ||
                (next != after.frames.end() && it->second.name == next->second.name))
        << what << ": whiteboard " << f.name << " became " << it->second.name;
  }
  for (const auto& [path, name] : before.dirs) {
    auto it = got.dirs.find(path);
    ASSERT_NE(it, got.dirs.end()) << what << ": lost Dir " << name;
    EXPECT_EQ(name, it->second) << what;
  }
}

// Nothing here was ever synced: every whiteboard and case a list names must still have its
// "new" record in the journal, or no sync would ever send it to the other machines (a cut
// between the list's write and the journal's left a listed case no record covers). Objects
// the interrupted operation deletes are left out: a delete still journals before its list
// is written (its "new" is cancelled while the list on disk names it for a moment).
void expect_listed_objects_journalled(const State& after, const std::string& what) {
  journal_clear_memory();
  journal_load();
  for (int i = 0; i < dir_count(); ++i)
    for (int j = 0; j < frame_count(i); ++j) {
      const FrameRecord* f = frame_record(i, j);
      if (!f || !after.frames.count(object_path(f->own))) continue;
      EXPECT_TRUE(journal_has_pending(kOpNew, kClassFrame, f->own))
          << what << ": whiteboard " << f->name << " listed without its new record";
      for (int k = 0; k < case_count(i, j); ++k) {
        if (const CaseRecord* c = case_record(i, j, k)) {
          EXPECT_TRUE(!after.cases.count(object_path(c->own)) ||
                      journal_has_pending(kOpNew, kClassCase, c->own))
              << what << ": case " << c->text << " listed without its new record";
        }
      }
    }
}

int stride() {
  const char* s = std::getenv("WF_CRASH_STRIDE");
  int n = s ? std::atoi(s) : 1;
  return n > 0 ? n : 1;
}

TEST_F(CrashTest, EveryCutOfTheSequenceLoadsWithNothingLost) {
  // The reference run: the state after every operation and the number of file changes.
  fresh_run("reference");
  platform::set_durable_writes(false);  // a killed process loses nothing that was written
  platform::set_file_fault(platform::FileFault::kCrash, 1L << 30);
  std::vector<State> states;
  const int total_ops = run(&states);
  const long changes = platform::file_changes();
  ASSERT_EQ(static_cast<int>(operations().size()), total_ops);
  ASSERT_GT(changes, 50);
  ASSERT_GE(states.back().cases.size(), 6u);
  end_run();

  const State nothing;
  int tried = 0;
  for (platform::FileFault fault : {platform::FileFault::kCrash, platform::FileFault::kTornCrash}) {
    for (long n = 0; n <= changes; n += stride()) {
      const std::string what = std::string(fault == platform::FileFault::kCrash ? "cut" : "torn") +
                               " after change " + std::to_string(n);
      fresh_run("n" + std::to_string(n));
      platform::set_file_fault(fault, n);
      const int done = run(nullptr);
      platform::set_file_fault(platform::FileFault::kNone, 0);
      forget_all();

      const int loaded = load_store(false);
      ASSERT_GE(loaded, 0) << what;
      EXPECT_EQ(0, unreadable_count()) << what << ": " << unreadable_notice();
      const State& before = done == 0 ? nothing : states[static_cast<size_t>(done - 1)];
      const State& after = states[static_cast<size_t>(std::min(done, total_ops - 1))];
      expect_consistent(capture(), before, after, what);
      expect_listed_objects_journalled(after, what);
      ++tried;
      end_run();
      if (HasFatalFailure()) return;
    }
  }
  platform::set_durable_writes(true);
  RecordProperty("cuts", tried);
}

// A write that fails part-way (a full disk) is reported and leaves the old file whole.
TEST_F(CrashTest, AFailedWriteIsReportedAndLeavesTheOldFile) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  Position p = add_case(0, 0, "t", "kept text");
  ASSERT_GE(p.kase, 0);
  const std::string path = object_path(case_record(0, 0, p.kase)->own);
  const std::vector<uint8_t> before = file_bytes(path);

  copy_text(case_record(0, 0, p.kase)->text, kTextField, "new text that cannot be written");
  // Change 1 creates the side file, change 2 writes it: that write fails half-way.
  platform::set_file_fault(platform::FileFault::kFailOnce, 1);
  EXPECT_EQ(-4, save_case(0, 0, p.kase));
  EXPECT_EQ(before, file_bytes(path));
  const std::string folder = std::filesystem::path(platform::native_path(path)).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(std::string::npos, e.path().string().find(".new")) << "stray side file";

  // A new case whose writes fail at any one change: it is refused and its Frame still
  // lists what it listed, or (a failed timeline entry only) it is made whole.
  for (long fail_at = 0; fail_at < 8; ++fail_at) {
    const std::string frame_path = object_path(frame_record(0, 0)->own);
    const std::vector<uint8_t> frame_before = file_bytes(frame_path);
    const int count = case_count(0, 0);
    platform::set_file_fault(platform::FileFault::kFailOnce, fail_at);
    set_test_time(2017, 3, 3, 11, 0, static_cast<int>(fail_at));
    const Position made = new_case(0, 0, "x", new_stamp(kKindCase));
    platform::set_file_fault(platform::FileFault::kNone, 0);
    if (made.kase < 0) {
      // Refused. The Frame on disk lists what it listed (a count write that failed after
      // its first bytes may also list the new case, whose file is whole by then).
      EXPECT_EQ(-4, made.kase) << fail_at;
      EXPECT_EQ(count, case_count(0, 0)) << fail_at;
      const std::vector<uint8_t> frame_after = file_bytes(frame_path);
      uint32_t listed;
      std::memcpy(&listed, frame_after.data() + kFrameCaseCount, 4);
      EXPECT_TRUE(listed == static_cast<uint32_t>(count) ||
                  listed == static_cast<uint32_t>(count) + 1)
          << fail_at;
      const size_t kept = kFrameCaseStamps + kStampSize * static_cast<size_t>(count);
      EXPECT_TRUE(std::equal(frame_before.begin(), frame_before.begin() + kFrameCaseCount,
                             frame_after.begin()) &&
                  std::equal(frame_before.begin() + kFrameCaseStamps, frame_before.begin() + kept,
                             frame_after.begin() + kFrameCaseStamps))
          << fail_at;
    } else {
      EXPECT_EQ(count + 1, case_count(0, 0)) << fail_at;
      EXPECT_EQ(static_cast<long long>(kCaseRecordSize),
                stored_length(object_path(case_record(0, 0, made.kase)->own)));
    }
  }
  const int cases = case_count(0, 0);
  forget_all();
  ASSERT_EQ(0, load_store(false));
  EXPECT_EQ(0, unreadable_count());
  EXPECT_LE(cases, case_count(0, 0));

  copy_text(case_record(0, 0, p.kase)->text, kTextField, "written at last");
  EXPECT_EQ(0, save_case(0, 0, p.kase));
  forget_all();
  ASSERT_EQ(0, load_store(false));
  EXPECT_STREQ("written at last", case_record(0, 0, 0)->text);
}

// A crash between a side file's write and its rename leaves the side file; the next load
// removes those of writers no longer running and keeps everything else, also the ".dl"
// side files that the sync client of older versions wrote.
TEST_F(CrashTest, LoadRemovesSideFilesOfWritersNoLongerRunning) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  ASSERT_GE(add_case(0, 0, "t", "text").kase, 0);
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string case_file = platform::native_path(object_path(case_record(0, 0, 0)->own));
  const std::string folder = std::filesystem::path(case_file).parent_path();
  auto side = [&](const std::string& name) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("half", f);
    std::fclose(f);
    return path;
  };
  const std::vector<std::string> stale = {side("x.new" + std::to_string(dead) + "_3"),
                                          side("d.dl" + std::to_string(dead) + "_0")};
  const std::vector<std::string> kept = {
      side("y.new" + std::to_string(getpid()) + "_4"),   // this process may be writing it
      side("z.new" + std::to_string(getppid()) + "_0"),  // so may a live one
      side("notes.newer"),
      side("w.new12_ab"),
      side("v.new_7"),
      side("u.dl_1")};
  const std::vector<uint8_t> case_bytes = file_bytes(object_path(case_record(0, 0, 0)->own));
  forget_all();
  ASSERT_EQ(0, load_store(false));
  for (const std::string& s : stale) EXPECT_FALSE(std::filesystem::exists(s)) << s;
  for (const std::string& k : kept) EXPECT_TRUE(std::filesystem::exists(k)) << k;
  EXPECT_EQ(case_bytes, file_bytes(object_path(case_record(0, 0, 0)->own)));
}

// Replacing a file the loaded store holds open (root.frame) moves the store's descriptor to
// the new file; a replacement left for the batch flush flushes nothing; neither leaves a
// side file.
TEST_F(CrashTest, ReplacedFileIsReopenedAndFlushedWhenAsked) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  const std::string root = root_file_path();
  std::vector<uint8_t> bytes = file_bytes(root);
  ASSERT_FALSE(bytes.empty());
  const bool was = platform::durable_writes();
  platform::set_durable_writes(true);
  struct Step {
    ReplaceFlush flush;
    uint8_t mark;
    bool flushed;
  };
  for (const Step& step : {Step{kFlushLater, 0x5A, false}, Step{kFlushNow, 0xA5, true}}) {
    bytes.back() = step.mark;
    const long syncs = platform::file_sync_count();
    ASSERT_EQ(0, replace_stored_file(root, bytes.data(), bytes.size(), step.flush));
    EXPECT_EQ(step.flushed, platform::file_sync_count() > syncs);
    std::vector<uint8_t> seen(bytes.size());
    ASSERT_EQ(static_cast<long long>(seen.size()),
              io::read_at(g_store.root_fd, seen.data(), seen.size(), 0));
    EXPECT_EQ(bytes, seen);
  }
  platform::set_durable_writes(was);
  const auto folder = std::filesystem::path(platform::native_path(root)).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

// A file that nothing in force names yet is written in place only when it is new: a failed
// write leaves no part file, an existing file is replaced through a side file (a write torn
// there leaves it whole), and a write left for the batch flush flushes nothing.
TEST_F(CrashTest, UnlistedFileIsWrittenInPlaceOnlyWhenNew) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  const std::string path = store_root() + "unlisted.bin";
  const std::vector<uint8_t> old_bytes(600, 0x11), new_bytes(600, 0x22);
  struct Step {
    bool exists;
    platform::FileFault fault;
    long after;
    ReplaceFlush flush;
    int rc;
    const std::vector<uint8_t>* left;  // nullptr: no file
  };
  const Step steps[] = {
      {false, platform::FileFault::kNone, 0, kFlushLater, 0, &new_bytes},
      {false, platform::FileFault::kNone, 0, kFlushNow, 0, &new_bytes},
      {false, platform::FileFault::kFailOnce, 1, kFlushLater, -1, nullptr},
      {true, platform::FileFault::kNone, 0, kFlushNow, 0, &new_bytes},
      {true, platform::FileFault::kTornCrash, 2, kFlushLater, -1, &old_bytes},
  };
  const bool was = platform::durable_writes();
  platform::set_durable_writes(true);
  int i = 0;
  for (const Step& step : steps) {
    std::filesystem::remove(platform::native_path(path));
    if (step.exists) put_file_bytes(path, old_bytes);
    const long syncs = platform::file_sync_count();
    platform::set_file_fault(step.fault, step.after);
    EXPECT_EQ(step.rc, write_unlisted_file(path, new_bytes.data(), new_bytes.size(), step.flush))
        << i;
    platform::set_file_fault(platform::FileFault::kNone, 0);
    EXPECT_EQ(step.rc == 0 && step.flush == kFlushNow, platform::file_sync_count() > syncs) << i;
    if (step.left) {
      EXPECT_EQ(*step.left, file_bytes(path)) << i;
    } else {
      EXPECT_FALSE(std::filesystem::exists(platform::native_path(path))) << i;
    }
    const auto folder = std::filesystem::path(platform::native_path(path)).parent_path();
    if (step.rc == 0) {
      for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << i;
    }
    ++i;
  }
  platform::set_durable_writes(was);
}

// Where "saved" must mean saved, each operation flushes its data and the folder entries it
// made before it returns.
TEST_F(CrashTest, OperationsFlushWhatTheyWrote) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  const bool was = platform::durable_writes();
  platform::set_durable_writes(true);
  struct Step {
    const char* what;
    std::function<void()> run;
    long at_least;
  };
  const Step steps[] = {
      {"new case", [] { new_case(0, 0, "t", new_stamp(kKindCase)); }, 4},
      {"save case", [] { save_case(0, 0, 0); }, 2},
      {"journal",
       [] {
         journal_append(kOpModify, kClassCase, Position{0, 0, 0});
       },
       1},
      {"save Frame", [] { save_frame(0, 0); }, 2},
      {"new Frame", [] { new_frame(0, "w"); }, 4},
  };
  for (const Step& s : steps) {
    const long before = platform::file_sync_count();
    s.run();
    EXPECT_GE(platform::file_sync_count() - before, s.at_least) << s.what;
  }
  // Saves in one batch flush their shared folder once.
  for (int k = 0; k < 3; ++k) new_case(0, 0, "t", new_stamp(kKindCase));
  long before = platform::file_sync_count();
  {
    platform::FolderSyncBatch batch;
    for (int k = 0; k < 3; ++k) save_case(0, 0, k);
  }
  EXPECT_EQ(3 + 1, platform::file_sync_count() - before);  // three data flushes, one folder
  platform::set_durable_writes(was);
}

}  // namespace
}  // namespace wf::store::testing
