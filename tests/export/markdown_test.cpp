// The Markdown export: the text of each case (GBK to UTF-8, lines kept), links as links,
// pictures and files copied beside the file, safe and distinct file names, the account left
// byte for byte as it was; and the same through the program's command line without a display.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "export/account.h"
#include "export/markdown.h"
#include "export_fixture.h"

namespace wf::exporter::testing {
namespace {

namespace fs = std::filesystem;

std::string U(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// What the fixture's account exports as, file by file.
std::map<std::string, std::string> expected_export() {
  return {
      {U(u8"我的白板.md"), U(u8"# 我的白板\n"
                             u8"\n## 会议记录\n\n"
                             u8"第一行 \\[1\\]  \nSecond line\n\n"
                             u8"[例子 网页](<https://example.com/a b>)  \n"
                             u8"![屏幕截图](<我的白板.files/屏幕截图.jpg>)  \n"
                             u8"[plan v2.txt](<我的白板.files/plan v2.txt>)\n"
                             u8"\n## （无标题）\n\n")},
      {U(u8"我的白板.files/屏幕截图.jpg"), "\xFF\xD8picture"},
      {U(u8"我的白板.files/plan v2.txt"), "the plan"},
      {"a_b_c.md", "# a/b:c\n\n## x\n\nplain\n"},
      {U(u8"我的白板 (2).md"), U(u8"# 我的白板\n")},
  };
}

TEST_F(ExportTest, EveryWhiteboardBecomesOneMarkdownFileWithItsItemsBeside) {
  make_account();
  const auto before = tree(folder_ + "/account");
  std::string why;
  ASSERT_EQ(kAccountFound, open_account("", &why)) << why;
  MarkdownReport report;
  const std::string out = folder_ + "/out";
  ASSERT_EQ(kMarkdownOk, export_markdown(out, &report));
  EXPECT_EQ(3, report.boards);
  EXPECT_EQ(3, report.cases);
  EXPECT_EQ(2, report.copied);
  EXPECT_EQ(0, report.missing);
  EXPECT_EQ(expected_export(), tree(out));
  EXPECT_EQ(before, tree(folder_ + "/account"));  // nothing of the account was written
}

TEST_F(ExportTest, AMissingPictureIsCountedAndTheRestExported) {
  make_account();
  fs::remove(folder_ + "/account/local/1/jpg/2017/03/03/shot.jpg");
  std::string why;
  ASSERT_EQ(kAccountFound, open_account("local", &why)) << why;
  MarkdownReport report;
  ASSERT_EQ(kMarkdownOk, export_markdown(folder_ + "/out", &report));
  EXPECT_EQ(1, report.copied);
  EXPECT_EQ(1, report.missing);
  EXPECT_EQ(3, report.boards);
}

// Backslash escapes and space entities undone, as a Markdown reader takes them in text.
std::string read_back(const std::string& md) {
  std::string out;
  for (size_t i = 0; i < md.size(); ++i) {
    if (md.compare(i, 5, "&#32;") == 0) {
      out += ' ';
      i += 4;
    } else if (md[i] == '\\' && i + 1 < md.size() &&
               std::ispunct(static_cast<unsigned char>(md[i + 1]))) {
      out += md[++i];
    } else {
      out += md[i];
    }
  }
  return out;
}

// Every character that Markdown would take as markup in a note's line is escaped, and the
// line reads back as it was; plain text (Chinese included) stays as it is.
TEST(MarkdownEscape, SpecialCharactersReadBackAsTyped) {
  struct Row {
    std::string line, markdown;
  } rows[] = {
      {"# not a heading", "\\# not a heading"},
      {"a *b* _c_ `d`", "a \\*b\\* \\_c\\_ \\`d\\`"},
      {"[x](y) <b> &amp;", "\\[x\\](y) \\<b\\> \\&amp;"},
      {"- item", "\\- item"},
      {"+ item", "\\+ item"},
      {"12. twelve", "12\\. twelve"},
      {"3) three", "3\\) three"},
      {"> quote", "\\> quote"},
      {"===", "\\==="},
      {"    code?", "&#32;&#32;&#32;&#32;code?"},
      {"back\\slash ~~s~~", "back\\\\slash \\~\\~s\\~\\~"},
      {"1.5 kg - 2", "1.5 kg - 2"},
      {U(u8"会议 v2 第3版"), U(u8"会议 v2 第3版")},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.markdown, escape_text(r.line)) << r.line;
    EXPECT_EQ(r.line, read_back(escape_text(r.line))) << r.line;
  }
}

TEST_F(ExportTest, SafeFileNames) {
  struct Case {
    std::string in, out;
  } table[] = {
      {"a/b\\c", "a_b_c"},      {"..", "whiteboard"},   {"", "whiteboard"},
      {" .hidden. ", "hidden"}, {"x\ty\"z?", "x_y_z_"}, {U(u8"白板 1"), U(u8"白板 1")},
  };
  for (const Case& c : table) EXPECT_EQ(c.out, safe_file_name(c.in)) << c.in;
}

TEST_F(ExportTest, AccountChoice) {
  make_account();
  std::string why;
  EXPECT_EQ(kAccountMissing, open_account("0000ABCD", &why));
  EXPECT_NE(std::string::npos, why.find("0000ABCD"));
  EXPECT_EQ(kAccountMissing, open_account("someone@example.com", &why));
  EXPECT_EQ(kAccountMissing, open_account("../local", &why));
  EXPECT_EQ(kAccountFound, open_account("local", &why));
}

TEST_F(ExportTest, CommandLineWithoutDisplay) {
  make_account();
  const auto before = tree(folder_ + "/account");
  std::string out;
  EXPECT_EQ(0, run_program("--help", &out));
  for (const char* option : {"--export-markdown", "--account", "--help"})
    EXPECT_NE(std::string::npos, out.find(option)) << out;

  EXPECT_EQ(0, run_program("--export-markdown out", &out)) << out;
  EXPECT_EQ(expected_export(), tree(folder_ + "/out"));

  struct Run {
    std::string args;
    int code;
    std::string says;
  } table[] = {
      {"--export-markdown out2 --account nobody@example.com", 3, "nobody@example.com"},
      {"--export-markdown /proc/no/such", 4, "/proc/no/such"},
      {"--export-markdown", 2, "--help"},
      {"--frobnicate", 2, "--help"},
      {"--account local", 2, "one job"},
      {"--backup b --export-markdown x", 2, "one job"},
      {"stray", 2, "stray"},
  };
  for (const Run& r : table) {
    EXPECT_EQ(r.code, run_program(r.args, &out)) << r.args << "\n" << out;
    EXPECT_NE(std::string::npos, out.find(r.says)) << r.args << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(folder_ + "/out2"));
  EXPECT_EQ(before, tree(folder_ + "/account"));
}

TEST_F(ExportTest, CommandLineWithoutAnAccount) {
  // The fixture's settings load made the local folder, but no store is in it.
  const auto before = tree(folder_ + "/account");
  std::string out;
  EXPECT_EQ(3, run_program("--export-markdown out", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("local")) << out;
  EXPECT_FALSE(fs::exists(folder_ + "/out"));
  EXPECT_EQ(before, tree(folder_ + "/account"));
  EXPECT_FALSE(fs::exists(folder_ + "/account/local/0"));
}

}  // namespace
}  // namespace wf::exporter::testing
