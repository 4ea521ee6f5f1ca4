// Start-up steps, the window size rule, the rate rules, the tickers and the external
// programs of the shell (everything that does not depend on the desk type).
#include "shell/shell.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "draw/graphics.h"
#include "oss/storage_config.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tempdir.h"
#include "state/globals.h"
#include "store/rng.h"
#include "store/sealed.h"
#include "store/settings.h"

namespace wf::shell {

// The count includes this process, so with kMaxInstances at 2 a third copy sees 3 and is refused.
bool too_many_instances(const char* image_name) {
  return platform::process_count(image_name) > kMaxInstances;
}

int prepare_process() {
  // The mask keeps the low 31 bits, so the seed is never negative as an int32. For example, a tick
  // of 0x80000005 gives 5.
  store::seed_general_rng(static_cast<int32_t>(platform::tick_ms() & 0x7FFFFFFF));
  store::write_global_settings();
  platform::prepare_temp_folder();
  // The locks are the process-wide objects of globals.h and the store; nothing to set up.
  return too_many_instances(platform::program_name(platform::Program::kMain)) ? 1 : 0;
}

// There are three cases. A maximised window whose stored size fits fills the work area without
// save, so the stored size survives for restore. A stored size that is too large, or one that is
// missing, becomes the work area with save. A size that fits is centred: 1200x800 in 1920x1040
// gives x 360 and y 120.
WindowPlan plan_window(int stored_width, int stored_height, int work_width, int work_height,
                       bool maximised) {
  WindowPlan plan;
  if (maximised && stored_width != 0 && stored_height != 0 && stored_width <= work_width &&
      stored_height <= work_height) {
    plan.width = work_width;
    plan.height = work_height;
    plan.place_origin = true;
  } else if (stored_width != 0 && stored_height != 0) {
    if (stored_width > work_width || stored_height > work_height) {
      plan.width = work_width;
      plan.height = work_height;
      plan.save = true;
      plan.place_origin = true;
    } else {
      plan.width = stored_width;
      plan.height = stored_height;
      plan.x = (work_width - stored_width) / 2;
      plan.y = (work_height - stored_height) / 2;
    }
  } else {
    plan.width = work_width;
    plan.height = work_height;
    plan.save = true;
  }
  return plan;
}

// The rate drops only when mouse and keyboard are both idle and no boost is left. In front it
// waits for more than 9 half-seconds; behind, more than 4. A minimised window gets minimised_rate
// at once. Any input or boost asks for the idle count to be cleared. With the defaults, 10 idle
// half-seconds in front give rate 9.
int32_t choose_rate(const RateFacts& f, bool* reset_idle) {
  *reset_idle = false;
  if (f.mouse_idle && f.keyboard_idle && f.boost_seconds <= 0) {
    if (f.foreground)
      return f.idle_half_seconds > kIdleForegroundHalfSeconds ? f.idle_rate : f.active_rate;
    if (f.minimised) return f.minimised_rate;
    return f.idle_half_seconds > kIdleBackgroundHalfSeconds ? f.idle_rate : f.active_rate;
  }
  *reset_idle = true;
  return f.active_rate;
}

// Takes a snapshot of the shared counters into RateFacts, so choose_rate itself stays free of
// globals.
int32_t choose_frame_rate() {
  RateFacts f;
  f.mouse_idle = g_shell.mouse_idle != 0;
  f.keyboard_idle = g_shell.keyboard_idle != 0;
  f.boost_seconds = g_shell.boost_seconds;
  f.idle_half_seconds = g_shell.idle_half_seconds;
  draw::HWINDOW w = draw::windowhandle();
  f.foreground = draw::window_isforeground(w);
  f.minimised = draw::window_isminimised(w);
  f.active_rate = g_shell.active_rate;
  f.idle_rate = g_shell.idle_rate;
  f.minimised_rate = g_shell.minimised_rate;
  bool reset = false;
  const int32_t rate = choose_rate(f, &reset);
  if (reset) g_shell.idle_half_seconds = 0;
  g_shell.current_rate = rate;
  return rate;
}

void half_second_tick() {
  ++g_shell.idle_half_seconds;
  g_shell.blink_phase ^= 1;
}

void count_down_boost() {
  int32_t seen = g_shell.boost_seconds;
  // The decrement happens only while the value is still positive. A failed exchange reloads seen,
  // so a concurrent change never takes it below 0.
  while (seen > 0 && !g_shell.boost_seconds.compare_exchange_weak(seen, seen - 1)) {
  }
}

void start_half_second_ticker() {
  static std::once_flag once;
  // call_once makes repeated starts harmless. The detached thread loops forever, so each tick adds
  // one idle half-second and flips the blink phase every 500 ms.
  std::call_once(once, [] {
    std::thread([] {
      for (;;) {
        platform::wait_ms(500);
        half_second_tick();
      }
    }).detach();
  });
}

void start_idle_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // It only has to exist; waking it costs the idle program for nothing, so it sleeps long.
    std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }).detach();
  });
}

const char* update_unavailable() {
  // An installed copy is updated by the package manager, never by replacing its files.
  if (platform::installed()) return "本程序由软件包管理器安装, 请用它更新 (sudo apt upgrade)";
  // The checks run in order, and the first one that fails gives the text.
  if (access(platform::program_file(platform::Program::kUpdate).c_str(), X_OK) != 0)
    return "找不到更新程序 Update, 无法更新";
  oss::StorageFile file;
  const int rc = oss::read_storage_file(platform::native_path(oss::kStorageConfigFile), &file);
  if (rc == oss::kStorageConfigMissing) return "缺少更新配置 oss.cfg, 无法更新";
  if (rc != oss::kStorageConfigOk) return "更新配置 oss.cfg 有误, 无法更新";
  // The update program picks the endpoint by the language of the global settings.
  uint8_t record[store::kSettingsSize + 16] = {};
  int32_t language = store::kLanguageEnglish;
  // The language is read only when the sealed record returns exactly kSettingsSize bytes;
  // otherwise English stays. The buffer is 16 bytes larger than that.
  if (store::read_sealed(store::kConfigFile, record, sizeof record) == store::kSettingsSize)
    memcpy(&language, record + store::kSetLanguage, sizeof language);
  oss::StorageTarget target;
  // Only Chinese picks the Chinese endpoint; every other language uses the other one.
  if (oss::storage_target(file, language == store::kLanguageChinese, &target) !=
      oss::kStorageConfigOk)
    return "更新配置 oss.cfg 中没有服务器地址, 无法更新";
  return nullptr;
}

int start_update_program() {
  platform::sleep_ms(kSpawnDelayMs);
  const std::string path = platform::program_file(platform::Program::kUpdate);
  return platform::run_process(path.c_str());
}

namespace {
std::mutex g_capture_lock;
std::thread g_capture_thread;
}  // namespace

void run_capture_program() {
  platform::wait_ms(kSpawnDelayMs);
  const std::string path = platform::program_file(platform::Program::kCapture);
  platform::run_process(path.c_str());
  // Set after the capture program ends, whatever its result was.
  g_shell.run_state = RUN_RETURNED;
}

void start_capture_thread() {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  // The earlier thread is joined first, because assigning a new std::thread over one that is still
  // joinable calls std::terminate. The lock keeps this join from racing the one in
  // join_capture_thread.
  if (g_capture_thread.joinable()) g_capture_thread.join();
  g_capture_thread = std::thread(run_capture_program);
}

void join_capture_thread() {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  if (g_capture_thread.joinable()) g_capture_thread.join();
}

}  // namespace wf::shell
