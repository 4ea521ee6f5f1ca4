// The post editor on the headless backend: keys and characters go through the window
// layer's queue (inject, then nextkey) into the widget, and the tests read the record bytes.
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "case_fixture.h"
#include "store/journal.h"

namespace wf::cases::testing {
namespace {

constexpr int kVkBack = 8, kVkReturn = 13, kVkCtrl = 0x11, kVkEnd = 35, kVkHome = 36;
constexpr int kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40, kVkDelete = 46;

std::string g_put;        // what the editor put on the clipboard
ClipboardContent g_clip;  // what the clipboard offers
int g_title_calls = 0;
std::string g_notice;  // the last notice line the widget showed

class EditorTest : public CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    g_put.clear();
    g_clip = ClipboardContent{};
    g_title_calls = 0;
    listen_for_notices();
    g_content_services = ContentServices{};
    g_content_services.put_text = [](const char* text, size_t n) {
      g_put.assign(text, n);
      return 0;
    };
    g_content_services.read_clipboard = [] { return g_clip; };
    g_content_services.page_title = [](const char*, std::string*) {
      ++g_title_calls;
      return false;
    };
  }
  void TearDown() override {
    wait_link_fetches(5000);
    g_content_services = ContentServices{};
    CaseTest::TearDown();
  }
  // Catches the notice lines of the widget (fresh() installs a new fake desk: call again).
  static void listen_for_notices() {
    g_notice.clear();
    g_case_desk.notice = [](const char* text) { g_notice = text; };
  }
  // Hands every queued key code to the widget, as the desk's key step does.
  void drain() {
    while (draw::keypending()) widget_.key(draw::nextkey());
  }
  void press(int vk, bool ctrl = false) {
    if (ctrl) draw::inject_keydown(kVkCtrl);
    draw::inject_keydown(vk);
    draw::inject_keyup(vk);
    if (vk == kVkBack || vk == kVkReturn) draw::inject_char(static_cast<char16_t>(vk));
    drain();
    if (ctrl) draw::inject_keyup(kVkCtrl);
  }
  void type(const char* gbk) {
    draw::inject_text(gbk);
    drain();
  }
  std::string text() const { return std::string(rec_->text); }
  // A picture file of the store and item slot `slot` naming it.
  std::string picture_item(int slot, const char* name = "09_05_07_00000001.jpg") {
    std::string stored = std::string("1\\jpg\\2026\\12\\11\\") + name;
    std::string native = platform::native_path(std::string(store::kLocalDataRoot) + stored);
    std::string cmd = "mkdir -p '" + native.substr(0, native.rfind('/')) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    draw::PIMAGE img = draw::newimage(60, 50);
    draw::backcolor(0x2040A0, img);
    draw::clearimage(img);
    EXPECT_EQ(draw::writeimagepng(img, native.c_str()), 0);
    draw::dropimage(img);
    rec_->items[slot].kind = 0x1012;
    std::snprintf(rec_->items[slot].name, sizeof rec_->items[slot].name, "00000001.jpg");
    std::snprintf(rec_->items[slot].path, sizeof rec_->items[slot].path, "%s", stored.c_str());
    return native;
  }
};

TEST_F(EditorTest, TypingIntoAnEmptyPostAndTheClosingNewlines) {
  make_front();
  type("a");
  EXPECT_EQ(text(), "a\n\n\n");
  EXPECT_EQ(widget_.caret_offset(), 1);
  EXPECT_EQ(widget_.modified(), 1);
  // The caret never enters the closing newlines.
  press(kVkRight);
  press(kVkDown);
  press(kVkEnd, true);
  EXPECT_EQ(widget_.caret_offset(), 1);
  press(kVkReturn);
  type("b");
  EXPECT_EQ(text(), "a\nb\n\n\n");
  for (int i = 0; i < 5; ++i) press(kVkRight);
  EXPECT_EQ(widget_.caret_offset(), 3);
  press(kVkHome, true);
  EXPECT_EQ(widget_.caret_offset(), 0);
  // Keys read after Ctrl went up keep Ctrl as they were sent with: Ctrl+Home, not Home.
  for (int i = 0; i < 5; ++i) press(kVkRight);
  ASSERT_EQ(widget_.caret_offset(), 3);
  draw::inject_keydown(kVkCtrl);
  draw::inject_keydown(kVkHome);
  draw::inject_keyup(kVkHome);
  draw::inject_keyup(kVkCtrl);
  drain();
  EXPECT_EQ(widget_.caret_offset(), 0);
  // A stored caret inside the closing newlines is brought back out.
  rec_->caret_offset = 5;
  make_front();
  EXPECT_EQ(widget_.caret_offset(), 3);
  EXPECT_EQ(+rec_->caret_offset, 3);
}

