// The sign-in screen: a 386 x 482 borderless window before the desk opens, with the sign-in
// panel (e-mail, password, the stored-account list, the two check boxes, sign-in, register
// and standalone buttons) and the registration panel (e-mail, shown code, code, password
// twice). Every field is a ui::TextEntry and every button ui::button (ui/ui.h). The sign-in
// runs on a thread of its own (flow.h) while the screen keeps drawing its message line.
#pragma once
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "draw/graphics.h"
#include "signin/flow.h"
#include "ui/ui.h"

namespace wf::signin {

inline constexpr int kScreenWidth = 386;
inline constexpr int kScreenHeight = 482;
inline constexpr int kFieldMaximum = 30;  // 29 bytes of text
inline constexpr int kCodeMaximum = 7;    // 6 digits
inline constexpr int kStars = 60;

inline constexpr int kModeSignIn = 0;
inline constexpr int kModeRegister = 1;
inline constexpr int kModeDone = -1;

// Fields of both panels, in Tab order per panel.
enum Field { kEmail, kPassword, kRegEmail, kRegCode, kRegPassword, kRegAgain, kFieldCount };

class SignInScreen {
 public:
  SignInScreen();
  ~SignInScreen();
  SignInScreen(const SignInScreen&) = delete;
  SignInScreen& operator=(const SignInScreen&) = delete;

  // One frame: keys, mouse, draw into the page. Returns the mode.
  int frame();
  // Runs frames at 60 per second until an account is open (mode -1) or the window closes
  // (returns false then).
  bool run();

  void key(int code);
  void mouse(const draw::MOUSEREC& m);
  void draw();

  // The sign-in thread (argument 0 with the fields, -1 the local account); one at a time.
  void start_sign_in(int argument);
  void press_register();
  void wait_sign_in();
  bool busy() const { return busy_.load(); }

  // Selects an account of the list: label into the e-mail field, remembered password or an
  // emptied password field, the offline box from its flag.
  void select_account(int index);
  void delete_account_row(int row);

  int mode() const { return mode_.load(); }
  int focus = kEmail;
  ui::TextEntry fields[kFieldCount];
  int selected = -1;
  bool list_open = false;
  bool remember_box = false;
  bool offline_box = false;
  int shown_code = 0;
  MessageLine sign_message;
  MessageLine reg_message;
  long frame_counter = 0;
  bool closed = false;  // the close button was pressed

 private:
  struct Star {
    int x, y, period;
  };
  draw::PIMAGE image(const char* name);
  void new_code();
  void set_mode(int m);
  void toggle_remember();
  void toggle_offline();
  void draw_field(Field f, int x, int y, int w, const char* normal, const char* focused,
                  const char* placeholder, bool secret, uint32_t colour);
  void draw_button(int x, int y, int w, int h, const char* base, int first, int states,
                   bool enabled);
  void draw_list();
  void drag_window(const draw::MOUSEREC& m);
  bool on_control(int x, int y) const;

  std::atomic<int> mode_{kModeSignIn};
  std::atomic<bool> busy_{false};
  static constexpr int kNoSelectionChange = -2;
  std::atomic<int> thread_selection_{kNoSelectionChange};  // the sign-in thread's selection
  std::thread worker_;
  std::map<std::string, draw::PIMAGE> images_;
  Star stars_[kStars] = {};
  ui::Pointer pointer_;
  bool dragging_ = false;
  int drag_x_ = 0, drag_y_ = 0, drag_moves_ = 0;
};

// Start-up's step: fills the client-info block, creates the window, runs the screen until an
// account is open. false when the window was closed (the process then ends with code 0).
bool run_signin_screen();

}  // namespace wf::signin
