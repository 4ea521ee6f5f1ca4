// A temporary program folder for the update program's tests, and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace wf::update::testing {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// the stream fails and the iterator starts at its end.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Creates or truncates the file and writes the string as it is. Binary mode keeps line ends
// unchanged, so the same helper serves text files and images.
inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Each test gets its own folder, named from the process id and the test name, so cases and
// parallel runs never share files. set_program_folder points the code under test at it.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wf-update-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name by an earlier run that did not reach TearDown.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::set_program_folder(dir_.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path at(const std::string& name) const { return dir_ / name; }
  // Every file name and content of the folder, to show that nothing changed.
  std::set<std::pair<std::string, std::vector<uint8_t>>> snapshot() const {
    // A set of name and content pairs compares equal regardless of the order the directory is
    // listed in. Only the folder's top level is read.
    std::set<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      files.emplace(e.path().filename().string(), read_bytes(e.path()));
    return files;
  }

  std::filesystem::path dir_;
};

}  // namespace wf::update::testing
