// What the shell's frame loop, the frame-switch thread and the one-second ticker ask of a
// desk. The desk implements it; the loop drives any LoopDesk, so the loop's tests run the
// real loop with a desk double of their own.
#pragma once
#include <atomic>
#include <cstdint>

namespace wf::desk {

class LoopDesk {
 public:
  virtual ~LoopDesk() = default;

  // Once per frame, in this order.
  virtual int update() = 0;         // nonzero: the loop stops
  virtual void mouse() = 0;         // drains the mouse queue
  virtual void key(int code) = 0;   // one code from nextkey(), every queued key in order
  virtual void clear_canvas() = 0;  // what the next draw will not cover
  virtual int draw() = 0;           // -1: the loop stops
  // Whether the last draw changed the page (a desk that cannot tell says it did).
  virtual bool last_draw_changed_page() const { return true; }

  virtual void resize(int width, int height) = 0;
  // The status line; the rebuild after a sync writes its own text there.
  virtual void set_status_text(const char* text) = 0;

  // Whiteboard operations of the rebuild, the frame switch and the auto-save.
  virtual void drop_widgets() = 0;                   // all widgets of the shown whiteboard
  virtual int load_widgets(int dir, int frame) = 0;  // the cases of (dir, frame) into widgets
  virtual int load_cases(int dir, int frame) = 0;    // records only; loading makes widgets
  virtual int store_layout() = 0;                    // the shown layout into its records
  virtual void set_progress_step(float step) = 0;    // per-case load progress step
  virtual int autosave() = 0;                        // the auto-save pass, cases saved

  std::atomic<int32_t> busy{0};  // a frame switch is running
};

}  // namespace wf::desk
