// The frame switch: showing another whiteboard of the current Dir. It runs on one thread of
// its own (store the shown layout, load the new whiteboard's records, set the per-case load
// progress), while the frame loop goes on drawing the progress; a new switch joins the
// finished previous one first. The keyboard step (Ctrl+digit) and the board selector start it.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "desk/loop_desk.h"

namespace wf::desk {

struct FrameSwitcher {
  std::mutex lock;
  std::thread worker;
  std::atomic<bool> running{false};
  void join() {
    std::lock_guard<std::mutex> hold(lock);
    if (worker.joinable()) worker.join();
  }
};
inline FrameSwitcher g_frame_switch;

// The thread's body (tests call it directly). dir >= 0: the Frame of that Dir, which becomes
// the current one once the shown layout is stored (a search result in another Dir).
void switch_frame(LoopDesk& desk, int frame, int dir = -1);
// Starts the switch thread to the Frame `frame` of the current Dir (or of `dir`).
void start_frame_switch(LoopDesk& desk, int frame, int dir = -1);

}  // namespace wf::desk
