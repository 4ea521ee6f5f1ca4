// The PNG export of a whiteboard: the picture covers every case, also those far outside
// any window, and each case's pixels are those of the case's own drawing at that place;
// the same through the command line without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "cases/case_widget.h"
#include "draw/graphics.h"
#include "export/account.h"
#include "export/board_png.h"
#include "export_fixture.h"
#include "state/desk_state.h"

namespace wf::exporter::testing {
namespace {

using namespace store;

// make_board writes the board to disk and empties the store, so each test reads it back through
// open_account as a fresh run would.
class BoardPngTest : public ExportTest {
 protected:
  // A whiteboard "远景" with three posts far apart (one at negative positions).
  void make_board() {
    make_account();
    // The store must be loaded before new_frame and new_case can add to it.
    ASSERT_EQ(0, load_store(false));
    Position board = new_frame(0, "远景");
    ASSERT_GE(board.frame, 0);
    // The records span x from -900 to 2600 + 300 and y from -400 to 1900 + 220, so the picture
    // must cover negative board positions.
    const int places[][2] = {{-900, -400}, {2600, 100}, {700, 1900}};
    for (const auto& p : places) {
      Position c = new_case(board.dir, board.frame, "远处", new_stamp(kKindCase));
      ASSERT_GE(c.kase, 0);
      CaseRecord* rec = case_record(c.dir, c.frame, c.kase);
      rec->x = p[0];
      rec->y = p[1];
      rec->width = 300;
      rec->height = 220;
      // The text mixes CJK and Latin lines, so the drawing checked below includes both kinds of
      // glyph.
      copy_text(rec->text, kTextField, "远方的便签\nfar away");
      ASSERT_EQ(0, save_case(c.dir, c.frame, c.kase));
    }
    // Saved cases survive forget_all; only the in-memory copies are dropped.
    forget_all();
  }
};

TEST_F(BoardPngTest, EveryCaseIsInThePictureAsItsOwnDrawing) {
  make_board();
  std::string why;
  ASSERT_EQ(kAccountFound, open_account("", &why)) << why;
  int dir = -1, frame = -1;
  // u8 literals may be of type char8_t, so they are cast to the char strings that find_board
  // takes.
  ASSERT_TRUE(find_board(reinterpret_cast<const char*>(u8"远景"), &dir, &frame));
  EXPECT_FALSE(find_board("no such board", &dir, &frame));
  const std::string file = folder_ + "/board.png";
  int width = 0, height = 0;
  ASSERT_EQ(kBoardPngOk, export_board_png(dir, frame, file, &width, &height));
  // The board exists, but frame 50 of its dir does not, which gives kBoardPngNoBoard rather than a
  // write error.
  ASSERT_EQ(kBoardPngNoBoard, export_board_png(dir, 50, file, &width, &height));

  // The reference: each case drawn by itself at origin (0, 0), then placed by the extent.
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(16, 16);
  draw::PIMAGE picture = draw::newimage();
  ASSERT_EQ(draw::PICTURE_OK, draw::getimage_png(picture, file.c_str()));
  ASSERT_EQ(width, draw::imagewidth(picture));
  ASSERT_EQ(height, draw::imageheight(picture));
  // The extent is taken from widgets created with offset (0, 0), so x() and y() here are the
  // cases' own board positions.
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (int k = 0; k < 3; ++k) {
    cases::CaseWidget w;
    ASSERT_EQ(cases::kCaseOk, w.create(Position{dir, frame, k}, k, 0, 0));
    left = std::min(left, w.x());
    top = std::min(top, w.y());
    right = std::max(right, w.x() + w.width());
    bottom = std::max(bottom, w.y() + w.height());
  }
  EXPECT_GE(width, right - left);  // the whole extent, 3500 x 2300 and more
  EXPECT_GE(height, bottom - top);
  // Half of the width beyond the extent, used for both axes. For example, a 3900-px picture over a
  // 3800-px extent gives a margin of 50.
  const int margin = (width - (right - left)) / 2;
  const uint32_t* got = draw::imagebuffer(picture);
  for (int k = 0; k < 3; ++k) {
    draw::PIMAGE alone = draw::newimage(width, height);
    draw::backcolor(desk::kThemeBackground[0], alone);
    draw::clearimage(alone);
    cases::CaseWidget w;
    // The offset margin - left puts the leftmost case at x = margin: with left -900 and margin 50,
    // the offset is 950 and that case is drawn at x = 50.
    ASSERT_EQ(cases::kCaseOk, w.create(Position{dir, frame, k}, k, margin - left, margin - top));
    w.draw(alone, false);
    const uint32_t* want = draw::imagebuffer(alone);
    long differ = 0, painted = 0;
    // Only the case's own rectangle, clipped to the picture, is compared. The cases are far apart,
    // so none of them covers another.
    for (int y = std::max(0, w.y()); y < std::min(height, w.y() + w.height()); ++y)
      for (int x = std::max(0, w.x()); x < std::min(width, w.x() + w.width()); ++x) {
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        differ += (got[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF);
        // Counting pixels that differ from the background shows that the case really drew
        // something, so differ == 0 cannot come from two empty pictures.
        painted += (want[i] & 0xFFFFFF) != desk::kThemeBackground[0];
      }
    EXPECT_EQ(0, differ) << "case " << k;
    EXPECT_GT(painted, 300 * 220 / 2) << "case " << k;  // the case is really drawn there
    draw::dropimage(alone);
  }
  draw::dropimage(picture);
  draw::closegraph();
}

// At 2x the picture is twice as wide and high and every pixel of the 1x picture is a 2 x 2
// block of it.
TEST_F(BoardPngTest, TwiceTheScaleDoublesEveryPixel) {
  make_board();
  std::string why;
  ASSERT_EQ(kAccountFound, open_account("", &why)) << why;
  int dir = -1, frame = -1;
  ASSERT_TRUE(find_board(reinterpret_cast<const char*>(u8"远景"), &dir, &frame));
  const std::string one = folder_ + "/one.png", two = folder_ + "/two.png";
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_EQ(kBoardPngOk, export_board_png(dir, frame, one, &w1, &h1, 1));
  ASSERT_EQ(kBoardPngOk, export_board_png(dir, frame, two, &w2, &h2, 2));
  EXPECT_EQ(2 * w1, w2);
  EXPECT_EQ(2 * h1, h2);
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(16, 16);
  draw::PIMAGE a = draw::newimage(), b = draw::newimage();
  ASSERT_EQ(draw::PICTURE_OK, draw::getimage_png(a, one.c_str()));
  ASSERT_EQ(draw::PICTURE_OK, draw::getimage_png(b, two.c_str()));
  ASSERT_EQ(w2, draw::imagewidth(b));
  ASSERT_EQ(h2, draw::imageheight(b));
  const uint32_t* pa = draw::imagebuffer(a);
  const uint32_t* pb = draw::imagebuffer(b);
  long differ = 0, painted = 0;
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      // Halving both coordinates gives each 2x pixel its 1x source: pixel (5, 7) of b must equal
      // pixel (2, 3) of a.
      const uint32_t want = pa[size_t(y / 2) * size_t(w1) + size_t(x / 2)] & 0xFFFFFF;
      differ += (pb[size_t(y) * size_t(w2) + size_t(x)] & 0xFFFFFF) != want;
      painted += want != desk::kThemeBackground[0];
    }
  EXPECT_EQ(0, differ);
  EXPECT_GT(painted, 4L * 3 * 300 * 220 / 2);  // the three cases are there, four times over
  draw::dropimage(a);
  draw::dropimage(b);
  draw::closegraph();
}

TEST_F(BoardPngTest, CommandLineWithoutDisplay) {
  make_board();
  const auto before = tree(folder_ + "/account");
  std::string out;
  EXPECT_EQ(0, run_program(reinterpret_cast<const char*>(u8"--export-png '远景' board.png"), &out))
      << out;
  EXPECT_GT(std::filesystem::file_size(folder_ + "/board.png"), 1000u);
  EXPECT_NE(std::string::npos, out.find(" x ")) << out;
  // The size printed by the first run, as "(W x H)", is kept before out is overwritten by the
  // second run.
  const std::string one = out.substr(out.find('('));
  EXPECT_EQ(
      0, run_program(reinterpret_cast<const char*>(u8"--export-png '远景' b2.png --scale 2"), &out))
      << out;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_EQ(2, std::sscanf(one.c_str(), "(%d x %d)", &w1, &h1)) << one;
  ASSERT_EQ(2, std::sscanf(out.substr(out.find('(')).c_str(), "(%d x %d)", &w2, &h2)) << out;
  EXPECT_EQ(w2, 2 * w1);
  EXPECT_EQ(h2, 2 * h1);
  // A scale of 3 is refused with exit code 2, the same code as the missing file name at the end.
  EXPECT_EQ(2, run_program("--export-png x x.png --scale 3", &out)) << out;
  // An unknown board gives exit code 7, and the message names the board that was asked for.
  EXPECT_EQ(7, run_program("--export-png nothing x.png", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("nothing")) << out;
  EXPECT_EQ(2, run_program(reinterpret_cast<const char*>(u8"--export-png '远景'"), &out)) << out;
  // The export only reads: the account folder is unchanged after all the runs above.
  EXPECT_EQ(before, tree(folder_ + "/account"));
}

}  // namespace
}  // namespace wf::exporter::testing
