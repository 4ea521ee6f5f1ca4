// The one-second ticker runs the program's one auto-save pass over the real desk: whatever
// the user changed (typed text, a drag by the title bar, a resize) reaches its file and the
// journal within one tick, once; nothing is saved while a whiteboard loads; a write that
// fails keeps the change for the next tick.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../desk/desk_harness.h"
#include "desk/board.h"
#include "desk/desk.h"
#include "draw/graphics.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/frame_loop.h"
#include "state/globals.h"
#include "store/journal.h"
#include "store/records.h"

namespace wf::shell {
namespace {

using draw::inject_mouse;

class Autosave : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.open_desk();
    g_shell.save_counter = 0;
    g_shell.autosave_period = kAutosavePeriodSeconds;
    first = desk::testing::add_post_at(300, 300, "first", 1);
    second = desk::testing::add_post_at(900, 300, "second", 2);
    ASSERT_TRUE(first && second);
    one_second_tick(*h.desk);  // the new cases' own first save
    store::journal_delete();
  }
  void TearDown() override {
    platform::set_file_fault(platform::FileFault::kNone, 0);
    h.stop();
  }

  // The case record as its file on disk holds it.
  static store::CaseRecord on_disk(const cases::CaseWidget* w) {
    std::string path = platform::native_path(store::object_path(w->record()->own));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    store::CaseRecord rec{};
    if (bytes.size() >= store::kCaseRecordSize) std::memcpy(&rec, bytes.data(), sizeof rec);
    return rec;
  }
  // Drags a case by its title bar through the desk's own pointer handling.
  void drag_title(const cases::CaseWidget* w, int dx, int dy) {
    const int gx = w->x() + 60, gy = w->y() + 10;
    inject_mouse(draw::MOUSE_MOVE, gx, gy);
    h.frame();
    inject_mouse(draw::MOUSE_DOWN, gx, gy, draw::MOUSE_LEFT);
    inject_mouse(draw::MOUSE_MOVE, gx + 5, gy + 2, draw::MOUSE_LEFT);
    inject_mouse(draw::MOUSE_MOVE, gx + dx, gy + dy, draw::MOUSE_LEFT);
    inject_mouse(draw::MOUSE_UP, gx + dx, gy + dy, draw::MOUSE_LEFT);
    h.frame();
  }
  size_t modify_records() {
    size_t n = 0;
    for (const auto& r : store::journal_entries())
      if (r.op == store::kOpModify && r.cls == store::kClassCase) ++n;
    return n;
  }

  desk::testing::DeskHarness h;
  cases::CaseWidget* first = nullptr;
  cases::CaseWidget* second = nullptr;
};

TEST_F(Autosave, DraggedCaseIsWrittenOnceWithOneModifyRecord) {
  const int32_t x0 = first->record()->x, y0 = first->record()->y;
  drag_title(first, 140, 90);
  ASSERT_EQ(first->x(), 300 + 140);
  EXPECT_EQ(one_second_tick(*h.desk), 1);
  EXPECT_EQ(on_disk(first).x, x0 + 140);
  EXPECT_EQ(on_disk(first).y, y0 + 90);
  EXPECT_EQ(modify_records(), 1u);
  EXPECT_EQ(g_shell.save_counter, 0);
  // Nothing changed since: the next pass writes nothing.
  EXPECT_EQ(one_second_tick(*h.desk), 0);
  EXPECT_EQ(store::journal_size(), 1u);
}

TEST_F(Autosave, TextAndAMoveOnTwoCasesAreBothWritten) {
  drag_title(second, -50, 200);
  store::copy_text(first->record()->text, sizeof first->record()->text, "typed just now");
  first->set_modified();
  EXPECT_EQ(one_second_tick(*h.desk), 2);
  EXPECT_STREQ(on_disk(first).text, "typed just now");
  EXPECT_EQ(on_disk(second).y, second->y() - desk::current_board().origin_y);
  EXPECT_EQ(modify_records(), 2u);
}

TEST_F(Autosave, WaitsWhileLoadingAndRunsAsSoonAsLoaded) {
  drag_title(first, 30, 0);
  set_progress(50.0f);
  EXPECT_EQ(one_second_tick(*h.desk), -1);
  EXPECT_EQ(one_second_tick(*h.desk), -1);
  EXPECT_EQ(first->modified(), 1);
  EXPECT_EQ(store::journal_size(), 0u);
  EXPECT_EQ(g_shell.save_counter, 2);  // keeps counting
  set_progress(100.0f);
  EXPECT_EQ(one_second_tick(*h.desk), 1);
  EXPECT_EQ(first->modified(), 0);
}

TEST_F(Autosave, PeriodAndMissingFrameDelayThePass) {
  first->set_modified();
  g_shell.autosave_period = 3;
  EXPECT_EQ(one_second_tick(*h.desk), 0);
  EXPECT_EQ(one_second_tick(*h.desk), 0);
  EXPECT_EQ(first->modified(), 1);
  store::g_store.cur_frame = 7;  // no such Frame
  EXPECT_EQ(one_second_tick(*h.desk), -1);
  store::g_store.cur_frame = 0;
  EXPECT_EQ(one_second_tick(*h.desk), 1);
}

// A write the disk refused (the journal's or the record's) leaves the case flagged: the next
// tick writes it, with one modify record in all.
TEST_F(Autosave, AFailedWriteIsTriedAgainByTheNextTick) {
  for (long fail_at : {0L, 1L}) {
    SCOPED_TRACE(fail_at);
    drag_title(first, 70, 40);
    platform::set_file_fault(platform::FileFault::kFailOnce, fail_at);
    EXPECT_EQ(one_second_tick(*h.desk), 0);
    EXPECT_EQ(first->modified(), 1);
    platform::set_file_fault(platform::FileFault::kNone, 0);
    EXPECT_EQ(one_second_tick(*h.desk), 1);
    EXPECT_EQ(on_disk(first).x, first->x() - desk::current_board().origin_x);
    EXPECT_EQ(modify_records(), 1u);
    store::journal_delete();
  }
}

// The disk refuses every write for a while: nothing is lost once it takes them again.
TEST_F(Autosave, AFullDiskKeepsTheChangeUntilWritesSucceed) {
  drag_title(first, 70, 40);
  platform::set_file_fault(platform::FileFault::kCrash, 0);
  EXPECT_EQ(one_second_tick(*h.desk), 0);
  EXPECT_EQ(one_second_tick(*h.desk), 0);
  EXPECT_EQ(first->modified(), 1);
  platform::set_file_fault(platform::FileFault::kNone, 0);
  EXPECT_EQ(one_second_tick(*h.desk), 1);
  EXPECT_EQ(on_disk(first).x, first->x() - desk::current_board().origin_x);
  EXPECT_EQ(modify_records(), 1u);
  store::journal_clear_memory();  // the journal as its file holds it
  EXPECT_EQ(modify_records(), 1u);
}

}  // namespace
}  // namespace wf::shell
