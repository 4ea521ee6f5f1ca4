// The export dialog (14), opened from the top menu: a plain box of the desk's colours with
// three buttons that choose what is written (the shown whiteboard as a picture at 1x or 2x,
// or every note as Markdown) and one folder entry. OK or Enter writes the export there
// (export/board_png.h, export/markdown.h) and the notice line says where it went or why it
// failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "desk/board.h"
#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "export/board_png.h"
#include "export/markdown.h"
#include "platform/gbk.h"
#include "state/globals.h"
#include "store/datastore.h"

namespace wf::dialogs {

namespace {

// The box, title and kind-button colours are ui's panel colours. The field, message and kind-label
// colours are fixed here.
constexpr draw::color_t kBoxFill = ui::kPanelFill;
constexpr draw::color_t kBoxEdge = ui::kPanelAccent;
constexpr draw::color_t kTitleText = ui::kPanelText;
constexpr draw::color_t kFieldFill = 0xF4F2F6;
constexpr draw::color_t kMessageText = 0xFCFC54;
constexpr draw::color_t kKindFill = ui::kPanelEntry, kKindHover = ui::kPanelHover,
                        kKindChosen = ui::kPanelAccent;
constexpr draw::color_t kKindText = 0xB9B5C2;
// The folder field is placed around the entry's text origin. It starts kFieldPad pixels above
// entry_pos[0].y and is kFieldHeight tall. update_export and draw_export build the same box from
// these values, so changing them moves both the click area and the drawn field.
constexpr int kFieldPad = 6, kFieldHeight = 26;
// The kind buttons sit in one row, kKindTop below the box top, at a pitch of kKindWidth + kKindGap
// = 160 pixels. export_kind_box(2) runs from box.left + 344 to box.left + 494, inside the 520-wide
// box that layout gives this dialog.
constexpr int kKindTop = 44, kKindWidth = 150, kKindHeight = 30, kKindGap = 10;
// How long the export's result or failure stays on the desk's notice line, in milliseconds.
constexpr int kNoticeMs = 8000;

// Indexed by ExportKind, so the order must stay picture 1x, picture 2x, Markdown.
constexpr const char* kKindLabels[kExportKinds] = {"当前白板 · 图片 1×", "当前白板 · 图片 2×",
                                                   "全部笔记 · Markdown"};
constexpr char kTitle[] = "导出";
constexpr char kFolderLabel[] = "到文件夹（不存在时新建）：";
constexpr char kDefaultFolderName[] = "Wrenfield导出";

// Both values last only for the run of the program. run_export sets them as soon as the folder
// exists, before anything is written, so a failed write still changes the folder offered next and
// last_export_kind().
std::string g_last_folder;     // GBK, the folder of the last export
int g_last_kind = kExportPng;  // what the last export wrote

// The bytes of the entry that fit the field, ending at the caret or later: its first shown
// byte (a character start).
int first_shown(const ui::TextEntry& e, int fits) {
  // Steps over whole characters from the front until at most fits bytes lie between start and the
  // caret. A byte with its high bit set counts as the first of a two-byte character. In plain
  // ASCII with fits 20 and the caret at 26, start ends at 6.
  int start = 0;
  while (e.caret() - start > fits)
    start += (static_cast<unsigned char>(e.text()[start]) & 0x80) ? 2 : 1;
  // A two-byte step can carry start past the last byte; the min keeps it within the text.
  return std::min(start, e.length());
}

// Only spaces at the two ends are dropped; tabs and inner spaces stay. Text of spaces alone
// becomes empty, which commit_export answers with kMessageNoFolder.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') ++lead;
  return s.substr(lead);
}

}  // namespace

int last_export_kind() { return g_last_kind; }

// The folder used last wins. Otherwise the default name goes under HOME, converted from UTF-8 to
// GBK, or under "." when HOME is unset or empty.
std::string export_folder() {
  if (!g_last_folder.empty()) return g_last_folder;
  const char* home = std::getenv("HOME");
  std::string folder = platform::utf8_to_gbk(home && *home ? home : ".");
  return folder + "/" + kDefaultFolderName;
}

