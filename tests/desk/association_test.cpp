// Case content and associations through the desk on a real local store: typed keys reach
// the front post and its record after the auto-save; the two-way rule between posts and its
// removal from either side, the one-way association to a map that ends on one of its signs,
// and the desk's cleanup (saved to disk) when a case is deleted or a sign removed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cases/case_widget.h"
#include "platform/paths.h"
#include "tests/desk/desk_harness.h"

namespace wf::desk {
namespace {

using draw::inject_mouse;

class AssociationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.open_desk();
  }
  void TearDown() override {
    testing::g_test_time.tm_sec = 5;
    h.stop();
  }
  // Cases made in different seconds: associations know their targets by date and time.
  cases::CaseWidget* add_case(int x, int y, const char* title) {
    ++testing::g_test_time.tm_sec;
    return testing::add_post_at(x, y, title, 1);
  }
  // A map of a 200 x 150 picture at (x, y).
  cases::CaseWidget* add_map(int x, int y) {
    cases::CaseWidget* w = add_case(x, y, "map");
    const char* path = "1\\jpg\\map_picture.jpg";
    platform::make_folder(store::store_root() + "1");
    platform::make_folder(store::store_root() + "1\\jpg");
    draw::PIMAGE img = draw::newimage(200, 150);
    draw::writeimagepng(img, platform::native_path(store::store_root() + path).c_str());
    draw::dropimage(img);
    store::CaseRecord* rec = w->record();
    rec->items[0].kind = 0x1012;
    std::strcpy(rec->items[0].path, path);
    EXPECT_EQ(w->to_map_item(0), cases::kCaseOk);
    EXPECT_EQ(w->picture_width(), 200);
    return w;
  }
  // The records as the store reads them back from disk.
  void reload() {
    reset_boards();
    store::free_store();
    ASSERT_GE(store::load_store(false), 0);
  }
  testing::DeskHarness h;
};

