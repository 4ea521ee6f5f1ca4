// Screenshots of the bars and menus, drawn by the real desk on the headless backend from a
// program folder that desk_seed_board filled: the tools bar in both modes with a tooltip,
// the open top menu, the context menu over a post and over a map, and the rename box with
// Chinese text. Each is the desk's canvas after a few frames, written as PNG.
// Usage: desk_bar_shots <program folder> <output folder>
#include <cstdio>
#include <string>

#include "cases/case_widget.h"
#include "desk/desk.h"
#include "draw/graphics.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/settings.h"

namespace {

using namespace wf;
using namespace wf::desk;

constexpr int kWidth = 1600, kHeight = 900;

void frames(Desk& d, int n) {
  for (int i = 0; i < n; ++i) {
    d.update();
    d.mouse();
    while (draw::keypending()) d.key(draw::nextkey());
    d.clear_canvas();
    d.draw();
  }
}

void move(Desk& d, int x, int y) {
  draw::inject_mouse(draw::MOUSE_MOVE, x, y);
  frames(d, 3);
}

void right_click(Desk& d, int x, int y) {
  draw::inject_mouse(draw::MOUSE_MOVE, x, y);
  draw::inject_mouse(draw::MOUSE_DOWN, x, y, draw::MOUSE_RIGHT);
  draw::inject_mouse(draw::MOUSE_UP, x, y, draw::MOUSE_RIGHT);
  frames(d, 3);
}

void left_click(Desk& d, int x, int y) {
  draw::inject_mouse(draw::MOUSE_MOVE, x, y);
  draw::inject_mouse(draw::MOUSE_DOWN, x, y, draw::MOUSE_LEFT);
  draw::inject_mouse(draw::MOUSE_UP, x, y, draw::MOUSE_LEFT);
  frames(d, 3);
}

void save(Desk&, const std::string& out, const char* name) {
  std::string path = out + "/" + name + ".png";
  draw::drawtarget(nullptr);  // the page: the last frame drawn
  if (draw::writeimagepng(nullptr, path.c_str()) == 0)
    std::printf("screenshots: %s\n", path.c_str());
  else
    std::fprintf(stderr, "could not write %s\n", path.c_str());
}

// The first widget of a kind on the shown whiteboard, or nullptr.
cases::CaseWidget* first_of_kind(int kind) {
  BOARD_STATE& b = current_board();
  for (int i = 0; i < b.order_count; ++i)
    if (cases::CaseWidget* w = b.widgets[b.order[i]])
      if (w->kind() == kind) return w;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: desk_bar_shots <program folder> <output folder>\n");
    return 2;
  }
  std::string out = argv[2];
  platform::use_virtual_clock(true);
  platform::set_program_folder(argv[1]);
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(kWidth, kHeight);
  store::load_settings(-1, "");
  if (store::load_store(false) < 0) return 1;
  shell::set_progress(100.0f);
  {
    Desk d(kWidth, kHeight);
    frames(d, 3);

    // Lite mode (what the settings choose): tooltip of the sync button.
    ToolsBar& tools = d.tools_bar;
    move(d, tools.button_x(kToolsSync) + 15, tools.button_y() + 15);
    save(d, out, "tools_lite_tooltip");

    // Normal mode: tooltip of the new-case button.
    g_desk_options.lite = 0;
    d.resize(kWidth, kHeight);
    frames(d, 2);
    move(d, tools.button_x(kToolsNew) + 24, tools.button_y() + 24);
    save(d, out, "tools_normal_tooltip");

    // The open top menu, one entry hovered.
    Rect logo = d.top_menu.logo_rect();
    left_click(d, (logo.left + logo.right) / 2, (logo.top + logo.bottom) / 2);
    Rect menu = d.top_menu.menu_rect();
    move(d, menu.left + 60, menu.top + TopMenu::kEntryHeight + 20);
    save(d, out, "top_menu_open");
    left_click(d, 900, 600);  // closes it

    // The context menu over a post and over a map.
    if (cases::CaseWidget* post = first_of_kind(store::kCasePost)) {
      right_click(d, post->x() + 60, post->y() + 80);
      move(d, d.context_menu.x + 60, d.context_menu.row_top(4) + 12);
      save(d, out, "context_menu_post");
      d.key(27);
      frames(d, 2);
    }
    if (cases::CaseWidget* map = first_of_kind(store::kCaseMap)) {
      right_click(d, map->x() + 40, map->y() + 40);
      move(d, d.context_menu.x + 60, d.context_menu.row_top(1) + 12);
      save(d, out, "context_menu_map");
      d.key(27);
      frames(d, 2);
    }

    // The rename box over a post's title, with Chinese text and the caret showing.
    if (cases::CaseWidget* post = first_of_kind(store::kCasePost)) {
      d.rename_box.open_for_case(post->slot());
      d.key(1);  // select all, then type over it
      for (int code :
           {0x767D, 0x677F, 0x4E0A, 0x7684, 0x60F3, 0x6CD5, int(' '), int('v'), int('2')})
        d.key(code);
      shell::g_shell.blink_phase = 1;
      frames(d, 2);
      save(d, out, "rename_box_chinese");
      d.key(27);
    }
  }
  draw::closegraph();
  return 0;
}
