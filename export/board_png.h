// A whiteboard as one PNG picture: the whole extent of its cases at 1x or 2x, each case drawn
// by its own widget, on the desk's background colour. The command line draws it on the
// headless drawing backend; the desk's top menu draws it beside its own window.
#pragma once
#include <string>

namespace wf::exporter {

enum BoardPngResult {
  kBoardPngOk = 0,
  kBoardPngNoBoard = -1,     // no whiteboard of that name in the loaded store
  kBoardPngUnwritable = -2,  // the picture could not be written
  kBoardPngTooLarge = -3,    // the picture would exceed kBoardPngMaxPixels
};

// The scales a picture can have: 1x, or every pixel doubled in both directions.
inline constexpr int kBoardPngScales[] = {1, 2};
// The most pixels a picture may have (1 GiB of memory at four bytes a pixel).
inline constexpr long long kBoardPngMaxPixels = 256LL * 1024 * 1024;

// The whiteboard of the loaded store whose name is `name` (UTF-8; the first one found, Dirs
// in order): its (dir, frame) in *dir and *frame, or false.
bool find_board(const std::string& name, int* dir, int* frame);
// Draws the whiteboard (dir, frame) of the loaded store at `scale` (1 or 2) and writes it as
// a PNG file (native path). *width and *height get the picture's size. Uses the drawing
// layer as it stands (it must be set up); the drawing target is kept.
int write_board_png(int dir, int frame, int scale, const std::string& file, int* width,
                    int* height);
// The same on the headless drawing backend, set up and closed here (the command line).
int export_board_png(int dir, int frame, const std::string& file, int* width, int* height,
                     int scale = 1);

}  // namespace wf::exporter
