// Fuzz target of the restore's archive reader: any bytes given as a backup archive are
// either restored whole or refused with the program folder left empty, and nothing lands
// outside the program folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/backup.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

const std::string& work_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/wf_fuzz_restore_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string top = work_folder();
  const std::string program = top + "/program";
  const std::string archive = top + "/input.tar.gz";
  std::error_code ec;
  fs::remove_all(program, ec);
  fs::create_directories(program);
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  wf::platform::set_program_folder(program);
  wf::exporter::BackupReport report;
  std::string why;
  const int rc = wf::exporter::restore_backup(archive, &report, &why);
  if (rc != wf::exporter::kBackupOk && !fs::is_empty(program)) std::abort();
  // Only the program folder and the input may exist in the work folder.
  for (const auto& e : fs::directory_iterator(top))
    if (e.path() != program && e.path() != archive) std::abort();
  return 0;
}
