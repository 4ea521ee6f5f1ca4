// The search box through the real desk: typing finds cases of every whiteboard, Enter or a
// click on a row switches to the whiteboard, brings the case to the front and into the
// window with the match selected; a case changed a moment ago is found; the top menu's
// export writes the shown whiteboard's picture at 2x into the folder typed. With
// WF_SCREENSHOT_DIR set, the results and the exported picture are written there as PNGs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "desk/board.h"
#include "desk/search_box.h"
#include "export/board_png.h"
#include "export/markdown.h"
#include "platform/clock.h"
#include "platform/gbk.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace wf::dialogs {
namespace {

using testing::DialogsTest;

std::string g_copied;

class SearchTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    g_copied.clear();
    cases::g_content_services.put_text = [](const char* text, size_t n) {
      g_copied.assign(text, n);
      return 0;
    };
  }
  void TearDown() override {
    cases::g_content_services = cases::ContentServices{};
    DialogsTest::TearDown();
  }
  desk::SearchBox& box() { return desk().search_box; }
  // Whiteboard 0 with two posts on screen; whiteboard "项目计划" with a post far off the
  // window whose third line holds the words looked for.
  void two_boards() {
    desk::testing::add_post_at(300, 200, "周一计划", 0);
    desk::testing::add_post_at(700, 250, "Groceries", 2);
    const store::Position board = store::new_frame(0, "项目计划");
    ASSERT_GE(board.frame, 0);
    for (int i = 0; i < 3; ++i) {
      const store::Position c = store::new_case(0, board.frame, i == 1 ? "预算" : "其他",
                                                store::new_stamp(store::kKindCase));
      ASSERT_GE(c.kase, 0);
      store::CaseRecord* r = store::case_record(c.dir, c.frame, c.kase);
      r->x = 2600 + 400 * i;  // all right of any window
      r->y = 1400;
      r->width = 320;
      r->height = 240;
      store::copy_text(r->text, store::kTextField,
                       i == 1 ? "第一行\n第二行\n项目 Budget 2027 预算\n" : "other notes\n");
      ASSERT_EQ(0, store::save_case(c.dir, c.frame, c.kase));
      if (i == 1) target_ = c;
    }
    h.frames(2);
  }
  void open_and_type(const char* ascii, const char16_t* wide = u"") {
    desk().key(kKeyCtrlF);
    ASSERT_TRUE(box().is_open());
    type(ascii);
    type(wide);
    h.frame();
  }
  // The front case is the target, wholly in the window, with the match selected.
  void expect_target_shown(const std::string& selected) {
    ASSERT_EQ(target_.frame, desk::current_frame());
    const int slot = desk::front_slot();
    ASSERT_GE(slot, 0);
    cases::CaseWidget* w = desk::current_board().widgets[slot];
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(0, std::memcmp(&w->record()->own,
                             &store::case_record(target_.dir, target_.frame, target_.kase)->own,
                             sizeof(store::Stamp)));
    EXPECT_GE(w->x(), 0);
    EXPECT_GE(w->y(), desk::top_bar_height());
    EXPECT_LE(w->x() + w->shown_width(), desk().width);
    EXPECT_LE(w->y() + w->shown_height(), desk::status_bar_top());
    EXPECT_EQ(desk::kFocusFront, desk::current_board().focus);
    EXPECT_TRUE(w->has_selection());
    w->copy_selection();
    EXPECT_EQ(selected, g_copied);
  }
  void shoot(const char* name) {
    shell::g_shell.blink_phase = 1;
    h.frames(3);
    const char* dir = std::getenv("WF_SCREENSHOT_DIR");
    if (!dir) return;
    draw::drawtarget(nullptr);
    EXPECT_EQ(0, draw::writeimage(nullptr, (std::string(dir) + "/" + name + ".png").c_str()));
  }
  store::Position target_;
};