// While the post has the caret, the input method's composition window sits at the caret.
TEST_F(EditorTest, CompositionWindowFollowsTheCaret) {
  make_front();
  type("ab\rcd");
  widget_.hover_update(false, 0, 0);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(draw::lasttextinputrect(&x, &y, &w, &h));
  const CaseMetrics& m = widget_.metrics();
  EXPECT_EQ(x, widget_.x() + 10 + 2 * m.char_width);
  EXPECT_EQ(y, widget_.y() + 38 + m.line_height);
  EXPECT_EQ(h, m.line_height);
}

TEST_F(EditorTest, TwoByteCharactersAreNeverSplit) {
  make_front();
  type("x中文y");  // GBK: 78 D6 D0 CE C4 79
  EXPECT_EQ(text(), "x中文y\n\n\n");
  EXPECT_EQ(widget_.caret_offset(), 6);
  press(kVkLeft);
  press(kVkLeft);
  EXPECT_EQ(widget_.caret_offset(), 3);
  press(kVkBack);
  EXPECT_EQ(text(), "x文y\n\n\n");
  press(kVkDelete);
  EXPECT_EQ(text(), "xy\n\n\n");
  type("·");  // the middle dot becomes A1 A4
  EXPECT_EQ(text(), "x\xA1\xA4y\n\n\n");
  // Up and Down land at the start of a character they would split.
  rec_->text[0] = 0;
  make_front();
  type("abc\r中文\r");
  widget_.key(kKeyUp);
  widget_.key(kKeyUp);
  widget_.key(kKeyHome);
  for (int i = 0; i < 3; ++i) widget_.key(kKeyRight);  // column 3 of "abc"
  widget_.key(kKeyDown);
  EXPECT_EQ(widget_.caret_offset() - 4, 2);
}

TEST_F(EditorTest, WrappingKeepsBothBytesAndStopsBelowFourteenPixels) {
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "中";
  std::strcpy(rec_->text, wide.c_str());
  make_front();
  const CaseMetrics& m = widget_.metrics();
  int r = m.content_width, taken = 0;
  while (r > 13) {
    r -= 2 * m.char_width;
    ++taken;
  }
  // The first line holds `taken` whole characters; the caret walks them two bytes a step.
  EXPECT_GT(widget_.line_count(), 1);
  widget_.key(kKeyDown);
  EXPECT_EQ(widget_.caret_offset(), 2 * taken);
  EXPECT_EQ(widget_.caret_line(), 1);
}

TEST_F(EditorTest, MarkersMoveAndDeleteAsOneUnitWithTheirSlot) {
  picture_item(0);
  std::strcpy(rec_->text, "ab\n**img:00\ncd");
  rec_->caret_offset = 12;  // start of "cd"
  make_front();
  EXPECT_EQ(widget_.caret_line(), 2);
  press(kVkLeft);
  EXPECT_EQ(widget_.caret_offset(), 3);  // on the item line, at its marker
  EXPECT_EQ(widget_.caret_line(), 1);
  press(kVkLeft);
  EXPECT_EQ(widget_.caret_offset(), 2);  // the newline of "ab"
  press(kVkRight);
  EXPECT_EQ(widget_.caret_offset(), 3);
  press(kVkRight);
  EXPECT_EQ(widget_.caret_offset(), 12);

  // Backspace right after the picture line removes its marker and frees the slot.
  press(kVkBack);
  EXPECT_EQ(text(), "ab\ncd\n\n\n");
  EXPECT_EQ(rec_->items[0].kind, 0u);
  EXPECT_EQ(widget_.caret_offset(), 3);

  // Delete at the end of the line above a picture does the same.
  picture_item(4);
  std::strcpy(rec_->text, "ab\n**img:04\ncd\n\n\n");
  rec_->caret_offset = 2;
  make_front();
  press(kVkDelete);
  EXPECT_EQ(text(), "ab\ncd\n\n\n");
  EXPECT_EQ(rec_->items[4].kind, 0u);

  // Enter on an item line puts a newline in front of its marker; typing there does nothing.
  picture_item(1);
  std::strcpy(rec_->text, "**img:01\nz\n\n\n");
  rec_->caret_offset = 0;
  make_front();
  type("q");
  EXPECT_EQ(text(), "**img:01\nz\n\n\n");
  press(kVkReturn);
  EXPECT_EQ(text(), "\n**img:01\nz\n\n\n");
  EXPECT_EQ(widget_.caret_line(), 1);
}

