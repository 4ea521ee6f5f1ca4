// The shell tests' fixtures.
#include "shell_test_support.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "shell/shell.h"
#include "state/globals.h"
#include "store/settings.h"
#include "store/stamp.h"

namespace wf::shell::testing {

// mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
// NUL-terminated buffer. When mkdtemp fails, path stays empty and the destructor then removes
// nothing.
TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wfshell.XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  path = mkdtemp(buf.data()) ? buf.data() : "";
}

// The error_code overload of remove_all reports failures through ec instead of throwing, so a
// folder that cannot be removed never throws out of a destructor.
TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// The program folder and the system temp folder must both point at the new folder before
// prepare_temp_folder runs. The account/local folder is created before the store is loaded, and
// load_result keeps load_store's return value for the test to check.
StoreFolder::StoreFolder() {
  platform::set_program_folder(folder.path);
  platform::set_system_temp_folder(folder.path);
  platform::prepare_temp_folder();
  std::filesystem::create_directories(folder.path + "/account/local");
  store::load_settings(-1, "");
  load_result = store::load_store(false);
}

// Members are destroyed after this body, so the store is freed and the temp folder setting cleared
// while the folder still exists; TempFolder removes it afterwards.
StoreFolder::~StoreFolder() {
  store::free_store();
  platform::set_system_temp_folder("");
}

// The virtual clock is switched on before the window exists, and the headless backend is chosen
// before graphmode and initgraph. The destructor undoes these steps in reverse order.
HeadlessWindow::HeadlessWindow(int width, int height) {
  platform::use_virtual_clock(true);
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::graphmode(draw::GRAPH_NOBORDER | draw::GRAPH_MANUAL | draw::GRAPH_NOEXIT, 0, 0);
  draw::initgraph(width, height);
  draw::headless_setforeground(true);
}

HeadlessWindow::~HeadlessWindow() {
  draw::closegraph();
  platform::use_virtual_clock(false);
}

void reset_shell_state() {
  g_shell.run_state = RUN_ACTIVE;
  g_shell.active_rate = kActiveRate;
  g_shell.current_rate = kActiveRate;
  g_shell.boost_seconds = 0;
  g_shell.idle_half_seconds = 0;
  g_shell.mouse_idle = 0;
  g_shell.keyboard_idle = 0;
  g_shell.rebuild_request = 0;
  g_shell.save_counter = 0;
  g_shell.autosave_period = kAutosavePeriodSeconds;
  g_shell.placement_mode = -1;
  set_progress(100.0f);
}

// The first half-second tick is due 500 ms after the current precise_ms reading, which is virtual
// time while a HeadlessWindow is open.
TestDesk::TestDesk(int w, int h) : width(w), height(h) {
  canvas = draw::newimage(w, h);
  next_half_second = platform::precise_ms() + 500;
}

TestDesk::~TestDesk() { draw::dropimage(canvas); }

// A single update catches up on every half-second boundary it passed. For example, with
// next_half_second at 1000 and now at 2200, it ticks for 1000, 1500 and 2000 and leaves
// next_half_second at 2500. Without on_update it returns 0, so the loop goes on.
int TestDesk::update() {
  const double now = platform::precise_ms();
  update_times.push_back(now);
  while (now >= next_half_second) {
    half_second_tick();
    next_half_second += 500;
  }
  ++frames;
  return on_update ? on_update(*this) : 0;
}

// Drains every pending mouse event and handles none of them.
void TestDesk::mouse() {
  while (draw::mousepending()) draw::nextmouse();
}

}  // namespace wf::shell::testing
