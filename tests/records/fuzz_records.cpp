// Fuzz target of the record loaders: a valid account tree is made once (at a fixed time and
// seed, so that the whole-record seeds in the corpus match its file names); each input
// replaces one of its files (chosen by the first byte: root, Dir, Frame, case, timeline
// root, month, journal), the store and the timeline are loaded from it (with or without
// the repair pass), then every file is put back. Seeds hold whole records (a Frame is
// 32,384 bytes, a month 64,384), and the run's maximum length is above them
// (tests/corpus/fuzz_records.options).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records.h"
#include "store/rng.h"
#include "store/settings.h"
#include "store/timeline.h"

namespace {

using namespace wf::store;

std::vector<std::string> g_files;
std::vector<std::vector<uint8_t>> g_kept;  // the valid bytes of every file

// The account folder, removed when the fuzzer exits.
struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
Folder g_folder;

std::vector<uint8_t> read_all(const std::string& stored) {
  std::ifstream in(wf::platform::native_path(stored), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& stored, const uint8_t* data, size_t len) {
  std::ofstream out(wf::platform::native_path(stored), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len));
}

void fixed_time(std::tm* out) {
  *out = std::tm{};
  out->tm_year = 2017 - 1900;
  out->tm_mon = 2;
  out->tm_mday = 3;
  out->tm_hour = 9;
  out->tm_min = 5;
  out->tm_sec = 7;
}

void make_tree() {
  // Memory-backed when possible: every run rewrites whole files, which a disk would flush.
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "%s/wf_fuzz_records_XXXXXX",
                std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  if (!mkdtemp(pattern)) std::abort();
  g_folder.path = pattern;
  wf::platform::set_program_folder(pattern);
  wf::platform::set_durable_writes(false);  // flushes are not what is fuzzed
  set_local_time_source(fixed_time);
  load_settings(-1, "");
  seed_general_rng(4242);
  load_store(false);
  new_case(0, 0, "a", new_stamp(kKindCase));
  new_case(0, 0, "b", new_stamp(kKindCase));
  copy_text(case_record(0, 0, 0)->text, kTextField, "a note");
  save_case(0, 0, 0);
  g_files = {root_file_path(),
             dir_file_path(g_store.root.dir_stamps[0]),
             object_path(frame_record(0, 0)->own),
             object_path(case_record(0, 0, 0)->own),
             timeline_root_path(),
             timeline_month_path(g_store.root.dir_stamps[0].year, g_store.root.dir_stamps[0].month),
             journal_path()};
  free_store();
  for (const std::string& f : g_files) g_kept.push_back(read_all(f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_files.empty()) make_tree();
  if (size < 1) return 0;
  const std::string& target = g_files[data[0] % g_files.size()];
  const bool repair = (data[0] & 0x80) != 0;
  write_all(target, data + 1, size - 1);
  check_root_record(data + 1, size - 1);
  check_case_record(data + 1, size - 1);
  check_month_timeline(data + 1, size - 1);
  free_timeline();
  load_timeline();
  journal_load();
  if (load_store(repair) >= 0) {
    for (int j = 0; j < frame_count(0); ++j) load_cases(0, j);
  }
  free_store();
  // The repair pass may have rewritten other files too: put every one back, and drop the
  // damaged copies the load set aside.
  for (size_t i = 0; i < g_files.size(); ++i)
    write_all(g_files[i], g_kept[i].data(), g_kept[i].size());
  std::error_code ec;
  for (const std::string& f : g_files) {
    const std::filesystem::path folder =
        std::filesystem::path(wf::platform::native_path(f)).parent_path();
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().string().find(".damaged") != std::string::npos)
        std::filesystem::remove(e.path(), ec);
  }
  return 0;
}
