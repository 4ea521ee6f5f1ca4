// The account the export and backup tests read, and the helpers that run the program file.
#include "export_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cases/case_items.h"
#include "platform/paths.h"

namespace wf::exporter::testing {
namespace fs = std::filesystem;
using namespace store;

namespace {

void put_item(CaseRecord* rec, int slot, uint32_t kind, const char* name, const char* path) {
  rec->items[slot].kind = kind;
  copy_text(rec->items[slot].name, sizeof rec->items[slot].name, name);
  copy_text(rec->items[slot].path, sizeof rec->items[slot].path, path);
}

}  // namespace

void ExportTest::SetUp() {
  StoreTest::SetUp();
  attachment_ = folder_ + "/outside/plan v2.txt";
}

void ExportTest::make_account() {
  ASSERT_EQ(kLoadCreated, load_store(false));  // "工作台" / "我的白板"
  // A post with Chinese text over two lines, a link, a picture and a file.
  Position p = new_case(0, 0, "会议记录", new_stamp(kKindCase));
  ASSERT_GE(p.kase, 0);
  CaseRecord* rec = case_record(p.dir, p.frame, p.kase);
  copy_text(rec->text, sizeof rec->text,
            "第一行 [1]\nSecond line\n\n**htp:00\n**img:01\n**fle:02\n\n\n");
  put_item(rec, 0, cases::kItemLink, "例子 网页", "https://example.com/a b");
  put_item(rec, 1, cases::kItemImage, "屏幕截图", "1\\jpg\\2017\\03\\03\\shot.jpg");
  put_item(rec, 2, cases::kItemFile, "plan v2.txt", (folder_ + "/outside/plan v2.txt").c_str());
  ASSERT_EQ(0, save_case(p.dir, p.frame, p.kase));
  fs::create_directories(folder_ + "/account/local/1/jpg/2017/03/03");
  std::ofstream(folder_ + "/account/local/1/jpg/2017/03/03/shot.jpg") << "\xFF\xD8picture";
  fs::create_directories(folder_ + "/outside");
  std::ofstream(attachment_) << "the plan";
  // A title case without a name, and a second whiteboard whose name needs making safe.
  p = new_case(0, 0, "", new_stamp(kKindCase));
  ASSERT_GE(p.kase, 0);
  Position board = new_frame(0, "a/b:c");
  ASSERT_GE(board.frame, 0);
  p = new_case(board.dir, board.frame, "x", new_stamp(kKindCase));
  ASSERT_GE(p.kase, 0);
  copy_text(case_record(p.dir, p.frame, p.kase)->text, kTextField, "plain");
  ASSERT_EQ(0, save_case(p.dir, p.frame, p.kase));
  // A second Dir with a whiteboard of the same name as the first.
  const int dir = new_dir("项目");
  ASSERT_GE(dir, 0);
  ASSERT_GE(new_frame(dir, "我的白板").frame, 0);
  forget_all();
}

std::map<std::string, std::string> ExportTest::tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = read(e.path());
  return files;
}

std::string ExportTest::read(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ExportTest::empty_folder(const std::string& name) {
  const std::string folder = folder_ + "/" + name;
  fs::create_directories(folder);
  return folder;
}

int ExportTest::run_program(const std::string& args, std::string* out, std::string folder) {
  if (folder.empty()) folder = folder_;
  // The program reads the folder it lies in: a copy of it goes into that folder.
  const std::string program = folder + "/Wrenfield";
  if (!fs::exists(program)) fs::copy_file(WF_PROGRAM, program);
  const std::string command =
      "cd '" + folder + "' && env -u DISPLAY -u WAYLAND_DISPLAY ./Wrenfield " + args + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  out->clear();
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wf::exporter::testing
