// The dialog host's shared machinery (see dialog_host.h): opening with the layout of each
// dialog and the frozen blurred backdrop, closing, keys through the shared line entry, the
// per-frame OK and close bands, drags and releases, and the common drawing (backdrop, box,
// buttons, entries, caret, message). The dialogs' own hit tests, drawing and commits are in
// the family files.
#include "desk/dialog_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cases/case_widget.h"
#include "desk/board.h"
#include "desk/board_selector.h"
#include "desk/desk.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "ui/skin_table.h"

namespace wf::dialogs {

namespace {

// Intensity and alpha are passed to every blur pass. kBlurPasses is also how many extra rows each
// band in blur_backdrop takes beyond the seam.
constexpr int kBlurIntensity = 240, kBlurAlpha = 231, kBlurPasses = 4;
constexpr int kEntryFontHeight = 14;
// The caret line's height in pixels, measured down from the entry's text origin.
constexpr int kCaretHeight = 15;
constexpr draw::color_t kEntryColour = 0x000000;

// Indexed by the Picture enum in the same order; load_pictures loads entry i into pictures[i].
constexpr const char* kPictureNames[DialogHost::kPictureCount] = {
    "NEWBOX_BACK_FRAME", "NEWBOX_BACK_POST", "NEWBOX_PWDSET", "NEWBOX_PWDRESET", "NEWBOX_UNLOCK",
    "NEWBOX_RESKIN",     "NEWBOX_TOME",      "NEWBOX_RESIZE", "NEWBOX_ACCOUNT",  "NEWBOX_OPTION",
    "NEWBOX_ABOUT",      "NEWBOX_YES_0",     "NEWBOX_YES_1",  "NEWBOX_NO_0",     "NEWBOX_NO_1",
    "NEWBOX_SEND_0",     "NEWBOX_SEND_1",    "NEWBOX_SEND_2", "NEWBOX_IKNOW_0",  "NEWBOX_IKNOW_1",
    "NEWBOX_IKNOW_2",    "NEWBOX_ARROW",     "OPTION_CLOSE",  "OPTION_OPEN"};

// Indexed by the kMessage constants in the header, so the order must follow them.
constexpr const char* kMessages[kMessageCount] = {
    "两次密码不同",   "没有新密码",     "原密码不正确",          "密码不正确",
    "已有同名的白板", "请输入白板名称", "白板已满 (最多 20 个)", "密码未能保存",
    "请输入文件夹"};

// Linear search of a short brace list, used for the per-dialog rules on dialog numbers.
bool one_of(int n, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

}  // namespace

// kMessageNone and any other out-of-range index give empty text, so draw_message can pass any
// value through.
const char* dialog_message_text(int message) {
  return message >= 0 && message < kMessageCount ? kMessages[message] : "";
}

int window_side(const char* text) {
  // Leading blanks, an optional sign, then digits; no digits gives 0.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  bool any = false;
  while (*p >= '0' && *p <= '9') {
    any = true;
    // The running value is capped at 1000000, so a long run of digits cannot overflow long. Any
    // capped value then clamps to kMaxWindowSide.
    value = std::min(value * 10 + (*p++ - '0'), 1000000L);
  }
  // No digits, or a value of 0, gives 0. A negative value clamps up to kMinWindowSide, so "-5"
  // gives 300 and "5000" gives 3840.
  if (!any || value == 0) return 0;
  if (negative) value = -value;
  return int(std::clamp(value, long(kMinWindowSide), long(kMaxWindowSide)));
}

DialogHost::~DialogHost() {
  // Panels go first, then the backdrop and bands, then the loaded pictures. Each pointer is reset
  // to nullptr after its image is dropped.
  drop_panels();
  for (draw::PIMAGE* img : {&backdrop_, &bands_[0], &bands_[1]}) {
    draw::dropimage(*img);
    *img = nullptr;
  }
  for (draw::PIMAGE& p : pictures) {
    draw::dropimage(p);
    p = nullptr;
  }
}

void DialogHost::load_pictures() {
  // Loading the pictures and measuring a_width happen once; later resize calls only rebuild the
  // panels.
  if (pictures_loaded_) return;
  for (int i = 0; i < kPictureCount; ++i) pictures[i] = desk::new_skin_image(kPictureNames[i]);
  // The entry font's advance, measured once.
  draw::PIMAGE probe = draw::newimage(32, 32);
  draw::choosefont(kEntryFontHeight, 0, "宋体", probe);
  // Measured on a 32x32 scratch image, so the font chosen on the current target is left as it was.
  // A width of zero or less falls back to kCaretWidth.
  int w = draw::textwidthof("a", probe);
  a_width = w > 0 ? w : kCaretWidth;
  draw::dropimage(probe);
  pictures_loaded_ = true;
}

void DialogHost::resize(int width, int height) {
  width_ = width;
  height_ = height;
  load_pictures();
  build_panels();
  // Only an open unlock dialog is laid out again at once. Other dialogs take the new size from
  // width_ and height_ at their next open().
  if (number == kDialogUnlock) layout(width, height);
}

// Reads the desk's DESK_DIALOG, not number; key() checks both before acting.
bool DialogHost::is_open() const { return desk::DESK_DIALOG != -1; }

bool DialogHost::has_backdrop() const {
  // The unlock and statistics dialogs draw straight over the live desk, without a frozen backdrop.
  return number != -1 && number != kDialogUnlock && number != kDialogStatistics;
}

ui::EntryRules DialogHost::rules() const {
  ui::EntryRules r;
  // Editing needs both the dialog's editable flag and at least one entry. The three password
  // dialogs forbid copying, only the listed dialogs accept paste, and the window-size entries take
  // digits only.
  r.editable = editable != 0 && entry_count > 0;
  r.copy = !one_of(number, {kDialogSetPassword, kDialogResetPassword, kDialogUnlock});
  r.paste = one_of(
      number, {kDialogNewBoard, kDialogNewCase, kDialogFeedback, kDialogWindowSize, kDialogExport});
  r.digits_only = number == kDialogWindowSize;
  return r;
}

// ---- Open and close ----

void DialogHost::layout(int w, int h) {
  // place sets the box and puts OK 91 pixels left of the right edge and close kButtonWidth left of
  // it, both on the top edge.
  auto place = [&](int left, int top, int bw, int bh) {
    box = ui::Box::at(left, top, bw, bh);
    points[kPointOk] = {box.right - 91, box.top};
    points[kPointClose] = {box.right - kButtonWidth, box.top};
  };
  // Two rows of five cells at a 79-pixel pitch fill points kPointFirstCell to kPointFirstCell + 9,
  // that is 3 to 12, the range chosen_skin uses.
  auto cells = [&](int x0, int row0, int row1) {
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 5; ++c)
        points[kPointFirstCell + 5 * r + c] = {x0 + 79 * c, r ? row1 : row0};
  };
  auto entry_at = [&](int i, int x, int y) { entry_pos[i] = {x, y}; };
  switch (number) {
    case kDialogNewBoard:
      place(kAddX, kHeaderHeight + 5, 267, 89);  // under the selector's add button
      entry_count = 1, maximum = 20;
      entry_at(0, box.left + 26, box.top + 50);
      break;
    case kDialogNewCase:
      // Centred: a box 422 wide starting at w / 2 - 211 has its middle at w / 2. The other centred
      // dialogs follow the same rule.
      place(w / 2 - 211, h / 2 - 150, 422, 300);
      entry_count = 1, maximum = 30;
      entry_at(0, box.left + 26, box.top + 50);
      cells(box.left + 26, box.top + 142, box.top + 221);
      break;
    case kDialogSetPassword:
      place(w / 2 - 152, h / 2 - 68, 305, 137);
      entry_count = 2, maximum = 30;
      entry_at(0, box.left + 65, box.top + 50);
      entry_at(1, box.left + 65, box.top + 98);
      break;
    case kDialogResetPassword:
      place(w / 2 - 152, h / 2 - 93, 305, 187);
      entry_count = 3, maximum = 30;
      for (int i = 0; i < 3; ++i) entry_at(i, box.left + 65, box.top + 50 + 48 * i);
      break;
    case kDialogUnlock:
      place(w / 2 - 117, h / 2 - 16, 234, 32);
      entry_count = 1, maximum = 30;
      entry_at(0, box.left + 8, box.top + 9);
      break;
    case kDialogSkin: {
      editable = 0;
      int cx = 0, cy = 0;
      // The skin box opens beside the case widget in slot argument. An out-of-range slot or an
      // empty one leaves cx and cy at 0, so the box sits at 6, 32.
      if (argument >= 0 && argument < desk::kBoardSlots)
        if (cases::CaseWidget* wd = desk::current_board().widgets[argument])
          cx = wd->x(), cy = wd->y();
      place(cx + 6, cy + 32, 422, 205);
      entry_count = 0, maximum = 1;
      cells(box.left + 26, box.top + 46, box.top + 125);
      break;
    }
    case kDialogOptions:
    case kDialogAbout:
      editable = 0;
      // The options and about panels cover the window's full height on the left, kPanelWidth wide,
      // and start unslid.
      box = {0, 0, kPanelWidth, h};
      entry_count = 0, maximum = 1;
      slide_position = 0, slide_speed = 1;
      break;
    case kDialogFeedback:
      place(w / 2 - 480, h / 2 - 170, 960, 340);
      entry_count = 2, maximum = 110;
      entry_at(0, box.left + 95, box.top + 135);
      entry_at(1, box.left + 95, box.top + 195);
      // Feedback moves OK inside the box, where update tests it as a wide button.
      points[kPointOk] = {box.left + 390, box.top + 260};
      break;
    case kDialogNotice:
      editable = 0;
      box = {0, h / 2 - 60, w, h / 2 + 60};
      entry_count = 0, maximum = 1;
      points[kPointOk] = {w / 2 - 90, h / 2 - 5};
      // The close point is put off screen, so the close picture that draw_common still draws for
      // this dialog lands outside the window.
      points[kPointClose] = {-1000, -1000};
      break;
    case kDialogWindowSize:
      place(w / 2 - 127, h / 2 - 68, 255, 137);
      entry_count = 2, maximum = 5;
      entry_at(0, box.left + 62, box.top + 56);
      entry_at(1, box.left + 146, box.top + 56);
      break;
    case kDialogStatistics:
      editable = 0;
      place(w - 362, desk::top_bar_height() + 3, 360, 165);
      entry_count = 0, maximum = 1;
      break;
    case kDialogExport:
      place(w / 2 - 260, h / 2 - 90, 520, 180);
      // The export folder may fill the entry's whole capacity; the window-size entries above stop
      // at 5 bytes.
      entry_count = 1, maximum = ui::kEntryCapacity;
      entry_at(0, box.left + 24, box.top + 118);
      break;
    default:
      // An unknown number gets an empty box and no entries.
      editable = 0;
      box = {};
      entry_count = 0, maximum = 1;
      break;
  }
}

void DialogHost::open(int dialog, int arg) {
  // The first opening before any resize loads the pictures at the desk's size.
  if (!pictures_loaded_) resize(desk::DESK_WIDTH, desk::DESK_HEIGHT);
  number = dialog;
  argument = arg;
  desk::DESK_DIALOG = dialog;
  // Set before layout, which turns it off again for the dialogs without text.
  editable = 1;
  active = 0;
  message = kMessageNone;
  entry_count = 0;
  for (Point& p : points) p = {};
  for (Point& p : entry_pos) p = {};
  layout(width_, height_);
  // Entries are reset after layout because maximum comes from it, and at least 1 is always passed.
  for (ui::TextEntry& e : entries) e.reset(std::max(1, maximum));
  update_masks();
  // Runs after the entries are reset, so text it puts in, such as the export folder, is not
  // cleared again.
  open_dialog();
  if (has_backdrop()) take_backdrop();
  // Set last because take_backdrop clears DESK_DIALOG_OPEN while it redraws the desk.
  desk::DESK_DIALOG_OPEN = has_backdrop() ? 1 : 0;
}

void DialogHost::take_backdrop() {
  desk::Desk* d = desk::live_desk();
  draw::PIMAGE source = draw::gettarget();
  // With DESK_DIALOG_OPEN cleared, the desk is drawn again into its own canvas so the backdrop
  // shows it without any dialog, and the drawing target is put back. The notice dialog instead
  // copies whatever the current target holds.
  if (number != kDialogNotice && d && d->canvas) {
    // The desk as it stands without any dialog, cases included.
    draw::PIMAGE previous = source;
    desk::DESK_DIALOG_OPEN = 0;
    draw::clearimage(d->canvas);
    d->draw_scene(false);
    draw::drawtarget(previous);
    source = d->canvas;
  }
  // The backdrop image is reused when it already has the window's size.
  if (!backdrop_ || draw::imagewidth(backdrop_) != width_ ||
      draw::imageheight(backdrop_) != height_) {
    draw::dropimage(backdrop_);
    backdrop_ = draw::newimage(width_, height_);
  }
  // For a source of the window's size, the pixels are copied directly at four bytes each. Any
  // other source goes through getimage with the source as the drawing target.
  if (draw::imagewidth(source) == width_ && draw::imageheight(source) == height_) {
    std::memcpy(draw::imagebuffer(backdrop_), draw::imagebuffer(source),
                sizeof(uint32_t) * size_t(width_) * size_t(height_));
  } else {
    draw::PIMAGE previous = draw::gettarget();
    draw::drawtarget(source);
    draw::getimage(backdrop_, 0, 0, width_, height_);
    draw::drawtarget(previous);
  }
  blur_backdrop();
}

// Four blur passes over the backdrop, its two halves at once: each half is blurred as a band
// with kBlurPasses extra rows beyond the seam (a pass spreads a row's difference by one row),
// so the rows copied back equal those of blurring the whole image. The second band is blurred
// on a helper thread; it touches only its own image.
void DialogHost::blur_backdrop() {
  const int w = width_, h = height_;
  // Windows under 32 rows are blurred whole, in kBlurPasses passes on this thread.
  if (h < 8 * kBlurPasses) {
    for (int i = 0; i < kBlurPasses; ++i)
      draw::imagefilter_blurring(backdrop_, kBlurIntensity, kBlurAlpha);
    return;
  }
  // For h = 600, the seam is at 300. The top band holds rows 0–303 and the bottom band rows
  // 296–599, 304 rows each. Rows 0–299 come back from the top band, and rows 300–599 from the
  // bottom band starting at its row 4.
  const int seam = h / 2;
  const int top_rows = seam + kBlurPasses, bottom_first = seam - kBlurPasses;
  const int bottom_rows = h - bottom_first;
  for (int i = 0; i < 2; ++i) {
    int rows = i == 0 ? top_rows : bottom_rows;
    if (!bands_[i] || draw::imagewidth(bands_[i]) != w || draw::imageheight(bands_[i]) != rows) {
      draw::dropimage(bands_[i]);
      bands_[i] = draw::newimage(w, rows);
    }
  }
  const size_t row_bytes = sizeof(uint32_t) * size_t(w);
  uint32_t* all = draw::imagebuffer(backdrop_);
  uint32_t* top = draw::imagebuffer(bands_[0]);
  uint32_t* bottom = draw::imagebuffer(bands_[1]);
  std::memcpy(top, all, row_bytes * size_t(top_rows));
  std::memcpy(bottom, all + size_t(bottom_first) * size_t(w), row_bytes * size_t(bottom_rows));
  draw::PIMAGE second = bands_[1];
  // The helper captures only the bottom band's pointer. It is joined before either band's pixels
  // are copied back.
  std::thread helper([second] {
    for (int i = 0; i < kBlurPasses; ++i)
      draw::imagefilter_blurring(second, kBlurIntensity, kBlurAlpha);
  });
  for (int i = 0; i < kBlurPasses; ++i)
    draw::imagefilter_blurring(bands_[0], kBlurIntensity, kBlurAlpha);
  helper.join();
  std::memcpy(all, top, row_bytes * size_t(seam));
  std::memcpy(all + size_t(seam) * size_t(w), bottom + size_t(kBlurPasses) * size_t(w),
              row_bytes * size_t(h - seam));
  // The bands are working space only: a window's worth of memory not kept between openings.
  for (draw::PIMAGE& band : bands_) {
    draw::dropimage(band);
    band = nullptr;
  }
}

void DialogHost::close() {
  // number and DESK_DIALOG both go to -1, so is_open, update and draw agree. argument and the
  // entries keep their values.
  number = -1;
  desk::DESK_DIALOG = -1;
  desk::DESK_DIALOG_OPEN = 0;
  // The next opening takes a new backdrop: a window's worth of memory is not kept meanwhile.
  draw::dropimage(backdrop_);
  backdrop_ = nullptr;
}

// ---- Keys ----

void DialogHost::key(int code) {
  if (!is_open() || number == -1) return;
  // The key goes to the active entry under this dialog's rules. The entry reports Enter, Esc or
  // Tab for the host to act on.
  ui::EntryKey r = entries[active].key(code, rules());
  switch (r) {
    case ui::EntryKey::Enter: commit(); break;
    case ui::EntryKey::Esc:
      // The unlock dialog cannot be dismissed with Esc; only a correct commit closes it.
      if (number != kDialogUnlock) close();
      break;
    case ui::EntryKey::Tab:
      // Tab cycles through two entries, or three for changing the password. Every other dialog
      // keeps its active entry.
      if (one_of(number, {kDialogSetPassword, kDialogFeedback, kDialogWindowSize}))
        active = (active + 1) % 2;
      else if (number == kDialogResetPassword)
        active = (active + 1) % 3;
      break;
    default: break;
  }
  // Refreshed after every key, so the password fields always show one star per byte typed.
  update_masks();
}

void DialogHost::update_masks() {
  for (int i = 0; i < 3; ++i) {
    // Only the first three entries get masks, each capped at kEntryText - 1 stars so the
    // terminator fits.
    int n = std::min(entries[i].length(), kEntryText - 1);
    std::memset(masked[i], '*', size_t(n));
    masked[i][n] = 0;
  }
}

// ---- Per frame ----

void DialogHost::update(bool left_held, int x, int y, bool released) {
  if (number == -1) return;
  // The hover flags are cleared each frame and set again only by the buttons tested below.
  ok_hover = close_hover = 0;
  ui::Pointer p{x, y, left_held, released};
  const int opened = number;
  update_dialog(p);
  // If the dialog's own hit test closed or switched the dialog, the shared buttons of the old
  // layout are not tested.
  if (number != opened) return;
  const Point ok = points[kPointOk], cl = points[kPointClose];
  // The notice and feedback dialogs take OK as a wide button at their OK point.
  if (number == kDialogNotice || number == kDialogFeedback) {
    ui::ButtonResult b =
        ui::button(ui::Box::at(ok.x, ok.y, kWideButtonWidth, kWideButtonHeight), p);
    if (b.clicked) return commit();
    if (b.state != ui::kNormal) ok_hover = 1;
  }
  if (!one_of(number,
              {kDialogUnlock, kDialogOptions, kDialogAbout, kDialogNotice, kDialogStatistics})) {
    // The OK band runs from the OK point to the close point and is kButtonHeight tall.
    ui::ButtonResult b = ui::button({ok.x, ok.y, cl.x, ok.y + kButtonHeight}, p);
    if (b.clicked) return commit();
    if (b.state != ui::kNormal) ok_hover = 1;
  }
  // Statistics keeps its close button although it has no OK band.
  if (!one_of(number, {kDialogUnlock, kDialogOptions, kDialogAbout, kDialogNotice})) {
    ui::ButtonResult b = ui::button(ui::Box::at(cl.x, cl.y, kButtonWidth, kButtonHeight), p);
    if (b.clicked) return close();
    if (b.state != ui::kNormal) close_hover = 1;
  }
}

void DialogHost::click_entries(int x, int y, int left_pad, int right_pad, int top_pad,
                               int bottom_pad) {
  // Tested from the last entry back, so where padded boxes overlap the later entry wins.
  for (int i = entry_count - 1; i >= 0; --i) {
    const Point& e = entry_pos[i];
    if (ui::Box{e.x - left_pad, e.y - top_pad, e.x + right_pad, e.y + bottom_pad}.contains(x, y)) {
      active = i;
      return;
    }
  }
}

void DialogHost::drag(int x, int y, int, int) {
  if (number != kDialogNewCase) return;
  ui::TextEntry& e = entries[0];
  const Point& at = entry_pos[0];
  // Only in the new-case dialog: a drag starting over the name's 105x15 area, with nothing
  // selected, begins a selection.
  if (e.select == ui::kSelectNone && ui::Box{at.x, at.y, at.x + 105, at.y + 15}.contains(x, y))
    e.select = ui::kSelectDragging;
}

void DialogHost::release(int x, int y) {
  switch (number) {
    case kDialogOptions:
    case kDialogAbout:
      // A release right of the panel closes the options or about panel. Inside it, only options
      // has switches to flip.
      if (x > kPanelWidth) return close();
      if (number == kDialogOptions) flip_switch(x, y);
      break;
    case kDialogNewCase: {
      ui::TextEntry& e = entries[0];
      // A finished drag selects the whole name. The next release clears the selection again.
      if (e.select == ui::kSelectDragging)
        e.select = ui::kSelectAll;
      else if (e.select == ui::kSelectAll)
        e.select = ui::kSelectNone;
      break;
    }
    default: break;
  }
}

void DialogHost::commit() {
  switch (number) {
    case kDialogNewBoard: return commit_new_board();
    case kDialogNewCase: return commit_new_case();
    case kDialogSetPassword: return commit_set_password();
    case kDialogResetPassword: return commit_reset_password();
    case kDialogUnlock: return commit_unlock();
    case kDialogSkin: return commit_skin();
    case kDialogFeedback: return commit_feedback();
    case kDialogWindowSize: return commit_window_size();
    case kDialogExport: return commit_export();
    default: return close();  // options, about, notice, statistics
  }
}

// ---- Drawing ----

void DialogHost::open_dialog() {
  // Each dialog's own opening steps run after the entries are reset and before the backdrop is
  // taken.
  switch (number) {
    case kDialogOptions: return open_options();
    case kDialogWindowSize: return open_window_size();
    case kDialogNotice: return open_notice();
    case kDialogStatistics: return format_statistics();
    case kDialogExport: return open_export();
    default: return;
  }
}

void DialogHost::update_dialog(const ui::Pointer& p) {
  switch (number) {
    case kDialogNewBoard:
    case kDialogNewCase:
    case kDialogSkin: return update_boards(p);
    case kDialogSetPassword:
    case kDialogResetPassword:
    case kDialogUnlock: return update_lock(p);
    case kDialogWindowSize: return update_window_size(p);
    case kDialogFeedback: return update_feedback(p);
    // Statistics are formatted again every frame, so their texts follow the data while the dialog
    // is open.
    case kDialogStatistics: return format_statistics();
    case kDialogExport: return update_export(p);
    default: return;
  }
}

void DialogHost::draw() {
  if (number == -1) return;
  draw_dialog();
}

void DialogHost::draw_dialog() {
  switch (number) {
    case kDialogNewBoard:
    case kDialogNewCase:
    case kDialogSkin: return draw_boards();
    case kDialogSetPassword:
    case kDialogResetPassword:
    case kDialogUnlock: return draw_lock();
    case kDialogOptions: return draw_options();
    case kDialogAbout: return draw_slide_panel(about_panel_, false);
    case kDialogFeedback: return draw_feedback();
    case kDialogNotice: return draw_notice();
    case kDialogWindowSize: return draw_window_size();
    case kDialogStatistics: return draw_statistics();
    case kDialogExport: return draw_export();
    default: return;
  }
}

void DialogHost::draw_common() {
  // The frozen backdrop is drawn only when one exists and this dialog uses one.
  if (backdrop_ && has_backdrop()) draw::putimage(0, 0, backdrop_);
  int pic = -1;
  switch (number) {
    case kDialogNewBoard: pic = kBackFrame; break;
    case kDialogNewCase: pic = kBackPost; break;
    case kDialogSetPassword: pic = kPwdSet; break;
    case kDialogResetPassword: pic = kPwdReset; break;
    case kDialogUnlock: pic = kUnlockBox; break;
    case kDialogSkin: pic = kReskin; break;
    case kDialogFeedback: pic = kTome; break;
    case kDialogWindowSize: pic = kResize; break;
    case kDialogStatistics: pic = kAccount; break;
    default: break;
  }
  // Each numbered dialog's picture is drawn at the box corner. The export dialog has none and
  // fills its own box instead.
  if (pic >= 0) draw::putimage(box.left, box.top, pictures[pic]);
  if (number == kDialogExport) draw_export_box();
  const Point ok = points[kPointOk], cl = points[kPointClose];
  // OK is skipped for unlock, statistics and feedback. Close is drawn for every dialog except
  // unlock.
  if (!one_of(number, {kDialogUnlock, kDialogStatistics, kDialogFeedback}))
    draw::putimage_transparent(nullptr, pictures[ok_hover ? kYes1 : kYes0], ok.x, ok.y, 0);
  if (number != kDialogUnlock)
    draw::putimage_transparent(nullptr, pictures[close_hover ? kNo1 : kNo0], cl.x, cl.y, 0);
}

void DialogHost::draw_entry(int i, const char* text, draw::color_t colour) {
  draw::choosefont(kEntryFontHeight, 0, "宋体");
  draw::linecolor(colour);
  draw::drawtext(entry_pos[i].x, entry_pos[i].y, text);
}

void DialogHost::draw_caret() {
  // Two pixels wide at kCaretWidth per byte, and drawn only while the blink phase is 1.
  if (entry_count == 0 || shell::caret_blink_phase() != 1) return;
  const Point& at = entry_pos[active];
  int x = at.x + kCaretWidth * entries[active].caret();
  draw::linecolor(kEntryColour);
  draw::drawline(x, at.y, x, at.y + kCaretHeight);
  draw::drawline(x + 1, at.y, x + 1, at.y + kCaretHeight);
}

void DialogHost::draw_message(int x, int y, int height, draw::color_t colour) {
  // Nothing is drawn for kMessageNone. Otherwise the text comes from dialog_message_text in the
  // given size and colour.
  if (message == kMessageNone) return;
  draw::choosefont(height, 0, "微软雅黑");
  draw::linecolor(colour);
  draw::drawtext(x, y, dialog_message_text(message));
}

}  // namespace wf::dialogs
