// Picture files as the cases and the clipboard use them: which names are pictures, the
// zoomed copies of photos and maps (made once per zoom and kept beside the picture), and
// putting a picture file on the system clipboard as a bitmap. This is the one place for
// these jobs; the case widget and the shell's clipboard functions both call it.
#pragma once
#include <string>

#include "draw/graphics.h"

namespace wf::draw {

// Results of put_picture_file.
enum PictureFileResult {
  kPictureFileOk = 0,
  kPictureFileUnreadable = -1,   // the file is no picture the loader reads, or the BMP failed
  kPictureFileNoClipboard = -2,  // the clipboard could not be opened or did not take it
};

// Whether the name ends, ignoring case, in .bmp, .jpg, .png, .gif or .jpeg.
bool is_picture_name(const char* name);

// "%s%s_%d.jpg": the data folder, the item's stored path, the zoom percent.
std::string zoomed_copy_name(const std::string& folder, const std::string& item_path, int zoom);

// The picture stretched to trunc(width * zoom / 100) x trunc(height * zoom / 100) (sides
// of 0 become 1) in a new image.
PIMAGE scale_for_zoom(PIMAGE source, int zoom);

// Loads the zoomed copy of a picture item into a new image, making it first when it is not
// there (or does not load): the full-size picture (folder + item path) is scaled and kept
// on disk as a JPEG (a BMP when the JPEG cannot be written), so later loads and returns to
// this zoom read the file instead of scaling. A 1 x 1 image when the picture cannot be had.
PIMAGE load_zoomed_copy(const std::string& folder, const std::string& item_path, int zoom);

// Puts a picture file (native path, any format the loader reads) on the emptied clipboard
// as a bitmap. The picture passes through "<temp folder>%08x.bmp" (bmp_number in lower-case
// hexadecimal), which stays in the temp folder.
int put_picture_file(const char* native, unsigned bmp_number);

}  // namespace wf::draw