// Markers with a slot number out of range are plain text; a typed marker with a number in
// range becomes an item line at the next layout; a picture whose file is gone turns into the
// text "图片无效" and frees its slot.
TEST_F(EditorTest, MarkerNumbersAndLostPictures) {
  struct Case {
    const char* text;
    bool item;
  } cases[] = {{"**img:30\n", false}, {"**img:\n", false},   {"**img:123\n", false},
               {"**fle:9x\n", false}, {"**img:99\n", false}, {"**img:07\n", true},
               {"**htp:7\n", false},  {"**fle:29\n", true}};
  for (const Case& c : cases) {
    fresh();
    std::strcpy(rec_->text, c.text);
    rec_->caret_offset = 0;
    make_front();
    widget_.key(kKeyDown);  // a text line is entered, an item line stepped over
    widget_.key(kKeyUp);
    EXPECT_EQ(std::string(rec_->text).substr(0, std::strlen(c.text)), c.text) << c.text;
    EXPECT_EQ(widget_.line_count(), c.item ? 3 : 3) << c.text;
    // Typing lands only on text lines.
    widget_.key('Q');
    EXPECT_EQ(rec_->text[0] == 'Q', !c.item) << c.text;
  }
  // Typed in, a marker is read at the next layout; slot 7 holds no picture: a picture line
  // without a picture.
  fresh();
  make_front();
  type("**img:07x");  // the closing newline follows at once: an item line, x is refused
  EXPECT_EQ(text(), "**img:07\n\n\n");
  EXPECT_EQ(widget_.caret_line(), 0);
  EXPECT_EQ(widget_.caret_offset(), 0);

  fresh();
  std::string native = picture_item(2);
  std::strcpy(rec_->text, "top\n**img:02\nend");
  make_front();
  EXPECT_EQ(std::remove(native.c_str()), 0);
  widget_.layout(kLayoutDrop);
  EXPECT_EQ(text().substr(0, 16), "top\n图片无效\nend");
  EXPECT_EQ(rec_->items[2].kind, 0u);
  EXPECT_EQ(rec_->items[2].path[0], 0);
}

TEST_F(EditorTest, PicturePreviewsAreCachedInMemoryAndOnDisk) {
  std::string native = picture_item(0);
  std::strcpy(rec_->text, "a\n**img:00\n");
  make_front();
  struct stat st;
  ASSERT_EQ(stat((native + "_preview.jpg").c_str(), &st), 0);
  // A later layout reads the preview file, not the picture.
  EXPECT_EQ(std::remove(native.c_str()), 0);
  std::rename((native + "_preview.jpg").c_str(), (native + "_keep").c_str());
  type("x");  // layout keep: the cached preview, no file read
  EXPECT_EQ(rec_->items[0].kind, 0x1012u);
  // A picture path that leaves the data folder is never read.
  fresh();
  rec_->items[3].kind = 0x1012;
  std::strcpy(rec_->items[3].path, "..\\..\\etc\\passwd");
  std::strcpy(rec_->text, "**img:03\n");
  make_front();
  EXPECT_EQ(rec_->items[3].kind, 0x1012u);  // kept, shown without a picture
  EXPECT_EQ(widget_.total_rows(), 3);
}

