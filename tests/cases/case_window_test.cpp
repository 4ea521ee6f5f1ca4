// Typing into a post in the real program window on a virtual X server: xdotool types ASCII,
// a small XTEST helper types Chinese characters and the middle dot with keys bound to them
// (through the window layer's text input, UTF-8 to GBK) into a post,
// and after the auto-save the saved record holds their GBK bytes. A second journey sends a
// burst of 2,000 keys 1 ms apart right after a click held 0 ms: the click places the caret
// and every key lands there, in order. Skipped only where the virtual X server itself is
// missing.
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

// The start of both journeys' scripts (run in the program folder): the program on a
// 1920 x 1080 virtual X server of its own, the sign-in screen's local button clicked (again
// while the main window has not come within 3 s), and a wait until the main window has the
// sample's stored size, 1880 x 1000, centred at (20, 40): clicks go there only then. The
// script goes on with $pid (the program) and $w (its main window) inside a single-quoted
// bash -c.
std::string start_and_open_desk() {
  return "WF_SCREEN=1920x1080x24 '" WF_TEST_SUPPORT
         "/own_display.sh' bash -c '"
         ". \"" WF_TEST_SUPPORT
         "/wait_until.sh\"; "
         "window() { xdotool search --name \"$1\" 2>/dev/null | head -1; }; "
         "has_window() { [ -n \"$(window \"$1\")\" ]; }; "
         "./Wrenfield & pid=$!; "
         "wait_until 15 has_window \"Standard Edition\"; s=$(window \"Standard Edition\"); "
         "for t in $(seq 10); do xdotool mousemove --window $s 288 286 click 1; "
         "wait_until 3 has_window \"^Wrenfield\\$\" && break; done; "
         "w=$(window \"^Wrenfield\\$\"); "
         "placed() { case \"$(xdotool getwindowgeometry --shell $w 2>/dev/null | tr \"\\n\" \" "
         "\")\" in "
         "*X=20\\ Y=40\\ WIDTH=1880\\ HEIGHT=1000*) return 0;; esac; return 1; }; "
         "wait_until 15 placed; ";
}

TEST(PostInRealWindow, TypedAsciiAndChineseReachTheSavedRecordAsGbk) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "no virtual X server";
  ASSERT_TRUE(on_path("xdotool"));
  char pattern[] = "/tmp/wf-window-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  ASSERT_EQ(std::system(("cp '" WF_PROGRAM "' '" + folder + "/Wrenfield'").c_str()), 0);
  ASSERT_EQ(std::system(("'" WF_SEED_BOARD "' '" + folder + "' 0 >/dev/null").c_str()), 0);

  // Once the main window is in place (start_and_open_desk): the "Shopping" post of the
  // sample board lies at (60, 400), 280 x 250: a click in its content gives it the caret,
  // Ctrl+End goes to the end of its text.
  // After typing, the script waits (at most 15 s) until a saved record holds the bytes (not
  // a side file still waiting for its rename: the program is stopped right after).
  const std::string script =
      "cd '" + folder + "' && " + start_and_open_desk() +
      "'" WF_X11_TYPE
      "' click $w 200 600 && "
      "xdotool keydown ctrl key End keyup ctrl && "
      "xdotool type --delay 100 \"Hi \" && "
      "'" WF_X11_TYPE
      "' 150 U4E2D U6587 periodcentered; "
      "want=$(printf \"TapeHi \\326\\320\\316\\304\\241\\244\"); "
      "saved() { LC_ALL=C grep -rqF --exclude=\"*.new*\" \"$want\" account; }; "
      "wait_until 15 saved; "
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
  EXPECT_EQ(text,
            "Milk\nBread\nCoffee beans\nBatteries (AA)\nTapeHi \xD6\xD0\xCE\xC4\xA1\xA4\n\n\n");
}

// The "Shopping" post of the sample board (see the first journey) as the store on disk holds
// it, or "" when there is none.
std::string shopping_text(const std::string& folder, int* caret = nullptr) {
  wf::platform::set_program_folder(folder);
  std::string text;
  if (wf::store::load_settings(-1, "") >= 0 && wf::store::load_store(false) >= 0) {
    for (int k = 0; k < wf::store::case_count(0, 0); ++k) {
      const wf::store::CaseRecord* rec = wf::store::case_record(0, 0, k);
      if (rec && std::strcmp(rec->title, "Shopping") == 0) {
        text = rec->text;
        if (caret) *caret = static_cast<int>(rec->caret_offset);
      }
    }
  }
  wf::store::free_store();
  return text;
}

TEST(PostInRealWindow, AZeroMsClickThenA2000KeyBurstAt1MsLandsWholeAtTheClick) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "no virtual X server";
  ASSERT_TRUE(on_path("xdotool"));
  char pattern[] = "/tmp/wf-window-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  ASSERT_EQ(std::system(("cp '" WF_PROGRAM "' '" + folder + "/Wrenfield'").c_str()), 0);
  ASSERT_EQ(std::system(("'" WF_SEED_BOARD "' '" + folder + "' 0 >/dev/null").c_str()), 0);
  int caret_before = -1;
  ASSERT_EQ(shopping_text(folder, &caret_before).rfind("Milk\nBread\n", 0), 0u);
  ASSERT_NE(caret_before, 4);  // the click, not the stored caret, must put it there

  const char kCycle[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += kCycle[i % 36];
  // Once the main window is in place (start_and_open_desk), the post lies at (60, 400),
  // 280 x 250, its text from (70, 438): a 0 ms click at (300, 445) puts the caret at the end
  // of the first line ("Milk"). The burst follows at once; the script then waits (at most
  // 30 s) until a saved record holds it.
  const std::string script = "cd '" + folder + "' && " + start_and_open_desk() +
                             "'" WF_X11_TYPE
                             "' click $w 300 445 && "
                             "'" WF_X11_TYPE "' burst 2000 1000 " +
                             std::string(kCycle) +
                             "; "
                             "saved() { grep -rqF --exclude=\"*.new*\" Milk" +
                             burst +
                             " account; }; "
                             "wait_until 30 saved; "
                             "kill $pid; wait $pid' >/dev/null 2>&1";
  std::system(script.c_str());

  const std::string text = shopping_text(folder);
  std::system(("rm -rf '" + folder + "'").c_str());
  const std::string base = "Milk\nBread\nCoffee beans\nBatteries (AA)\nTape\n\n\n";
  const std::string want = "Milk" + burst + base.substr(4);
  EXPECT_EQ(text.size(), want.size())
      << "keys arrived: " << static_cast<long>(text.size()) - static_cast<long>(base.size())
      << " of 2000";
  EXPECT_EQ(text, want);
}

}  // namespace