// The folder arrives in GBK for the notice texts and is turned into UTF-8 for the file system
// calls. snprintf cuts a notice that is longer than kNoticeTextSize.
int run_export(int kind, const std::string& folder_gbk) {
  char line[desk::kNoticeTextSize];
  const std::string folder = platform::gbk_to_utf8(folder_gbk);
  std::error_code ec;
  // create_directories reports failure through ec instead of throwing. Success is judged
  // afterwards by is_directory, so a folder that already exists passes and a path naming a plain
  // file fails.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    std::snprintf(line, sizeof line, "导出失败：无法创建文件夹 %s", folder_gbk.c_str());
    desk::set_notice_for(line, kNoticeMs);
    return -1;
  }
  g_last_folder = folder_gbk;
  g_last_kind = kind;
  desk::autosave_cases();  // what the screen shows is what is exported
  if (kind == kExportMarkdown) {
    exporter::MarkdownReport report;
    int rc = 0;
    {
      // The Markdown writer reads the store while holding desk_data_lock, and the lock is released
      // before the notice is set.
      std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
      rc = exporter::export_markdown(folder, &report);
    }
    if (rc != exporter::kMarkdownOk)
      std::snprintf(line, sizeof line, "导出失败：无法写入 %s", folder_gbk.c_str());
    else
      std::snprintf(line, sizeof line, "已导出 %d 个白板、%d 个 case 到 %s", report.boards,
                    report.cases, folder_gbk.c_str());
    desk::set_notice_for(line, kNoticeMs);
    return rc == exporter::kMarkdownOk ? 0 : -1;
  }
  // The picture is of the shown whiteboard: the current Dir and frame. The frame record's name is
  // a fixed-size GBK field, cut to its used length and turned into UTF-8. With no record, name is
  // passed on empty.
  const int dir = desk::current_dir(), frame = desk::current_frame();
  std::string name;
  if (const store::FrameRecord* fr = store::frame_record(dir, frame))
    name = platform::gbk_to_utf8(
        std::string_view(fr->name, store::field_length(fr->name, sizeof fr->name)));
  const int scale = kind == kExportPng2x ? 2 : 1;
  // A 2x export gets "@2x" before ".png", so the 1x and 2x pictures of one whiteboard are separate
  // files in the same folder.
  const std::string file_name = exporter::safe_file_name(name) + (scale == 2 ? "@2x.png" : ".png");
  const std::string file = folder + "/" + file_name;
  int width = 0, height = 0, rc = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    // write_board_png fills width and height; the too-large message prints them, so there they
    // give the size that did not fit.
    rc = exporter::write_board_png(dir, frame, scale, file, &width, &height);
  }
  // The UTF-8 path is turned back into GBK for the notice line, as the folder was given.
  const std::string shown = platform::utf8_to_gbk(file);
  if (rc == exporter::kBoardPngOk)
    std::snprintf(line, sizeof line, "已导出 %d×%d 的图片到 %s", width, height, shown.c_str());
  else if (rc == exporter::kBoardPngTooLarge)
    std::snprintf(line, sizeof line, "导出失败：白板太大 (%d×%d)，图片放不下", width, height);
  else
    std::snprintf(line, sizeof line, "导出失败：无法写入 %s", shown.c_str());
  desk::set_notice_for(line, kNoticeMs);
  return rc == exporter::kBoardPngOk ? 0 : -1;
}

// Button i starts at box.left + 24 + 160 * i. Both the hit test in update_export and the drawing
// in draw_export use this box, so they always agree.
ui::Box DialogHost::export_kind_box(int i) const {
  return ui::Box::at(box.left + 24 + i * (kKindWidth + kKindGap), box.top + kKindTop, kKindWidth,
                     kKindHeight);
}

void DialogHost::open_export() {
  // An argument outside the three kinds falls back to the 1x picture, so argument can always index
  // kKindLabels.
  if (argument < kExportPng || argument >= kExportKinds) argument = kExportPng;
  export_hover = -1;
  // Refilled on each opening with export_folder(): the last folder used or the default.
  entries[0].set_text(export_folder());
  entries[0].select = ui::kSelectAll;  // typing replaces the offered folder
}

void DialogHost::update_export(const ui::Pointer& p) {
  // Cleared each frame and set again by any kind button the pointer is over. A click makes that
  // kind the argument, which commit_export later hands to run_export.
  export_hover = -1;
  for (int i = 0; i < kExportKinds; ++i) {
    const ui::ButtonResult b = ui::button(export_kind_box(i), p);
    if (b.clicked) argument = i;
    if (b.state != ui::kNormal) export_hover = i;
  }
  const Point& at = entry_pos[0];
  // The same field box that draw_export fills.
  const ui::Box field{box.left + 14, at.y - kFieldPad, box.right - 14,
                      at.y - kFieldPad + kFieldHeight};
  // A release inside the field moves the caret to the clicked byte. The click's x offset, plus
  // start * a_width for the bytes scrolled out of view, becomes a position in the whole text.
  // Dropping select-all first makes the next key edit at the caret instead of replacing
  // everything.
  if (p.released && field.contains(p.x, p.y)) {
    ui::TextEntry& e = entries[0];
    // Bytes of a_width pixels that fit between the pads. The 492-wide field with a_width 7 fits
    // (492 - 12) / 7 = 68. max(1, …) keeps the divisor above zero.
    const int fits = (field.right - field.left - 2 * kFieldPad) / std::max(1, a_width);
    const int start = first_shown(e, fits);
    e.select = ui::kSelectNone;
    e.place_caret(p.x - at.x + start * a_width, a_width);
  }
}

