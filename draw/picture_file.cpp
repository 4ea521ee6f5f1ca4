// Picture files of the cases and the clipboard (see picture_file.h).
#include "draw/picture_file.h"

#include <cstdio>
#include <cstring>

#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/tempdir.h"

namespace wf::draw {
namespace {

// An image's pixels (top row first, 0xAARRGGBB) as a 32-bit clipboard bitmap.
platform::ClipBitmap bitmap_of_image(PIMAGE img) {
  // Rows are packed with no padding: a 3 x 2 image gives stride 12 and 24 bytes, copied from the
  // image buffer in one block.
  platform::ClipBitmap b;
  b.width = imagewidth(img);
  b.height = imageheight(img);
  b.stride = b.width * 4;
  b.bits_per_pixel = 32;
  b.bits.resize(static_cast<size_t>(b.stride) * static_cast<size_t>(b.height));
  std::memcpy(b.bits.data(), imagebuffer(img), b.bits.size());
  return b;
}

}  // namespace

bool is_picture_name(const char* name) {
  if (!name) return false;
  for (const char* ext : {".bmp", ".jpg", ".png", ".gif", ".jpeg"})
    if (platform::has_extension(name, ext)) return true;
  return false;
}

std::string zoomed_copy_name(const std::string& folder, const std::string& item_path, int zoom) {
  return folder + item_path + "_" + std::to_string(zoom) + ".jpg";
}

PIMAGE scale_for_zoom(PIMAGE source, int zoom) {
  int64_t sw = imagewidth(source), sh = imageheight(source);
  // The products are taken in 64 bits so that a large side times the zoom does not overflow int.
  // For example, 1000 x 750 at zoom 33 gives 330 x 247, with the fractions dropped.
  int zw = static_cast<int>(sw * zoom / 100), zh = static_cast<int>(sh * zoom / 100);
  PIMAGE scaled = newimage(zw, zh);
  // The current draw target is saved and restored, so scaling leaves the caller drawing where it
  // was.
  PIMAGE keep = gettarget();
  drawtarget(scaled);
  putimage(0, 0, imagewidth(scaled), imageheight(scaled), source, static_cast<int>(sw),
           static_cast<int>(sh), PUT_COPY);
  drawtarget(keep);
  return scaled;
}

PIMAGE load_zoomed_copy(const std::string& folder, const std::string& item_path, int zoom) {
  PIMAGE zoomed = newimage();
  std::string copy = platform::native_path(zoomed_copy_name(folder, item_path, zoom));
  // A result of 0 means the saved copy for this zoom loaded, and nothing is scaled.
  if (getimage(zoomed, copy.c_str()) == 0) return zoomed;

  std::string full = platform::native_path(folder + item_path);
  PIMAGE source = newimage();
  if (getimage(source, full.c_str()) != 0) {
    dropimage(source);
    // When the full picture fails to load, the image from newimage() is returned unfilled, and the
    // caller owns it.
    return zoomed;
  }
  PIMAGE scaled = scale_for_zoom(source, zoom);
  dropimage(source);
  // If the JPEG write fails, BMP bytes are written under the same .jpg name.
  if (writeimagejpeg(scaled, copy.c_str()) != 0) writeimagebmp(scaled, copy.c_str());
  // The copy is reloaded from disk. If that fails, the in-memory scaled image is returned instead,
  // so exactly one of the two images goes back to the caller.
  if (getimage(zoomed, copy.c_str()) != 0) {
    dropimage(zoomed);
    return scaled;
  }
  dropimage(scaled);
  return zoomed;
}

int put_picture_file(const char* native, unsigned bmp_number) {
  if (!native || !*native) return kPictureFileUnreadable;
  char name[16];
  // Eight hex digits plus .bmp is 12 characters and fits the 16-byte buffer; 255 gives
  // 000000ff.bmp. The temp folder is prefixed as it is.
  std::snprintf(name, sizeof name, "%08x.bmp", bmp_number);
  const std::string bmp = platform::temp_folder() + name;
  PIMAGE img = newimage();
  bool ok = getimage(img, native) == PICTURE_OK && writeimagebmp(img, bmp.c_str()) == PICTURE_OK &&
            getimage(img, bmp.c_str()) == PICTURE_OK;
  platform::ClipBitmap bitmap;
  // The bitmap is copied out before dropimage frees the image.
  if (ok) bitmap = bitmap_of_image(img);
  dropimage(img);
  if (!ok) return kPictureFileUnreadable;
  // An unreadable picture is reported before the clipboard is opened. Once opened, the clipboard
  // is closed whatever the put returned.
  if (platform::clipboard_open() != 0) return kPictureFileNoClipboard;
  platform::clipboard_empty();
  int put = platform::clipboard_put_bitmap(bitmap);
  platform::clipboard_close();
  return put == 0 ? kPictureFileOk : kPictureFileNoClipboard;
}

}  // namespace wf::draw
