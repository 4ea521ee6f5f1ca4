// Association lines: a case draws a line from its anchor to each target it lists, to a map
// sign for entries that end on one (only while the target is still a map), and nothing for
// targets that are not loaded.
#include <cstring>

#include "case_fixture.h"

namespace wf::cases::testing {
namespace {

constexpr draw::color_t kCanvas = 0x123456;
CaseWidget* g_widgets[store::kCaseSlots] = {};

class LinkTest : public CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    std::memset(g_widgets, 0, sizeof g_widgets);
    g_case_desk.widget_at = [](int slot) { return g_widgets[slot]; };
    other_ = std::make_unique<store::CaseRecord>();
    store::init_case_record(other_.get(), case_stamp(2025, 1, 2, 3, 4, 5), "Target");
    other_->x = 700;
    other_->y = 200;
    other_->width = 300;
    other_->height = 300;
  }
  void TearDown() override {
    target_.destroy();
    std::memset(g_widgets, 0, sizeof g_widgets);
    CaseTest::TearDown();
  }
  // This case (slot 3) lists the target (slot 8) in its up list.
  void link(uint8_t ends, uint16_t sx = 0xFFFF, uint16_t sy = 0xFFFF) {
    store::Stamp entry = other_->own;
    entry.zero2 = ends;
    entry.zero6[0] = sx & 0xFF;
    entry.zero6[1] = sx >> 8;
    entry.zero6[2] = sy & 0xFF;
    entry.zero6[3] = sy >> 8;
    rec_->up.cases[rec_->up.count++] = entry;
  }
  void make_both() {
    make();
    ASSERT_EQ(target_.create_on(other_.get(), {0, 0, 8}, 8, kOriginX, kOriginY), kCaseOk);
    g_widgets[kSlot] = &widget_;
    g_widgets[8] = &target_;
  }
  draw::color_t drawn_at(int x, int y) {
    draw::PIMAGE canvas = draw::newimage(1200, 900);
    draw::backcolor(kCanvas, canvas);
    draw::clearimage(canvas);
    widget_.draw(canvas, false);
    draw::color_t c = draw::getpixel(x, y, canvas);
    draw::dropimage(canvas);
    return c;
  }

  std::unique_ptr<store::CaseRecord> other_;
  CaseWidget target_;
};

TEST_F(LinkTest, LineRunsFromAnchorToTargetAnchor) {
  rec_->y = 200;  // both anchors on one row
  link(0);
  make_both();
  const int mid = (widget_.x() + 422 + target_.x()) / 2;
  EXPECT_EQ(widget_.anchor_y(), target_.anchor_y());
  EXPECT_EQ(drawn_at(mid, widget_.anchor_y()), 0x000000u);
  EXPECT_EQ(drawn_at(mid, widget_.anchor_y() + 1), 0x8E8E8Eu);

  // The target leaves the whiteboard: no line.
  g_widgets[8] = nullptr;
  EXPECT_EQ(drawn_at(mid, widget_.anchor_y()), kCanvas);
}

