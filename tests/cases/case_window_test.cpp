// Typing into a post in the real program window on a virtual X server: xdotool types ASCII,
// a small XTEST helper types Chinese characters and the middle dot with keys bound to them
// (through the window layer's text input, UTF-8 to GBK) into a post,
// and after the auto-save the saved record holds their GBK bytes. Skipped only where the
// virtual X server itself is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "store/datastore.h"
#include "store/records.h"
#include "store/settings.h"

namespace {

bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(PostInRealWindow, TypedAsciiAndChineseReachTheSavedRecordAsGbk) {
  if (!on_path("Xvfb") || !on_path("xvfb-run")) GTEST_SKIP() << "no virtual X server";
  ASSERT_TRUE(on_path("xdotool"));
  char pattern[] = "/tmp/wf-window-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  ASSERT_EQ(std::system(("cp '" WF_PROGRAM "' '" + folder + "/Wrenfield'").c_str()), 0);
  ASSERT_EQ(std::system(("'" WF_SEED_BOARD "' '" + folder + "' 0 >/dev/null").c_str()), 0);

  // The sign-in screen opens the local account. The "Shopping" post of the sample board lies
  // at (60, 400), 280 x 250: a click in its content gives it the caret, Ctrl+End goes to the
  // end of its text.
  // After typing, the script waits (at most 15 s) until a saved record holds the bytes (not
  // a side file still waiting for its rename: the program is stopped right after).
  const std::string script =
      "cd '" + folder + "' && xvfb-run -a -s '-screen 0 1920x1080x24 -noreset' bash -c '"
      "./Wrenfield & pid=$!; s=; w=; "
      // The sign-in screen's local button opens the local account.
      "for i in $(seq 150); do s=$(xdotool search --name \"Standard Edition\" 2>/dev/null | head -1); "
      "[ -n \"$s\" ] && break; sleep 0.1; done; "
      "sleep 0.5; xdotool mousemove --window $s 288 286 click 1; "
      "for i in $(seq 150); do w=$(xdotool search --name \"^Wrenfield\\$\" 2>/dev/null | head -1); "
      "[ -n \"$w\" ] && break; sleep 0.1; done; "
      "sleep 2; "
      "xdotool mousemove --window $w 200 600 click 1; sleep 0.5; "
      "xdotool keydown ctrl; sleep 0.3; xdotool key End; sleep 0.3; xdotool keyup ctrl; "
      "sleep 0.3; xdotool type --delay 100 \"Hi \"; "
      "'" WF_X11_TYPE "' 150 U4E2D U6587 periodcentered; "
      "want=$(printf \"TapeHi \\326\\320\\316\\304\\241\\244\"); "
      "for i in $(seq 150); do LC_ALL=C grep -rqF --exclude=\"*.new*\" \"$want\" account && break; sleep 0.1; done; "
      "kill $pid; wait $pid' >/dev/null 2>&1";
  std::system(script.c_str());

  wf::platform::set_program_folder(folder);
  ASSERT_GE(wf::store::load_settings(-1, ""), 0);
  ASSERT_GE(wf::store::load_store(false), 0);
  std::string text;
  for (int k = 0; k < wf::store::case_count(0, 0); ++k) {
    const wf::store::CaseRecord* rec = wf::store::case_record(0, 0, k);
    if (rec && std::strcmp(rec->title, "Shopping") == 0) text = rec->text;
  }
  wf::store::free_store();
  std::system(("rm -rf '" + folder + "'").c_str());
  // "中文·" in GBK: D6 D0 CE C4 A1 A4.
  EXPECT_EQ(text, "Milk\nBread\nCoffee beans\nBatteries (AA)\nTapeHi \xD6\xD0\xCE\xC4\xA1\xA4\n\n\n");
}

}  // namespace