TEST_F(SearchTest, EnterGoesToTheCaseOnAnotherWhiteboardWithTheMatchSelected) {
  open_desk();
  two_boards();
  open_and_type("BUDGET ", u"预算");
  ASSERT_EQ(1u, box().hits.size());
  desk().key(kKeyEnter);
  EXPECT_FALSE(box().is_open());
  finish_switch();
  h.frames(2);
  expect_target_shown("Budget");
}

TEST_F(SearchTest, AClickOnARowGoesThereAndEscCloses) {
  open_desk();
  two_boards();
  open_and_type("", u"计划");  // the whiteboard's name, a title on whiteboard 0
  ASSERT_EQ(2u, box().hits.size());
  EXPECT_EQ(search::Field::BoardName, box().hits[0].field);
  EXPECT_EQ(search::Field::Title, box().hits[1].field);
  desk().key(kKeyEscape);
  EXPECT_FALSE(box().is_open());

  open_and_type("2027");
  ASSERT_EQ(1u, box().hits.size());
  const ui::Box row = box().row_box(0);
  click((row.left + row.right) / 2, (row.top + row.bottom) / 2);
  EXPECT_FALSE(box().is_open());
  finish_switch();
  h.frames(2);
  expect_target_shown("2027");
}

TEST_F(SearchTest, TheMagnifierOpensTheBox) {
  open_desk();
  const desk::ToolsBar& bar = desk().tools_bar;
  ASSERT_TRUE(bar.shown(desk::kToolsSearch));
  const int s = bar.button_size();
  click(bar.button_x(desk::kToolsSearch) + s / 2, bar.button_y() + s / 2);
  EXPECT_TRUE(box().is_open());
}

// What was typed into a post a moment ago is found when the box opens; what lands in a
// record while the box is open (a sync) shows up within a second without typing.
TEST_F(SearchTest, ACaseChangedAMomentAgoIsFound) {
  open_desk();
  two_boards();
  cases::CaseWidget* w = desk::testing::add_post_at(400, 500, "new", 4);
  ASSERT_NE(w, nullptr);
  const int slot = w->slot();
  desk::bring_to_front(slot);
  desk::current_board().focus = desk::kFocusFront;
  desk().key(kKeyCtrlA);  // nothing is selected in a new post; type at its caret
  type("zebra");
  open_and_type("zeb");
  ASSERT_EQ(1u, box().hits.size());
  EXPECT_EQ(slot, box().index.target(box().hits[0]).kase);

  desk().key(kKeyBackspace);
  desk().key(kKeyBackspace);
  desk().key(kKeyBackspace);
  type("quokka");
  EXPECT_TRUE(box().hits.empty());
  {
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    store::copy_text(store::case_record(target_.dir, target_.frame, target_.kase)->text,
                     store::kTextField, "a quokka arrived by sync");
  }
  platform::advance_clock_ms(1000);
  h.frame();
  ASSERT_EQ(1u, box().hits.size());
  EXPECT_EQ(target_.frame, box().index.target(box().hits[0]).frame);
}

