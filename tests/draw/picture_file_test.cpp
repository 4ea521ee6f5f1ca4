// Tests of the picture files the cases use: zoomed copies made once per zoom and reused,
// remade when damaged, bad sources that give the 1 x 1 stand-in and write nothing, and the
// names that count as pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "draw/picture_file.h"
#include "draw_fixture.h"
#include "platform/picture_codec.h"

namespace fs = std::filesystem;

namespace wf::draw {
namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

platform::PictureFormat format_of(const fs::path& p) {
  std::vector<uint8_t> b = read_all(p);
  return platform::sniff_picture(b.data(), b.size());
}

class PictureFile : public testing::Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    dir_ = fs::temp_directory_path() / ("wf_picture_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    folder_ = dir_.string() + "/";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    Headless::TearDown();
  }
  // Writes a BMP of w x h pixels (a left-to-right red ramp) at `name`, whatever its extension.
  void write_bmp(const std::string& name, int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t(x * 255 / w) << 16;
    std::vector<uint8_t> bmp;
    platform::encode_bmp(px.data(), w, h, &bmp);
    write_all(dir_ / name, bmp);
  }
  fs::path dir_;
  std::string folder_;
};

TEST_F(PictureFile, ZoomedCopyIsMadeOncePerZoom) {
  write_bmp("pic.jpg", 200, 101);
  EXPECT_EQ(zoomed_copy_name(folder_, "pic.jpg", 55), folder_ + "pic.jpg_55.jpg");
  fs::path copy = dir_ / "pic.jpg_55.jpg";

  PIMAGE zoomed = load_zoomed_copy(folder_, "pic.jpg", 55);
  EXPECT_EQ(imagewidth(zoomed), 110);  // trunc(200 * 55 / 100)
  EXPECT_EQ(imageheight(zoomed), 55);  // trunc(101 * 55 / 100)
  dropimage(zoomed);
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(format_of(copy), platform::PictureFormat::Jpeg);

  struct stat first;
  ASSERT_EQ(stat(copy.c_str(), &first), 0);
  std::vector<uint8_t> bytes = read_all(copy);
  zoomed = load_zoomed_copy(folder_, "pic.jpg", 55);
  EXPECT_EQ(imagewidth(zoomed), 110);
  dropimage(zoomed);
  struct stat second;
  ASSERT_EQ(stat(copy.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(read_all(copy), bytes);

  // Another zoom is another copy; the scale is read from the full-size picture.
  zoomed = load_zoomed_copy(folder_, "pic.jpg", 250);
  EXPECT_EQ(imagewidth(zoomed), 500);
  EXPECT_EQ(imageheight(zoomed), 252);
  uint32_t right = imagebuffer(zoomed)[499];
  EXPECT_GT(int((right >> 16) & 255), 200);
  dropimage(zoomed);
  EXPECT_TRUE(fs::exists(dir_ / "pic.jpg_250.jpg"));
}

TEST_F(PictureFile, BadSourcesGiveTheStandInAndWriteNothing) {
  write_all(dir_ / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'});
  write_all(dir_ / "text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  for (const char* item : {"broken.jpg", "text.jpg", "missing.jpg"}) {
    SCOPED_TRACE(item);
    PIMAGE zoomed = load_zoomed_copy(folder_, item, 55);
    EXPECT_EQ(imagewidth(zoomed), 1);
    EXPECT_EQ(imageheight(zoomed), 1);
    dropimage(zoomed);
    EXPECT_FALSE(fs::exists(zoomed_copy_name(folder_, item, 55)));
  }
  // A damaged earlier copy is made again rather than reused.
  write_bmp("good.jpg", 10, 10);
  write_all(dir_ / "good.jpg_50.jpg", {'x'});
  PIMAGE zoomed = load_zoomed_copy(folder_, "good.jpg", 50);
  EXPECT_EQ(imagewidth(zoomed), 5);
  dropimage(zoomed);
  EXPECT_EQ(format_of(dir_ / "good.jpg_50.jpg"), platform::PictureFormat::Jpeg);
}

TEST(PictureNames, ByExtensionIgnoringCase) {
  struct Case {
    const char* name;
    bool picture;
  } cases[] = {{"a.bmp", true},  {"a.JPG", true},  {"x\\y.png", true}, {"a.Gif", true},
               {"a.JPEG", true}, {"a.jpe", false}, {"a.bmpx", false},  {"jpeg", false},
               {"", false},      {".png", true},   {nullptr, false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_picture_name(c.name), c.picture) << (c.name ? c.name : "null");
}

}  // namespace
}  // namespace wf::draw
