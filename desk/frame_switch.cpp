// The frame-switch thread (see frame_switch.h).
#include "desk/frame_switch.h"

#include "state/globals.h"
#include "store/datastore.h"

namespace wf::desk {

void switch_frame(LoopDesk& desk, int frame, int to_dir) {
  // busy stays 1 for the whole switch, which LoopDesk documents as a frame switch running.
  desk.busy = 1;
  shell::set_progress(5.0f);
  desk.store_layout();
  shell::set_progress(25.0f);
  // The shown layout is stored before cur_dir moves, so it is written to the old Dir's records.
  if (to_dir >= 0) store::g_store.cur_dir = to_dir;
  const int dir = store::g_store.cur_dir;
  desk.load_cases(dir, frame);
  const int n = store::case_count(dir, frame);
  if (n <= 0) {
    shell::set_progress(100.0f);
  } else {
    // Progress runs from 50 toward 99 in per-case steps; for example, 7 cases give a step of 7.
    // With no cases it jumps straight to 100.
    desk.set_progress_step(49.0f / static_cast<float>(n));
    shell::set_progress(50.0f);
  }
  store::g_store.cur_frame = frame;
  desk.busy = 0;
}

void start_frame_switch(LoopDesk& desk, int frame, int dir) {
  std::lock_guard<std::mutex> hold(g_frame_switch.lock);
  // A std::thread that is still joinable must be joined before it is assigned over, or
  // std::terminate is called.
  if (g_frame_switch.worker.joinable()) g_frame_switch.worker.join();
  g_frame_switch.running = true;
  // desk is captured by reference, so it must outlive the worker thread.
  g_frame_switch.worker = std::thread([&desk, frame, dir] {
    switch_frame(desk, frame, dir);
    g_frame_switch.running = false;
  });
}

}  // namespace wf::desk
