// Fuzz target of the log batch applier: arbitrary bytes as change records, applied to a
// temporary local store through a channel that is never open (downloads fail at once).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "signin/flow.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/timeline.h"
#include "sync/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf;
  static std::string folder = [] {
    std::string f =
        (std::filesystem::temp_directory_path() / ("wf-fuzz-apply-" + std::to_string(::getpid())))
            .string();
    std::filesystem::remove_all(f);
    std::filesystem::create_directories(f);
    platform::set_program_folder(f);
    signin::open_local();
    static const std::string* remove_at_exit = new std::string(f);
    std::atexit([] {
      wf::store::free_store();
      std::error_code ec;
      std::filesystem::remove_all(*remove_at_exit, ec);
    });
    return f;
  }();
  std::vector<store::ChangeRecord> batch(size / sizeof(store::ChangeRecord) + 1);
  std::memset(batch.data(), 0, batch.size() * sizeof(store::ChangeRecord));
  std::memcpy(batch.data(), data, size);
  sync::Channel ch;
  sync::AppliedList applied;
  sync::apply_batch(ch, batch, &applied);
  return 0;
}