// Writes a picture with alpha (8-bit RGBA rows) as a PNG file.
bool write_rgba_png(const std::string& native, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, native.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Whether `picture` appears somewhere on `canvas` pixel for pixel (colours only).
bool shows_exactly(draw::PIMAGE canvas, draw::PIMAGE picture) {
  const int W = draw::imagewidth(canvas), H = draw::imageheight(canvas);
  const int w = draw::imagewidth(picture), h = draw::imageheight(picture);
  const uint32_t* c = draw::imagebuffer(canvas);
  const uint32_t* p = draw::imagebuffer(picture);
  auto same = [](uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFFFFu) == 0; };
  for (int y0 = 0; y0 + h <= H; ++y0)
    for (int x0 = 0; x0 + w <= W; ++x0) {
      bool all = true;
      for (int y = 0; y < h && all; ++y)
        for (int x = 0; x < w && all; ++x)
          all = same(c[size_t(y0 + y) * W + size_t(x0 + x)], p[size_t(y) * w + size_t(x)]);
      if (all) return true;
    }
  return false;
}

// A picture in a post is the user's, not the program's art: pure black is no colour key
// there, and white, half-transparent and transparent pixels show their own colour, whatever
// lies under the post; for a picture without alpha (a screenshot, a JPEG) as for one with.
TEST_F(EditorTest, APictureInAPostShowsEveryPixelAsItIs) {
  const int w = 60, h = 48;
  const uint8_t px[4][4] = {
      {0, 0, 0, 255}, {255, 255, 255, 255}, {0x30, 0x90, 0xD0, 0x80}, {0x30, 0x90, 0xD0, 0}};
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    fresh();
    const std::string native =
        picture_item(0, alpha ? "09_05_07_00000002.jpg" : "09_05_07_00000001.jpg");
    if (alpha) {
      std::vector<uint8_t> rgba;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int band = (x / 15 + y / 12) % 4;  // black, white, half and fully transparent
          rgba.insert(rgba.end(), px[band], px[band] + 4);
        }
      ASSERT_TRUE(write_rgba_png(native, w, h, rgba));
    } else {
      draw::PIMAGE img = draw::newimage(w, h);
      uint32_t* p = draw::imagebuffer(img);
      for (int i = 0; i < w * h; ++i) p[i] = ((i % w) / 20 + (i / w) / 16) % 2 ? 0xFFFFFF : 0;
      ASSERT_EQ(draw::writeimagepng(img, native.c_str()), 0);
      draw::dropimage(img);
    }
    draw::PIMAGE own = draw::newimage();
    ASSERT_EQ(draw::getimage(own, native.c_str()), 0);

    std::strcpy(rec_->text, "a\n**img:00\n");
    make();
    draw::PIMAGE canvas = draw::newimage(1200, 900);
    for (draw::color_t under : {0x000000u, 0xFFFFFFu, 0x123456u}) {
      draw::backcolor(under, canvas);
      draw::clearimage(canvas);
      widget_.draw(canvas, false);
      EXPECT_TRUE(shows_exactly(canvas, own)) << std::hex << under;
    }
    draw::dropimage(canvas);
    draw::dropimage(own);
  }
}

TEST_F(EditorTest, UndoWalksBackThroughUndoneStatesAndKeepsOneHundred) {
  make_front();
  type("a");
  type("b");
  type("c");
  widget_.key(kKeyCtrlZ);
  widget_.key(kKeyCtrlZ);
  EXPECT_EQ(text(), "a\n\n\n");
  type("d");
  EXPECT_EQ(text(), "ad\n\n\n");
  const char* expected[] = {"abc\n\n\n", "ab\n\n\n", "a\n\n\n", "\n\n\n", "\n\n\n"};
  for (const char* e : expected) {
    widget_.key(kKeyCtrlZ);
    EXPECT_EQ(text(), e);
  }
  widget_.key(kKeyCtrlY);
  EXPECT_EQ(text(), "a\n\n\n");

  // The 101st snapshot drops the oldest.
  fresh();
  make_front();
  for (int i = 0; i < 100; ++i) widget_.key('x');
  EXPECT_EQ(widget_.undo_count(), 100);
  for (int i = 0; i < 200; ++i) widget_.key(kKeyCtrlZ);
  EXPECT_EQ(text(), "x\n\n\n");  // the empty first state is gone
}

TEST_F(EditorTest, TitleCaseTakesKeysWithoutUndo) {
  rec_->case_kind = store::kCaseTitle;
  make_front();
  type("hi");
  EXPECT_EQ(text(), "hi\n\n\n");
  widget_.key(kKeyCtrlZ);
  EXPECT_EQ(text(), "hi\n\n\n");
}

