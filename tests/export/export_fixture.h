// A program folder with a local account of two Dirs and three whiteboards whose cases hold
// Chinese text, a link, a picture and a file: what the export and backup tests read.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/records/store_fixture.h"

namespace wf::exporter::testing {

class ExportTest : public store::testing::StoreTest {
 protected:
  void SetUp() override;
  // Fills the local account, then forgets it in memory (the files stay).
  void make_account();
  // Every file under a native folder, path relative to it -> bytes.
  static std::map<std::string, std::string> tree(const std::string& folder);
  static std::string read(const std::string& native);
  // Runs the program file copied into a program folder (the test's by default), with no
  // display; its exit code, and its output lines in *out.
  int run_program(const std::string& args, std::string* out, std::string folder = {});
  // A new empty folder (removed with the test's folder).
  std::string empty_folder(const std::string& name);
  std::string attachment_;  // native path of the file that a case names
};

}  // namespace wf::exporter::testing
