// The screen-capture program on a virtual X server: its selected picture reaches the
// clipboard as image/png and a paste turns it into a picture of the store; a damaged
// picture is refused with nothing written; without a selection tool it simply returns.
// The region selection itself is a stand-in "maim" on the PATH that writes a prepared file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "draw/graphics.h"
#include "platform/clipboard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/clipboard.h"
#include "shell_test_support.h"

namespace wf::shell {
namespace {

namespace fs = std::filesystem;

class CaptureProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xclip";
    platform::clipboard_use_desktop(true);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    tools_ = store_.folder.path + "/tools";
    fs::create_directories(tools_);
    shot_ = store_.folder.path + "/shot.png";
    // The stand-in selection: copies the prepared picture to its last argument.
    write_file(tools_ + "/maim",
               "#!/bin/sh\nfor last; do :; done\ncp \"$WF_TEST_SHOT\" \"$last\"\n");
    chmod((tools_ + "/maim").c_str(), 0755);
    setenv("WF_TEST_SHOT", shot_.c_str(), 1);
    setenv("PATH", (tools_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
  }
  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  int pictures_in_store() {
    int n = 0;
    fs::path root = store_.folder.path + "/account";
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.path().extension() == ".jpg") ++n;
    return n;
  }
  int run_capture() { return platform::run_process(WF_CAPTURE_PROGRAM); }

  testing::StoreFolder store_;
  testing::HeadlessWindow window_{64, 64};
  std::string old_path_, tools_, shot_;
};

TEST_F(CaptureProgram, SelectedPictureBecomesAStorePicture) {
  draw::PIMAGE img = draw::newimage(40, 30);
  uint32_t* px = draw::imagebuffer(img);
  for (int i = 0; i < 40 * 30; ++i) px[i] = 0x3366CC;
  ASSERT_EQ(draw::writeimagepng(img, shot_.c_str()), 0);
  draw::dropimage(img);
  int before = pictures_in_store();

  EXPECT_EQ(run_capture(), 0);
  ClipboardRead r = read_clipboard();
  ASSERT_EQ(r.kind, kClipPicture);
  EXPECT_TRUE(fs::exists(platform::native_path(r.data)));
  EXPECT_EQ(pictures_in_store(), before + 1);
}

TEST_F(CaptureProgram, DamagedPictureIsRefusedWithNothingWritten) {
  write_file(shot_, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x5A'));
  int before = pictures_in_store();
  EXPECT_EQ(run_capture(), 0);
  EXPECT_EQ(read_clipboard().kind, kClipNothing);
  EXPECT_EQ(pictures_in_store(), before);
}

TEST_F(CaptureProgram, WithoutASelectionToolItSimplyReturns) {
  setenv("PATH", (store_.folder.path + "/nothing-here").c_str(), 1);
  EXPECT_EQ(run_capture(), 0);
}

}  // namespace
}  // namespace wf::shell
