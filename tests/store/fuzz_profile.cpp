// Fuzz target of the settings record and the account table as they are read after
// unsealing: the input (after its first byte) is sealed with a fixed seed and written as
// the local account's "config.cfg" or as the account table; the loader reads it, brings
// the values into range (settings) or reports the damage, and the fields are read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/accounts.h"
#include "store/sealed.h"
#include "store/settings.h"

namespace {

using namespace wf::store;

struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
Folder g_folder;

void write_sealed_bytes(const std::string& stored, const uint8_t* plain, size_t n) {
  std::vector<uint8_t> sealed(sealed_size(n) + 16);
  long m = seal_with_seed(7, plain, n, sealed.data(), sealed.size());
  if (m < 0) return;
  std::ofstream out(wf::platform::native_path(stored), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(sealed.data()), m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.path.empty()) {
    // Memory-backed when possible: every run rewrites whole files, which a disk would flush.
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s/wf_fuzz_profile_XXXXXX",
                  std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    if (!mkdtemp(pattern)) std::abort();
    g_folder.path = pattern;
    wf::platform::set_program_folder(pattern);
    wf::platform::set_durable_writes(false);  // flushes are not what is fuzzed
    load_settings(-1, "");
  }
  if (size < 1) return 0;
  if (data[0] & 1) {
    write_sealed_bytes(std::string(kLocalAccountFolder) + "\\" + kConfigFile, data + 1, size - 1);
    load_settings(-1, "");
    SettingsRecord s = settings_copy();
    volatile int sink = s.window_width() + s.window_height() + s.dir_index() + s.frame_index() +
                        s.theme() + s.language() + s.notice_id() + (s.high_rate() ? 1 : 0);
    (void)sink;
    if (s.dir_index() < 0 || s.frame_index() < 0 || s.theme() >= kThemeCount) std::abort();
    // Leave no damaged copies piling up between runs.
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(wf::platform::native_path(kLocalAccountFolder), ec))
      if (e.path().string().find(".damaged") != std::string::npos)
        std::filesystem::remove(e.path(), ec);
  } else {
    write_sealed_bytes(kAccountTableFile, data + 1, size - 1);
    if (load_account_table() == 0) {
      std::lock_guard<std::recursive_mutex> hold(account_lock());
      AccountTable& t = account_table();
      for (int i = 0; i < 3; ++i) {
        volatile size_t sink = t.email(i).size() + t.password(i).size() +
                               t.remembered_password(i).size() + (t.used(i) ? 1 : 0);
        (void)sink;
      }
      find_account("a@b.c");
    }
  }
  return 0;
}