TEST_F(EditorTest, SelectionByDragCopyAndDelete) {
  std::strcpy(rec_->text, "hello\nworld\n");
  make_front();
  const CaseMetrics& m = widget_.metrics();
  const int cx = widget_.x() + 10, cy = widget_.y() + 38;
  auto at = [&](int col, int row) {
    return std::pair<int, int>{cx + col * m.char_width + 1, cy + row * m.line_height + 2};
  };
  auto [x0, y0] = at(1, 0);
  auto [x1, y1] = at(3, 1);
  widget_.hover_update(true, x0, y0);
  widget_.pointer_drag(move_at(x0, y0), 0, 0, 0);
  widget_.hover_update(true, x1, y1);
  widget_.pointer_drag(move_at(x1, y1), 0, 0, 0);
  widget_.pointer_drag(move_at(x1, y1), 0, 0, kDragEnd);
  widget_.pointer_release(x1, y1);
  EXPECT_TRUE(widget_.has_selection());
  widget_.key(kKeyCtrlC);
  EXPECT_EQ(g_put, "ello\nwor");
  widget_.key(kKeyBackspace);
  EXPECT_EQ(text(), "hld\n\n\n");
  EXPECT_EQ(widget_.caret_offset(), 1);
  EXPECT_FALSE(widget_.has_selection());

  // Ctrl+A selects every line but the last; typing replaces it.
  picture_item(5);
  std::strcpy(rec_->text, "one\n**img:05\ntwo\n");
  make_front();
  widget_.key(kKeyCtrlA);
  widget_.key(kKeyCtrlC);
  EXPECT_EQ(g_put, "one\n\r\n1\\jpg\\2026\\12\\11\\09_05_07_00000001.jpg\r\ntwo\n\n");
  type("z");
  EXPECT_EQ(text(), "z\n\n\n");
  EXPECT_EQ(rec_->items[5].kind, 0u);
}

TEST_F(EditorTest, PasteTextLinksAndLimits) {
  // 5000 bytes into a post of 1000: only up to 3977, the text after the caret kept.
  std::string body(993, 'b');
  std::strcpy(rec_->text, (body + "TAIL").c_str());
  rec_->caret_offset = 993;
  make_front();
  EXPECT_EQ(widget_.text_length(), 1000);
  g_clip.kind = 1;
  g_clip.data = std::string(5000, 'p');
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(widget_.text_length(), 3977);
  EXPECT_EQ(text().substr(993 + 2977, 7), "TAIL\n\n\n");
  EXPECT_EQ(g_notice, "便签已满，2023 个字符未粘贴");  // said, not silent
  // A full text takes no typing and no paste, and says how much it turned away: typed
  // characters in a row are counted together.
  rec_->text[0] = 0;
  std::strcpy(rec_->text, std::string(3980, 'f').c_str());
  make_front();
  g_notice.clear();
  widget_.key('x');
  EXPECT_EQ(g_notice, "便签已满，1 个字符未输入");
  widget_.key(kKeyEnter);
  widget_.key(0x4E2D);
  EXPECT_EQ(g_notice, "便签已满，3 个字符未输入");
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(widget_.text_length(), 3983);
  EXPECT_EQ(g_notice, "便签已满，5000 个字符未粘贴");
  // Two-byte characters are never split: one byte of room takes none of "中文".
  fresh();
  listen_for_notices();
  std::strcpy(rec_->text, std::string(3973, 'f').c_str());  // 3976 with the closing newlines
  make_front();
  widget_.key(kKeyEnd);
  g_clip.data = "中文";
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(widget_.text_length(), 3976);
  EXPECT_EQ(g_notice, "便签已满，2 个字符未粘贴");
  g_notice.clear();

  // HTTP in capitals with 8 bytes makes a link; 7 bytes "http..." is text.
  fresh();
  make_front();
  g_clip.kind = 1;
  g_clip.data = "HTTP://a";
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "**htp:00\n\n\n\n");
  EXPECT_EQ(rec_->items[0].kind == 0x1021 || rec_->items[0].kind == 0x1020, true);
  EXPECT_STREQ(rec_->items[0].path, "HTTP://a");
  ASSERT_TRUE(wait_link_fetches(5000));
  EXPECT_EQ(g_title_calls, 1);
  EXPECT_STREQ(rec_->items[0].name, "没有取到标题");
  EXPECT_EQ(rec_->items[0].kind, 0x1020u);
  g_clip.data = "http://";
  widget_.key(kKeyEnd);
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "**htp:00\nhttp://\n\n\n");

  // Inside a text line an item gets a newline in front; 30 items fill the table.
  fresh();
  listen_for_notices();
  std::strcpy(rec_->text, "abcd");
  rec_->caret_offset = 2;
  make_front();
  g_clip.kind = 15;
  g_clip.data = "/tmp/report.pdf\n/home/u/notes.txt\n";
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "ab\n**fle:00\n**fle:01\ncd\n\n\n");
  EXPECT_STREQ(rec_->items[0].name, "report.pdf");
  EXPECT_STREQ(rec_->items[1].path, "/home/u/notes.txt");
  for (int i = 2; i < store::kContentItems; ++i) rec_->items[i].kind = 0x1011;
  g_clip.data = "/tmp/more.pdf\n/tmp/other.pdf";
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "ab\n**fle:00\n**fle:01\ncd\n\n\n");
  EXPECT_EQ(g_notice, "便签已满，2 项未粘贴");
}

