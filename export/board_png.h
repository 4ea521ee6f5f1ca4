// A whiteboard as one PNG picture: the whole extent of its cases at 1x, each case drawn by
// its own widget on the headless drawing backend, on the desk's background colour.
#pragma once
#include <string>

namespace wf::exporter {

enum BoardPngResult {
  kBoardPngOk = 0,
  kBoardPngNoBoard = -1,     // no whiteboard of that name in the loaded store
  kBoardPngUnwritable = -2,  // the picture could not be written
};

// The whiteboard of the loaded store whose name is `name` (UTF-8; the first one found, Dirs
// in order): its (dir, frame) in *dir and *frame, or false.
bool find_board(const std::string& name, int* dir, int* frame);
// Draws the whiteboard (dir, frame) of the loaded store and writes it as a PNG file (native
// path). *width and *height get the picture's size. Uses the drawing layer headless.
int export_board_png(int dir, int frame, const std::string& file, int* width, int* height);

}  // namespace wf::exporter