void DialogHost::draw_export_box() {
  // The edge is filled one pixel larger on every side and the fill drawn over it, which leaves a
  // one-pixel border.
  draw::fillcolor(kBoxEdge);
  draw::fillrect(box.left - 1, box.top - 1, box.right + 1, box.bottom + 1);
  draw::fillcolor(kBoxFill);
  draw::fillrect(box.left, box.top, box.right, box.bottom);
}

void DialogHost::draw_export() {
  // draw_common lays down the backdrop, this box and the OK and close pictures, so everything
  // below draws over them.
  draw_common();
  draw::choosefont(-14, 0, "微软雅黑");
  draw::linecolor(kTitleText);
  draw::drawtext(box.left + 24, box.top + 14, kTitle);
  for (int i = 0; i < kExportKinds; ++i) {
    const ui::Box b = export_kind_box(i);
    const bool chosen = i == argument;
    // The chosen kind takes the accent fill and title text colour; any other kind under the
    // pointer takes the hover fill.
    draw::fillcolor(chosen ? kKindChosen : (i == export_hover ? kKindHover : kKindFill));
    draw::fillrect(b.left, b.top, b.right, b.bottom);
    draw::linecolor(chosen ? kTitleText : kKindText);
    const int tw = draw::textwidthof(kKindLabels[i]);
    // Centred in the button: a label tw pixels wide starts (150 - tw) / 2 pixels from its left.
    draw::drawtext(b.left + (kKindWidth - tw) / 2, b.top + 7, kKindLabels[i]);
  }
  draw::linecolor(kTitleText);
  draw::drawtext(box.left + 24, box.top + 88, kFolderLabel);
  const Point& at = entry_pos[0];
  const ui::Box field{box.left + 14, at.y - kFieldPad, box.right - 14,
                      at.y - kFieldPad + kFieldHeight};
  draw::fillcolor(kFieldFill);
  draw::fillrect(field.left, field.top, field.right, field.bottom);
  ui::TextEntry& e = entries[0];
  const int fits = (field.right - field.left - 2 * kFieldPad) / std::max(1, a_width);
  // Only what fits is drawn: from the first shown byte, cut at a character boundary to at most
  // fits bytes. This keeps the caret in view as long text scrolls.
  const int start = first_shown(e, fits);
  std::string shown(e.text() + start, size_t(e.length() - start));
  shown.resize(size_t(ui::cut_at_char(shown, fits)));
  // Select-all shows as a highlight under the drawn text. It is measured in the same 14-high font
  // that draw_entry then draws with, so the highlight matches the text's width.
  if (e.select == ui::kSelectAll && !shown.empty()) {
    draw::choosefont(14, 0, "宋体");
    draw::fillcolor(0x9CC9F5);
    draw::fillrect(at.x, at.y, at.x + draw::textwidthof(shown.c_str()), at.y + 15);
  }
  draw_entry(0, shown.c_str(), 0x000000);
  // Unlike draw_caret, this caret steps by a_width and is offset by start, so it lines up with the
  // scrolled text.
  if (shell::caret_blink_phase() == 1) {
    const int x = at.x + a_width * (e.caret() - start);
    draw::linecolor(0x000000);
    draw::drawline(x, at.y, x, at.y + 15);
  }
  draw_message(box.left + 24, box.bottom - 30, -13, kMessageText);
}

void DialogHost::commit_export() {
  // The typed text is trimmed before use. If nothing is left, the dialog stays open and shows the
  // no-folder message.
  const std::string folder = trimmed(std::string(entries[0].text(), size_t(entries[0].length())));
  if (folder.empty()) {
    message = kMessageNoFolder;
    return;
  }
  // The kind is copied, then close() marks no dialog open and drops the backdrop before the export
  // runs, so run_export's notice shows over the plain desk.
  const int kind = argument;
  close();
  run_export(kind, folder);
}

}  // namespace wf::dialogs