TEST_F(LinkTest, SignEntryEndsOnTheSignOnlyWhileTheTargetIsAMap) {
  rec_->y = 200;
  other_->case_kind = store::kCaseMap;  // a 1 x 1 map (no picture): the sign sits outside it
  link(3, 0, 50);
  make_both();
  // From the anchor (x + 211, y + 10) down-right to (target x, target y + 50).
  const int ax = widget_.anchor_x(), ay = widget_.anchor_y();
  const int ex = target_.x(), ey = target_.y() + 50;
  const int px = ex - 1, py = ay + (ey - ay) * (px - ax) / (ex - ax);
  bool found = false;
  for (int dy = -1; dy <= 1 && !found; ++dy) found = drawn_at(px, py + dy) == 0x000000u;
  EXPECT_TRUE(found);
  target_.to_photo_item(0);
  found = false;
  for (int dy = -1; dy <= 1 && !found; ++dy) found = drawn_at(px, py + dy) == 0x000000u;
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace wf::cases::testing

namespace wf::cases::testing {
namespace {

// A map with exactly 60 signs shows and hit-tests all of them after it is made again from
// its record, and refuses a 61st; sign names repeat the count they were added at.
TEST_F(LinkTest, SixtySignsSurviveAReloadAndNamesFollowTheCount) {
  other_->case_kind = store::kCaseMap;
  make_both();
  for (int i = 0; i < store::kMapSigns; ++i) {
    ASSERT_EQ(target_.add_sign(target_.x() + 10 + (i % 10) * 12, target_.y() + 10 + (i / 10) * 12),
              0);
  }
  EXPECT_EQ(target_.add_sign(target_.x() + 300, target_.y() + 300), -1);
  ASSERT_EQ(target_.create_on(other_.get(), {0, 0, 8}, 8, kOriginX, kOriginY), kCaseOk);
  for (int i = 0; i < store::kMapSigns; ++i) {
    EXPECT_EQ(target_.sign_under_point(10 + (i % 10) * 12, 10 + (i / 10) * 12), i);
  }
  int sx = 0, sy = 0;
  ASSERT_EQ(target_.remove_sign(target_.x() + 10, target_.y() + 10, &sx, &sy), 0);
  ASSERT_EQ(target_.add_sign(target_.x() + 200, target_.y() + 200), 0);
  EXPECT_STREQ(other_->map_signs[58].name, "map_59");
  EXPECT_STREQ(other_->map_signs[59].name, "map_59");
}

// Undo brings back text and items only: an association made after the edit stays (it has
// its counterpart in the other case), as do the position and the title.
TEST_F(LinkTest, UndoKeepsAssociationsMadeSinceTheEdit) {
  make_both();
  g_fake.front = kSlot;
  g_fake.focus = 100;
  widget_.key('a');
  ASSERT_EQ(widget_.toggle_association(kModeUp, &target_), 0);
  std::strcpy(rec_->title, "Renamed");
  widget_.key(kKeyCtrlZ);
  EXPECT_STREQ(rec_->text, "\n\n\n");
  EXPECT_EQ(rec_->up.count, 1u);
  EXPECT_STREQ(rec_->title, "Renamed");
  widget_.key(kKeyCtrlY);
  EXPECT_STREQ(rec_->text, "a\n\n\n");
}

// Toggling adds an entry to the list of its kind, a second toggle in any kind removes it; a
// full list takes no more; entries to a map need a sign under the desk's click point.
TEST_F(LinkTest, ToggleFindAndRemoveByListCode) {
  make_both();
  EXPECT_EQ(widget_.toggle_association(kModeLateral, &target_), 0);
  EXPECT_EQ(rec_->lateral.count, 1u);
  EXPECT_EQ(widget_.find_association(target_), 20000);
  EXPECT_EQ(widget_.toggle_association(kModeDown, &target_), 1);
  EXPECT_EQ(rec_->lateral.count + rec_->down.count, 0u);
  EXPECT_EQ(widget_.toggle_association(kModeUp, &widget_), -1);
  for (int i = 0; i < store::kAssociations; ++i) {
    store::Stamp s = case_stamp(2020, 1, 1, 0, 0, i);
    rec_->down.cases[rec_->down.count++] = s;
  }
  EXPECT_EQ(widget_.toggle_association(kModeDown, &target_), -1);
  EXPECT_EQ(widget_.remove_association(10000 + 39), 0);
  EXPECT_EQ(widget_.remove_association(10000 + 39), -1);
  EXPECT_EQ(rec_->down.cases[39].year, 0);
  EXPECT_EQ(widget_.remove_associations_to(case_stamp(2020, 1, 1, 0, 0, 3)), 1);
  EXPECT_EQ(rec_->down.count, 38u);

  // A map target: nothing without a sign under the click point.
  fresh();
  other_->case_kind = store::kCaseMap;
  other_->map_sign_count = 0;
  make_both();
  ASSERT_EQ(target_.add_sign(target_.x() + 30, target_.y() + 40), 0);
  g_case_desk.map_click_x = 100;
  g_case_desk.map_click_y = 100;
  EXPECT_EQ(widget_.find_association(target_), -2);
  EXPECT_EQ(widget_.toggle_association(kModeUp, &target_), -1);
  g_case_desk.map_click_x = 33;
  g_case_desk.map_click_y = 37;
  EXPECT_EQ(widget_.toggle_association(kModeUp, &target_), 0);
  EXPECT_EQ(rec_->up.cases[0].zero2, 3);
  EXPECT_EQ(widget_.find_association(target_), 0);
}

}  // namespace
}  // namespace wf::cases::testing