TEST_F(AssociationTest, TypingThroughTheDeskReachesTheFrontPostAndItsFile) {
  cases::CaseWidget* a = add_case(100, 200, "a");
  add_case(700, 200, "b");
  // A click in a's content brings it to the front with the focus and places the caret.
  inject_mouse(draw::MOUSE_MOVE, 150, 250);
  inject_mouse(draw::MOUSE_DOWN, 150, 250, draw::MOUSE_LEFT);
  h.frames(2);
  inject_mouse(draw::MOUSE_UP, 150, 250, draw::MOUSE_LEFT);
  h.frames(1);
  ASSERT_EQ(front_slot(), a->slot());  // a new post holds five newlines
  draw::inject_text("Hi 中文");
  draw::inject_char(13);
  draw::inject_char(0x20AC);  // no two-byte form: the full-width question mark
  h.frames(2);
  EXPECT_STREQ(a->record()->text, "Hi 中文\n\xA3\xBF\n\n\n\n\n");
  EXPECT_EQ(autosave_cases(), 1);
  reload();
  bool found = false;
  for (int k = 0; k < store::case_count(0, 0); ++k) {
    const store::CaseRecord* r = store::case_record(0, 0, k);
    if (std::strcmp(r->title, "a") == 0) {
      found = true;
      EXPECT_STREQ(r->text, "Hi 中文\n\xA3\xBF\n\n\n\n\n");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(AssociationTest, TwoWayBetweenPostsRemovedFromEitherSideAndOnDelete) {
  cases::CaseWidget* a = add_case(100, 200, "a");
  cases::CaseWidget* b = add_case(600, 200, "b");
  ASSERT_EQ(associate(LINK_DOWN, a->slot(), b->slot()), 0);
  EXPECT_EQ(a->record()->down.count, 1u);
  EXPECT_EQ(b->record()->up.count, 1u);
  EXPECT_EQ(a->find_by_stamp(b->record()->own), 10000);
  EXPECT_EQ(b->find_by_stamp(a->record()->own), 0);
  // A second click from the other side, in another mode, removes both entries.
  ASSERT_EQ(associate(LINK_LATERAL, b->slot(), a->slot()), 0);
  EXPECT_EQ(a->record()->down.count, 0u);
  EXPECT_EQ(b->record()->up.count, 0u);
  EXPECT_EQ(b->record()->lateral.count, 0u);

  // Deleting a case removes every association to it and saves the cases it touched.
  cases::CaseWidget* c = add_case(1100, 200, "c");
  associate(LINK_UP, a->slot(), b->slot());
  associate(LINK_LATERAL, c->slot(), b->slot());
  associate(LINK_UP, c->slot(), a->slot());
  int slot_b = b->slot();
  EXPECT_EQ(delete_case(slot_b), 0);
  reload();
  int counts[3][3] = {};
  for (int k = 0; k < store::case_count(0, 0); ++k) {
    const store::CaseRecord* r = store::case_record(0, 0, k);
    int who = r->title[0] - 'a';
    ASSERT_TRUE(who == 0 || who == 2);
    counts[who][0] = int(r->up.count);
    counts[who][1] = int(r->lateral.count);
    counts[who][2] = int(r->down.count);
  }
  EXPECT_EQ(counts[0][0], 0);  // a lost its up link to b, keeps its down link from c
  EXPECT_EQ(counts[0][2], 1);
  EXPECT_EQ(counts[2][1], 0);  // c lost its lateral link to b, keeps its up link to a
  EXPECT_EQ(counts[2][0], 1);
}

TEST_F(AssociationTest, MapTargetIsOneWayEndsOnASignAndGoesWithTheSign) {
  cases::CaseWidget* a = add_case(100, 200, "a");
  cases::CaseWidget* m = add_map(700, 300);
  ASSERT_EQ(m->add_sign(700 + 50, 300 + 40), 0);
  ASSERT_EQ(m->add_sign(700 + 120, 300 + 90), 0);
  // A click beside the signs makes nothing; a click on a sign links a to it, one way.
  DESK_LINK = LINK_UP;
  cases::g_case_desk.link_source = a->position();
  inject_mouse(draw::MOUSE_MOVE, 700 + 90, 300 + 10);
  inject_mouse(draw::MOUSE_DOWN, 700 + 90, 300 + 10, draw::MOUSE_LEFT);
  inject_mouse(draw::MOUSE_UP, 700 + 90, 300 + 10, draw::MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(a->record()->up.count, 0u);
  DESK_LINK = LINK_UP;
  inject_mouse(draw::MOUSE_DOWN, 700 + 122, 300 + 88, draw::MOUSE_LEFT);
  inject_mouse(draw::MOUSE_UP, 700 + 122, 300 + 88, draw::MOUSE_LEFT);
  h.frames(2);
  ASSERT_EQ(a->record()->up.count, 1u);
  const store::Stamp& e = a->record()->up.cases[0];
  EXPECT_EQ(e.zero2, 3);
  EXPECT_EQ(e.zero6[0] | (e.zero6[1] << 8), 120);
  EXPECT_EQ(e.zero6[2] | (e.zero6[3] << 8), 90);
  EXPECT_EQ(m->record()->down.count + m->record()->up.count + m->record()->lateral.count, 0u);
  EXPECT_EQ(a->find_by_stamp_and_sign(m->record()->own, 120, 90), 0);
  EXPECT_EQ(a->find_by_stamp_and_sign(m->record()->own, 50, 40), -1);

  // Removing the sign in the remove-sign mode removes the association and saves a.
  DESK_SIGN = SIGN_REMOVE;
  cases::g_case_desk.sign_slot = m->slot();
  inject_mouse(draw::MOUSE_DOWN, 700 + 121, 300 + 91, draw::MOUSE_LEFT);
  inject_mouse(draw::MOUSE_UP, 700 + 121, 300 + 91, draw::MOUSE_LEFT);
  h.frames(2);
  EXPECT_EQ(DESK_SIGN, SIGN_NONE);
  EXPECT_EQ(m->record()->map_sign_count, 1);
  EXPECT_EQ(a->record()->up.count, 0u);
  autosave_cases();  // the one-second ticker saves the map
  reload();
  for (int k = 0; k < store::case_count(0, 0); ++k) {
    const store::CaseRecord* r = store::case_record(0, 0, k);
    if (std::strcmp(r->title, "a") == 0) {
      EXPECT_EQ(r->up.count, 0u);
    }
    if (std::strcmp(r->title, "map") == 0) {
      EXPECT_EQ(r->map_sign_count, 1);
    }
  }
}

}  // namespace
}  // namespace wf::desk
