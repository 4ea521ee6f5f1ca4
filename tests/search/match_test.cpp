// The matching of typed words against GBK text as a table: Chinese substrings that must never
// pair the halves of two characters, Latin letters in either case (full-width too, never a
// trail byte that looks like a letter), several words, words on different lines.
#include <gtest/gtest.h>

#include <string>

#include "search/match.h"

namespace wf::search {
namespace {

struct Row {
  const char* name;
  std::string text;
  std::string query;
  bool matches;
  int first_at;  // the first word's place when it matches
};

TEST(SearchMatch, Table) {
  const Row rows[] = {
      {"chinese substring", "会议记录", "记录", true, 4},
      {"chinese in the middle", "会议记录", "议记", true, 2},
      // 中文 is D6D0 CEC4; 形 is D0CE, the halves of both characters.
      {"never half of two characters", "中文", "形", false, -1},
      {"a whole one after a split one", "中文形", "形", true, 4},
      {"latin any case", "Hello World", "WORLD", true, 6},
      {"latin query small, text capital", "MEETING notes", "meeting", true, 0},
      {"full-width letters any case", "ＡＢＣ", "ａｂｃ", true, 0},
      {"full-width is not ascii", "ＡＢＣ", "abc", false, -1},
      // 丄 is 81 41: its trail byte is 'A' and stays what it is.
      {"a trail byte is no letter", "丄", "a", false, -1},
      {"a trail byte is no capital", "丄", "A", false, -1},
      {"mixed latin and chinese", "Wrenfield白板", "FIELD白", true, 4},
      {"several words in any order", "周一 开会\n项目进度", "项目 周一", true, 10},
      {"several words, one missing", "周一 开会\n项目进度", "项目 周二", false, -1},
      {"full-width space parts words", "周一 开会", "开会\xA1\xA1周一", true, 5},
      {"words on different lines", "Wren\nfield", "wren field", true, 0},
      {"no word runs across a line break", "Wren\nfield", "wrenfield", false, -1},
      {"spaces only", "anything", "   ", false, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Query q = parse_query(r.query);
    const std::string text = folded(r.text);
    Span spans[8];
    ASSERT_LE(q.words.size(), 8u);
    EXPECT_EQ(r.matches, match_all(text, q, spans));
    if (r.matches) {
      EXPECT_EQ(r.first_at, spans[0].from);
      EXPECT_EQ(spans[0].to - spans[0].from, int(q.words[0].size()));
    }
  }
}

TEST(SearchMatch, QueryWordsAreFoldedAndSplitOnBothSpaces) {
  const Query q = parse_query("  Ab\xA1\xA1中文  ＡＸ ");
  ASSERT_EQ(3u, q.words.size());
  EXPECT_EQ("ab", q.words[0]);
  EXPECT_EQ("中文", q.words[1]);
  EXPECT_EQ("ａｘ", q.words[2]);
}

TEST(SearchMatch, FoldingKeepsLengthsAndTrailBytes) {
  const std::string text = "Ａb丄C中";
  const std::string f = folded(text);
  ASSERT_EQ(text.size(), f.size());
  EXPECT_EQ("ａb丄c中", f);
}

}  // namespace
}  // namespace wf::search
