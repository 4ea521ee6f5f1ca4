// The index over the loaded store: which field a hit lies in (text, title, link title,
// picture name, whiteboard name), where it takes the user, the row it shows, and that the
// item markers of a text are never matched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cases/case_items.h"
#include "search/index.h"
#include "tests/records/store_fixture.h"

namespace wf::search {
namespace {
using namespace store;

// Builds a case with two text lines, two item marker lines and a link and an image item, plus a
// second board with a case titled Plan, then indexes them.
class SearchIndexTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(kLoadCreated, load_store(false));  // "工作台" / "我的白板"
    Position a = new_case(0, 0, "会议记录", new_stamp(kKindCase));
    ASSERT_GE(a.kase, 0);
    CaseRecord* r = case_record(a.dir, a.frame, a.kase);
    // The marker lines refer to item slots 0 and 1; MarkersAreNotText checks that their text is
    // never matched.
    copy_text(r->text, sizeof r->text, "第一行\nSecond Line here\n**htp:00\n**img:01\n");
    put_item(r, 0, cases::kItemLink, "例子网页");
    put_item(r, 1, cases::kItemImage, "屏幕截图");
    Position board = new_frame(0, "项目计划");
    ASSERT_GE(board.frame, 0);
    Position b = new_case(board.dir, board.frame, "Plan", new_stamp(kKindCase));
    ASSERT_GE(b.kase, 0);
    copy_text(case_record(b.dir, b.frame, b.kase)->text, kTextField, "预算 Budget");
    plan_ = b;
    // The index reflects the records only as they stand when rebuild runs.
    index_.rebuild();
  }
  static void put_item(CaseRecord* r, int slot, uint32_t kind, const char* name) {
    r->items[slot].kind = kind;
    copy_text(r->items[slot].name, sizeof r->items[slot].name, name);
    copy_text(r->items[slot].path, sizeof r->items[slot].path, "x");
  }
  std::vector<Hit> find(const char* query) { return index_.search(parse_query(query)); }
  Index index_;
  Position plan_;
};

TEST_F(SearchIndexTest, EachFieldIsFoundAndShowsItsLineWithTheMatchMarked) {
  struct Row {
    const char* query;
    Field field;
    const char* board;
    const char* title;
    const char* line;
    int mark_from, mark_to;
  };
  // Queries match regardless of case. The expected marks count two per Chinese character and one
  // per ASCII character: in "预算 Budget", Budget runs from 2*2+1=5 to 11. A board-name hit has an
  // empty title.
  const Row rows[] = {
      {"second LINE", Field::Text, "我的白板", "会议记录", "Second Line here", 0, 6},
      {"会议", Field::Title, "我的白板", "会议记录", "会议记录", 0, 4},
      {"例子", Field::ItemName, "我的白板", "会议记录", "例子网页", 0, 4},
      {"截图", Field::ItemName, "我的白板", "会议记录", "屏幕截图", 4, 8},
      {"计划", Field::BoardName, "项目计划", "", "项目计划", 4, 8},
      {"budget", Field::Text, "项目计划", "Plan", "预算 Budget", 5, 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    const std::vector<Hit> hits = find(r.query);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(r.field, hits[0].field);
    ResultLine row;
    // describe needs the parsed query to place the marks in the row.
    ASSERT_TRUE(index_.describe(hits[0], parse_query(r.query), &row));
    EXPECT_EQ(r.board, row.board);
    EXPECT_EQ(r.title, row.title);
    EXPECT_EQ(r.line, row.line);
    ASSERT_FALSE(row.marks.empty());
    EXPECT_EQ(r.mark_from, row.marks[0].from);
    EXPECT_EQ(r.mark_to, row.marks[0].to);
  }
}

TEST_F(SearchIndexTest, WordsMayLieInDifferentFieldsOfOneCase) {
  // "plan" lies in the title and "预算" in the text, yet the case yields one hit, so words are
  // matched per case across its fields.
  const std::vector<Hit> hits = find("plan 预算");
  ASSERT_EQ(1u, hits.size());
  // The target gives the case's position and its own stamp, compared byte for byte.
  const Target t = index_.target(hits[0]);
  EXPECT_EQ(plan_.dir, t.dir);
  EXPECT_EQ(plan_.frame, t.frame);
  EXPECT_EQ(plan_.kase, t.kase);
  EXPECT_EQ(
      0, std::memcmp(&case_record(plan_.dir, plan_.frame, plan_.kase)->own, &t.own, sizeof t.own));
}

TEST_F(SearchIndexTest, MarkersAreNotText) {
  // Neither a marker prefix nor a full marker is found.
  EXPECT_TRUE(find("htp").empty());
  EXPECT_TRUE(find("img:01").empty());
}

TEST_F(SearchIndexTest, WhiteboardsComeFirstAndAChangedRecordIsFoundAfterARebuild) {
  copy_text(case_record(plan_.dir, plan_.frame, plan_.kase)->text, kTextField, "我的 notes");
  // The text changed without a rebuild, so the new word is not found.
  EXPECT_TRUE(find("notes").empty());  // the index is what was read
  index_.rebuild();
  const std::vector<Hit> hits = find("我的");
  ASSERT_EQ(2u, hits.size());
  // "我的" hits the board name "我的白板" and the new text; the board hit is listed first.
  EXPECT_EQ(Field::BoardName, hits[0].field);
  EXPECT_EQ(Field::Text, hits[1].field);
  // An uppercase query still finds the lowercase text.
  EXPECT_EQ(1u, find("NOTES").size());
}

}  // namespace
}  // namespace wf::search
