// Full upload, first download and an incremental sync (100 changed posts) of a store of
// 2,000 posts with text, each against the real server on loopback (in this process, SQLite in
// memory). Goals: full upload and first download <= 3 s each, incremental sync <= 300 ms;
// the first download also <= 1.2x its limit, measured in the same run: writing the files it
// wrote plainly (each folder made once, each file created and written, one syncfs).
// Each figure is one sync run (the store is built once): iterations are runs, not repeats of
// the same run, so the full upload and first download run once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "server/net.h"
#include "server/service.h"
#include "server/storage.h"
#include "signin/flow.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/repair.h"
#include "store/rng.h"
#include "store/settings.h"
#include "store/timeline.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "sync/run.h"
#include "sync/service_address.h"

namespace {

using namespace wf;
namespace fs = std::filesystem;

// Every benchmark signs in with this one account, registered once on machine A's folder and then
// signed into again on machine B's folder.
constexpr char kEmail[] = "bench@wrenfield.net";
constexpr char kPassword[] = "bench";
constexpr int kFrames = 20;
// 20 boards of 100 posts give 2,000 posts. Board 0 is used as it is, and boards 1 to 19 are
// created by build_world.
constexpr int kCasesPerFrame = 100;  // 2,000 posts

// One server (its SQLite store kept in memory, its service and its listener) and one temporary
// base folder, shared by all three benchmarks. `built` makes the upload, download and incremental
// sync all work on the same store, in the order they are registered.
struct World {
  std::unique_ptr<server::Store> db;
  std::unique_ptr<server::Service> service;
  std::unique_ptr<server::Server> srv;
  std::string base;
  bool built = false;
};

// A function-local static, so that main can still reach the server and the base folder after the
// benchmarks end.
World& world() {
  static World w;
  return w;
}

// Lets one process play two machines. The store, timeline, journal memory and sign-in record are
// dropped first, then the program folder is pointed at `folder` (base/a or base/b) and that
// folder's account table is loaded.
void switch_to(const std::string& folder) {
  store::stop_repair_pass();
  store::free_store();
  store::free_timeline();
  store::journal_clear_memory();
  sync::reset_signin_record();
  platform::set_program_folder(folder);
  store::set_data_root("");
  store::account_table().clear();
  store::load_account_table();
}

// Rereads the journal and the store from disk and clears the rebuild request. BM_IncrementalSync
// calls it only when a sync has set rebuild_request to 1.
void reload() {
  store::free_store();
  store::free_timeline();
  store::journal_clear_memory();
  store::journal_load();
  store::load_store(false);
  shell::g_shell.rebuild_request = 0;
}

void build_world() {
  World& w = world();
  if (w.built) return;
  w.built = true;
  std::string error;
  w.db = server::open_memory_store(&error);
  w.db->create_schema();
  server::ServerConfig config;
  config.fast_password_hash = true;
  config.quiet = true;
  w.service = std::make_unique<server::Service>(*w.db, config);
  server::ListenConfig listen;
  listen.bind = "127.0.0.1";
  // Port 0 lets the system pick free ports. The real ports are read back from the server below and
  // handed to the client through set_service_address.
  listen.lv1_port = 0;
  listen.lv2_port = 0;
  w.srv = std::make_unique<server::Server>(*w.service, listen);
  if (w.srv->listen(&error) != 0) std::fprintf(stderr, "server: %s\n", error.c_str());
  w.srv->start();
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = w.srv->lv1_port();
  a.lv2_port = w.srv->lv2_port();
  sync::set_service_address(a);
  sync::SyncTiming t = sync::sync_timing();
  t.status_ms = 0;
  sync::set_sync_timing(t);
  sync::fill_client_info(false);
  // A fixed seed, so every run draws the same sequence from the general generator.
  store::seed_general_rng(4242);

  // The process id in the folder name keeps runs apart. Anything left from an earlier run with the
  // same id is removed before a/ and b/ are made.
  w.base = (fs::temp_directory_path() / ("wf-sync-bench-" + std::to_string(::getpid()))).string();
  fs::remove_all(w.base);
  fs::create_directories(w.base + "/a");
  fs::create_directories(w.base + "/b");
  switch_to(w.base + "/a");
  signin::MessageLine msg;
  int sel = -1;
  bool new_code = false;
  // Posts created after this sign-in are saved in folder a under this account, still unsynced, so
  // the first BM_FullUpload run uploads all 2,000.
  signin::register_account(kEmail, "1", 1, kPassword, kPassword, &sel, &new_code, &msg);
  signin::sign_in(kEmail, kPassword, &sel, &msg);
  char text[400];
  for (int f = 0; f < kFrames; ++f) {
    int frame = 0;
    if (f > 0) {
      char name[16];
      // "board 19", the longest name, takes 9 bytes with its terminator and fits in 16.
      std::snprintf(name, sizeof name, "board %d", f);
      frame = store::new_frame(0, name).frame;
    }
    for (int k = 0; k < kCasesPerFrame; ++k) {
      store::Position p = store::new_case(0, frame, "post", store::new_stamp(store::kKindCase));
      store::CaseRecord* c = store::case_record(0, frame, p.kase);
      // The formatted post stays well under 400 bytes, and copy_text then bounds it again by the
      // record's text field.
      std::snprintf(text, sizeof text,
                    "Post %d on board %d: a few lines of text that a user might write into a "
                    "note, with a list of things to do and a date or two.",
                    k, f);
      store::copy_text(c->text, sizeof c->text, text);
      store::save_case(0, frame, p.kase);
    }
  }
}

// (No <chrono>: its literals do not pass the program's GBK execution character set.)
double now_seconds() {
  // CLOCK_MONOTONIC does not jump when the wall clock is changed.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double seconds_since(double t0) { return now_seconds() - t0; }

// The limit of a first download: the files it wrote under `from`, written again under `to`
// as plainly as the file system allows. Seconds.
double write_plainly(const std::string& from, const std::string& to) {
  // Every regular file under `from` is read into memory before the clock starts at t0, so only the
  // making of folders, the writing of files and the one syncfs are timed.
  struct File {
    fs::path rel;
    std::vector<char> bytes;
  };
  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    File f{fs::relative(e.path(), from), std::vector<char>(e.file_size())};
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be read, or is read short, is still kept with its zero-filled bytes; the
    // problem is only reported.
    if (fd < 0 || ::read(fd, f.bytes.data(), f.bytes.size()) != ssize_t(f.bytes.size()))
      std::fprintf(stderr, "cannot read %s\n", e.path().c_str());
    if (fd >= 0) ::close(fd);
    files.push_back(std::move(f));
  }
  fs::remove_all(to);
  const double t0 = now_seconds();
  // Each distinct folder is created once, however many files it holds.
  std::set<fs::path> made;
  for (const File& f : files) {
    const fs::path folder = (fs::path(to) / f.rel).parent_path();
    if (made.insert(folder).second) fs::create_directories(folder);
    const int fd =
        ::open((fs::path(to) / f.rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || platform::write_all(fd, f.bytes.data(), f.bytes.size()) != 0)
      std::fprintf(stderr, "cannot write %s\n", f.rel.c_str());
    if (fd >= 0) ::close(fd);
  }
  // The syncfs is issued only when platform::durable_writes() is true.
  if (platform::durable_writes()) {
    const int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  }
  return seconds_since(t0);
}

void BM_FullUpload(benchmark::State& state) {
  build_world();
  for (auto _ : state) {
    const double t0 = now_seconds();
    // The first iteration pushes all 2,000 unsynced posts from folder a. The label turns to FAILED
    // unless the final status is kMsgUpDone.
    sync::run_sync(sync::lv2());
    state.SetIterationTime(seconds_since(t0));
  }
  state.counters["cases"] = kFrames * kCasesPerFrame;
  state.SetLabel(sync::sync_status() == sync::kMsgUpDone ? "goal <= 3 s"
                                                         : "FAILED: " + sync::sync_status());
}

void BM_FirstDownload(benchmark::State& state) {
  build_world();
  for (auto _ : state) {
    // Folder b starts empty, so this sign-in logs in, downloads the whole store and loads it.
    switch_to(world().base + "/b");
    signin::MessageLine msg;
    int sel = -1;
    const long syncs = platform::file_sync_count();
    const double t0 = now_seconds();
    const int rc = signin::sign_in(kEmail, kPassword, &sel, &msg);  // login, download, load
    const double took = seconds_since(t0);
    state.SetIterationTime(took);
    // The count of file syncs made during the sign-in alone, taken as the difference from the
    // count before it.
    state.counters["disk_syncs"] = static_cast<double>(platform::file_sync_count() - syncs);
    // Runs after SetIterationTime, so its own time is not counted. Example: a download of 2.4 s
    // against a limit of 2.0 s gives a ratio of 1.2, exactly at the goal.
    const double limit =
        write_plainly(platform::native_path(store::store_root()), world().base + "/plain");
    state.counters["limit_ms"] = limit * 1000;
    state.counters["ratio_to_limit"] = took / limit;
    state.SetLabel(rc == 0 ? "goal <= 3 s and <= 1.2x limit (sign-in, download and load)"
                           : "FAILED: " + msg.get());
  }
}

// One run on machine A committing 100 changed posts, then one run on machine B applying them.
void BM_IncrementalSync(benchmark::State& state) {
  build_world();
  // Gives each round different text ("changed in round 0", then "round 1"), so each iteration
  // carries 100 real modifications.
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    switch_to(world().base + "/a");
    signin::MessageLine msg;
    int sel = -1;
    signin::sign_in(kEmail, kPassword, &sel, &msg);
    // Posts 0 to 99 of board 0 are loaded, edited, saved and journaled as modifications. Without
    // journal_append the sync would have no record of the change.
    store::load_cases(0, 0);
    for (int k = 0; k < 100; ++k) {
      store::CaseRecord* c = store::case_record(0, 0, k);
      std::snprintf(c->text, sizeof c->text, "changed in round %d", round);
      store::save_case(0, 0, k);
      store::journal_append(store::kOpModify, store::kClassCase, store::Position{0, 0, k});
    }
    ++round;
    state.ResumeTiming();
    double t0 = now_seconds();
    sync::run_sync(sync::lv2());
    const double commit = seconds_since(t0);
    const std::string commit_line = sync::sync_status();
    state.PauseTiming();
    // Machine B signs in untimed. Only its sync, and the reload when that sync requests one, count
    // as the update.
    switch_to(world().base + "/b");
    signin::sign_in(kEmail, kPassword, &sel, &msg);
    state.ResumeTiming();
    const long syncs = platform::file_sync_count();
    t0 = now_seconds();
    sync::run_sync(sync::lv2());
    if (shell::g_shell.rebuild_request == 1) reload();
    const double update = seconds_since(t0);
    state.counters["update_disk_syncs"] = static_cast<double>(platform::file_sync_count() - syncs);
    // Manual time is commit plus update. For example, 120 ms plus 150 ms gives 270 ms, within the
    // 300 ms goal.
    state.SetIterationTime(commit + update);
    state.counters["commit_ms"] = commit * 1000;
    state.counters["update_ms"] = update * 1000;
    state.SetLabel(commit_line == sync::kMsgCommitDone ? "goal <= 300 ms (commit + update)"
                                                       : "FAILED: " + commit_line);
  }
}

// A second upload or a second first download would find nothing left to do, so each runs once. The
// incremental sync runs three rounds.
BENCHMARK(BM_FullUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalSync)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Drops the store of the last folder used before the server stops and the base folder is
  // removed. std::_Exit then ends the process without running static destructors.
  switch_to("/");
  if (world().srv) world().srv->stop();
  std::error_code ec;
  if (!world().base.empty()) fs::remove_all(world().base, ec);
  std::_Exit(0);
}
