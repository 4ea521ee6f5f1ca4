// A stand-in main program for whole-update tests, built once per version: like the main
// program it rewrites the global "config.cfg" with its own version at start (keeping the
// language), prints "Wrenfield M.N.P", and when the file "update.request" lies in its folder
// it hands over to the update program through the shell's own step of the update entry
// (RUN_UPDATE: start the update program and wait for its end).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "shell/shell.h"
#include "store/sealed.h"
#include "store/settings.h"

int main() {
  using namespace wf;
  uint8_t record[store::kSettingsSize + 16] = {};
  if (store::read_sealed(store::kConfigFile, record, sizeof record) != store::kSettingsSize) {
    memset(record, 0, sizeof record);
    const int32_t language = store::kLanguageEnglish;
    memcpy(record + store::kSetLanguage, &language, 4);
  }
  const uint32_t version[3] = {WF_FAKE_MAJOR, WF_FAKE_MINOR, WF_FAKE_PATCH};
  memcpy(record + store::kSetVersionMajor, &version[0], 4);
  memcpy(record + store::kSetVersionMinor, &version[1], 4);
  memcpy(record + store::kSetVersionPatch, &version[2], 4);
  if (store::write_sealed(store::kConfigFile, record, store::kSettingsSize) != 0) return 3;
  printf("Wrenfield %u.%u.%u\n", version[0], version[1], version[2]);
  fflush(stdout);
  const std::string request = platform::native_path("update.request");
  if (unlink(request.c_str()) == 0) return shell::start_update_program() == 0 ? 0 : 4;
  return 0;
}
