// Stored paths become native ones relative to the program folder; the installed layout is
// told from the build layout, and an installed copy keeps its data in the XDG data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"

namespace wf::platform {
namespace {

TEST(NativePath, ConvertsStoredPaths) {
  set_program_folder("/opt/wf/");
  struct Case {
    const char* stored;
    const char* native;
  } cases[] = {
      {".\\account\\local\\log", "/opt/wf/account/local/log"},
      {"account\\table.cfg", "/opt/wf/account/table.cfg"},
      {"config.cfg", "/opt/wf/config.cfg"},
      {".\\", "/opt/wf"},
      {"/tmp/Wrenfield\\screen.s12", "/tmp/Wrenfield/screen.s12"},
  };
  for (const Case& c : cases) EXPECT_EQ(native_path(c.stored), c.native) << c.stored;
}

TEST(ProgramFolder, DefaultsToTheExecutablesFolder) {
  set_program_folder("");
  EXPECT_NE(program_folder().find("/tests"), std::string::npos) << program_folder();
}

TEST(InstalledLayout, NeedsBinBesideTheLibraryFolder) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("wf-layout-" + std::to_string(getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "usr/bin");
  fs::create_directories(top / "build/bin");
  fs::create_directories(top / "build/lib/other");
  fs::create_directories(top / "opt/wrenfield/lib/wrenfield");
  EXPECT_FALSE(is_installed_layout((top / "usr/bin").string()));  // no lib/wrenfield yet
  fs::create_directories(top / "usr/lib/wrenfield");
  EXPECT_TRUE(is_installed_layout((top / "usr/bin").string()));
  EXPECT_FALSE(is_installed_layout((top / "build/bin").string()));
  EXPECT_FALSE(is_installed_layout((top / "opt/wrenfield").string()));  // not a bin folder
  fs::remove_all(top);
  // The test program runs from the build tree.
  EXPECT_FALSE(installed());
  EXPECT_EQ(program_file(Program::kUpdate), native_path("Update"));
}

TEST(InstalledLayout, DataFolderFollowsXdgDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/data/x", "/home/u", "/data/x/wrenfield"},
      {"/data/x/", "/home/u", "/data/x/wrenfield"},
      {nullptr, "/home/u", "/home/u/.local/share/wrenfield"},
      {"", "/home/u/", "/home/u/.local/share/wrenfield"},
      {"relative/dir", "/home/u", "/home/u/.local/share/wrenfield"},  // only absolute counts
      {"/", "/home/u", "/wrenfield"},
      {nullptr, "/", "/.local/share/wrenfield"},
      {nullptr, nullptr, ""},
      {"", "relative", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(installed_data_folder(c.xdg, c.home), c.folder)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

}  // namespace
}  // namespace wf::platform