TEST_F(SearchTest, TheTopMenuExportsTheShownWhiteboardAtTwiceTheScale) {
  open_desk();
  two_boards();
  for (int slot : {0, 1}) {
    cases::CaseWidget* w = desk::current_board().widgets[slot];
    ASSERT_NE(w, nullptr);
    store::copy_text(w->record()->text, store::kTextField,
                     slot == 0 ? "09:00 项目会议\n给供应商打电话" : "milk, eggs\n西红柿 and rice");
    w->layout(cases::kLayoutFull);
  }
  const std::string folder = h.folder + "/out dir";
  desk::run_menu_entry(5);
  ASSERT_EQ(kDialogExport, desk::DESK_DIALOG.load());
  EXPECT_EQ(kExportPng, host().argument);
  const ui::Box twice = host().export_kind_box(kExportPng2x);
  click((twice.left + twice.right) / 2, (twice.top + twice.bottom) / 2);
  ASSERT_EQ(kExportPng2x, host().argument);
  desk().key(kKeyCtrlA);
  type(folder.c_str());
  desk().key(kKeyEnter);
  EXPECT_FALSE(host().is_open());
  const std::string file =
      folder + "/" + exporter::safe_file_name(platform::gbk_to_utf8(std::string("我的白板"))) +
      "@2x.png";
  ASSERT_TRUE(std::filesystem::exists(file)) << desk::notice_text();
  EXPECT_NE(std::string::npos, desk::notice_text().find("@2x.png")) << desk::notice_text();
  draw::PIMAGE picture = draw::newimage();
  ASSERT_EQ(draw::PICTURE_OK, draw::getimage_png(picture, file.c_str()));
  EXPECT_EQ(0, draw::imagewidth(picture) % 2);
  EXPECT_GE(draw::imagewidth(picture), 2 * (700 + 232 - 300));  // both posts, doubled
  draw::dropimage(picture);
  if (const char* dir = std::getenv("WF_SCREENSHOT_DIR"))
    std::filesystem::copy_file(file, std::string(dir) + "/export_board_2x.png",
                               std::filesystem::copy_options::overwrite_existing);

  // A folder that cannot be made: the notice says so and nothing else happens.
  EXPECT_NE(0, run_export(kExportMarkdown, "/proc/no/such"));
  EXPECT_NE(std::string::npos, desk::notice_text().find("/proc/no/such"));
}

// A sample desk for the screenshots: posts with text on three whiteboards, the box open with
// results from all of them. Checks that every row shows its marked match.
TEST_F(SearchTest, ResultsFromEveryWhiteboard) {
  open_desk();
  struct Note {
    const char* board;
    const char* title;
    const char* text;
  } notes[] = {
      {nullptr, "周一计划", "09:00 项目会议\n给供应商打电话\n整理下周的出差计划"},
      {nullptr, "Groceries", "milk, eggs\n西红柿 and rice\nPlan meals for the week"},
      {"项目计划", "预算", "第一季度预算\n项目 Budget 2027\n计划评审：周五"},
      {"项目计划", "Ideas", "A search box for every board\nexport plans as Markdown"},
      {"读书笔记", "第三章", "记忆与学习\n间隔重复的计划表\nNotes on planning"},
  };
  int x = 260;
  for (const Note& n : notes) {
    int frame = 0;
    if (n.board) {
      frame = -1;
      for (int f = 0; f < store::frame_count(0); ++f)
        if (std::string(store::frame_record(0, f)->name) == n.board) frame = f;
      if (frame < 0) frame = store::new_frame(0, n.board).frame;
    }
    ASSERT_GE(frame, 0);
    if (frame == 0) {
      cases::CaseWidget* w = desk::testing::add_post_at(x, 260, n.title, x / 130);
      ASSERT_NE(w, nullptr);
      x += 360;
      store::copy_text(w->record()->text, store::kTextField, n.text);
      w->layout(cases::kLayoutFull);
    } else {
      const store::Position c =
          store::new_case(0, frame, n.title, store::new_stamp(store::kKindCase));
      ASSERT_GE(c.kase, 0);
      store::copy_text(store::case_record(0, frame, c.kase)->text, store::kTextField, n.text);
    }
  }
  h.frames(2);
  open_and_type("plan ", u"");
  // "Plan meals", "plans", "planning": three cases on three whiteboards.
  ASSERT_EQ(3u, box().hits.size());
  for (size_t i = 0; i < box().hits.size(); ++i) {
    search::ResultLine row;
    ASSERT_TRUE(box().index.describe(box().hits[i], search::parse_query("plan"), &row));
    ASSERT_EQ(1u, row.marks.size()) << row.line;
    EXPECT_EQ("plan", search::folded(row.line.substr(size_t(row.marks[0].from), 4))) << row.line;
  }
  desk().key(kKeyCtrlA);
  type(u"计划");
  ASSERT_GE(box().hits.size(), 4u);
  shoot("search_results");
}

}  // namespace
}  // namespace wf::dialogs