TEST_F(EditorTest, PastedPictureTakesASlotAndIsJournalled) {
  make_front();
  store::Stamp pic = store::new_stamp(store::kKindPicture);
  pic.serial = 0x1234;
  g_clip.kind = 2;
  g_clip.picture = pic;
  ASSERT_EQ(store::object_folders(pic), 0);
  draw::PIMAGE img = draw::newimage(30, 30);
  ASSERT_EQ(draw::writeimagejpeg(img, platform::native_path(store::object_path(pic)).c_str()), 0);
  draw::dropimage(img);
  type("ab");
  widget_.key(kKeyLeft);
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "a\n**img:00\nb\n\n\n");
  EXPECT_STREQ(rec_->items[0].name, "00001234.jpg");
  EXPECT_EQ(std::string(rec_->items[0].path).substr(0, 6), "1\\jpg\\");
  EXPECT_EQ(rec_->items[0].kind, 0x1012u);
}

// A picture in a pasted file list is stored as a JPEG of the store under a new picture
// number and entered in the change journal; other files become file lines.
TEST_F(EditorTest, PastedFileListStoresPicturesAndJournalsThem) {
  make_front();
  std::string png = folder_ + "/Holiday.PNG";
  draw::PIMAGE img = draw::newimage(40, 30);
  ASSERT_EQ(draw::writeimagepng(img, png.c_str()), 0);
  draw::dropimage(img);
  size_t journal_before = store::journal_size();
  g_clip.kind = 15;
  g_clip.data = png + "\n" + folder_ + "/notes.txt\n";
  widget_.key(kKeyCtrlV);
  EXPECT_EQ(text(), "**img:00\n**fle:01\n\n\n\n");
  ASSERT_EQ(rec_->items[0].kind, 0x1012u);
  std::string stored = rec_->items[0].path;
  EXPECT_EQ(stored.substr(0, 6), "1\\jpg\\");
  struct stat st;
  EXPECT_EQ(stat(platform::native_path(store::store_root() + stored).c_str(), &st), 0);
  EXPECT_EQ(store::journal_size(), journal_before + 1);
  EXPECT_STREQ(rec_->items[1].name, "notes.txt");
  // Two undo steps take the two files back out.
  widget_.key(kKeyCtrlZ);
  EXPECT_EQ(text(), "**img:00\n\n\n\n");
  widget_.key(kKeyCtrlZ);
  EXPECT_EQ(text(), "\n\n\n");
}

// The scroll thumb drags the view by rows, clamped to the content; the wheel steps back.
TEST_F(EditorTest, ThumbDragAndPageKeysScrollWithinTheContent) {
  std::string body;
  for (int i = 0; i < 60; ++i) body += "row " + std::to_string(i) + "\n";
  std::strcpy(rec_->text, body.c_str());
  make_front();
  const int rows = widget_.metrics().rows;
  const int tx = widget_.x() + widget_.width() - 6, ty = widget_.y() + 32;
  widget_.hover_update(true, tx, ty);
  ASSERT_EQ(widget_.pointer_drag(move_at(tx, ty), 0, 0, 0), 1);
  EXPECT_EQ(desk::DESK_SCROLLDRAG, kSlot);
  widget_.pointer_drag(move_at(tx, ty + 40), 0, 40, 0);
  EXPECT_GT(widget_.first_visible_row(), 0);
  widget_.pointer_drag(move_at(tx, ty + 4000), 0, 4000, 0);
  EXPECT_EQ(widget_.first_visible_row(), widget_.total_rows() - rows);
  widget_.pointer_drag(move_at(tx, ty), 0, 0, kDragEnd);
  EXPECT_EQ(desk::DESK_SCROLLDRAG, -1);
  widget_.wheel(120, 0, 0);
  EXPECT_EQ(widget_.first_visible_row(), widget_.total_rows() - rows - 1);
  EXPECT_EQ(+rec_->first_row, widget_.first_visible_row());
  // Page Down from the top moves the caret a page and brings it into view.
  widget_.key(kKeyHome);
  press(kVkHome, true);
  EXPECT_EQ(widget_.first_visible_row(), 0);
  widget_.key(kKeyPageDown);
  EXPECT_EQ(widget_.caret_line(), rows);
  EXPECT_LE(widget_.first_visible_row(), rows);
  EXPECT_GT(widget_.first_visible_row() + rows, widget_.caret_line());
}

// With the caret at the end of the text (Ctrl+End, maybe onto a new empty last line) the
// view shows the caret line at its bottom and as much text above it as fits; a reload from
// the record, and a record saved scrolled down to the caret line alone, open the same way.
TEST_F(EditorTest, TheCaretLineAndTheTextAboveItStayInSight) {
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "row " + std::to_string(i) + "\n";
  struct Row {
    const char* what;
    std::string text;
    bool enter;  // Enter after Ctrl+End: the caret on an empty last line
  };
  const Row table[] = {
      {"short text", "a\nb", false},
      {"short text, empty last line", "a\nb", true},
      {"longer than the view", lines + "end", false},
      {"longer than the view, empty last line", lines + "end", true},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    fresh();
    std::strcpy(rec_->text, r.text.c_str());
    make_front();
    const int rows = widget_.metrics().rows;
    ASSERT_GT(rows, 2);
    press(kVkEnd, true);
    if (r.enter) press(kVkReturn);
    const int caret = widget_.caret_line();
    ASSERT_GE(caret, r.enter ? 2 : 1);
    const int expected = std::max(0, caret - rows + 1);
    EXPECT_EQ(widget_.first_visible_row(), expected);
    EXPECT_EQ(+rec_->first_row, expected);
    // Loaded again from the record, as after a whiteboard switch or a restart.
    make_front();
    EXPECT_EQ(widget_.caret_line(), caret);
    EXPECT_EQ(widget_.first_visible_row(), expected) << "reloaded";
    // A record saved with the caret line as the first visible row.
    rec_->first_row = caret;
    make_front();
    EXPECT_EQ(widget_.first_visible_row(), expected) << "saved scrolled to the caret line";
  }
}

TEST_F(EditorTest, OpeningItemsNeverPassesOptionsOrOtherSchemes) {
  static std::string opened;
  opened.clear();
  g_case_desk.open_with_shell = [](const char* t) { opened = t; };
  const char* urls[][2] = {{"https://example.org/", "https://example.org/"},
                           {"-rf", ""},
                           {"javascript:alert(1)", ""},
                           {"FILE:///tmp/x", "FILE:///tmp/x"}};
  for (auto& u : urls) {
    fresh();
    g_case_desk.open_with_shell = [](const char* t) { opened = t; };
    opened.clear();
    rec_->items[0].kind = 0x1020;
    std::strcpy(rec_->items[0].name, "t");
    std::strcpy(rec_->items[0].path, u[0]);
    std::strcpy(rec_->text, "**htp:00\n");
    make_front();
    int px = widget_.x() + 12, py = widget_.y() + 40;
    widget_.pointer_release(px, py, draw::MOUSE_CTRL);
    EXPECT_EQ(opened, u[1]) << u[0];
  }
}

}  // namespace
}  // namespace wf::cases::testing
