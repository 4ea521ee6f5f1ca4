// The window side on the headless backend: initgraph's first and later calls, the mouse and
// key queues with their filtering rules, keydown, close handling, frame pacing on the
// virtual clock, the window facts, and the random numbers.
#include <thread>

#include "draw/keys.h"
#include "draw_fixture.h"

namespace wf::draw::testing {
namespace {

using InputTest = Headless;

std::vector<MOUSEREC> drain_mouse() {
  std::vector<MOUSEREC> out;
  while (mousepending()) out.push_back(nextmouse());
  return out;
}

TEST_F(InputTest, InitgraphFirstAndLaterCalls) {
  int x, y;
  lastmousepos(&x, &y);
  EXPECT_EQ(x, 32);
  EXPECT_EQ(y, 24);
  EXPECT_TRUE(windowopen());
  backcolor(0x0000FF);
  linecolor(0x123456);
  fillcolor(0xFFFFFF);
  fillrect(0, 0, 10, 10);
  inject_mouse(MOUSE_MOVE, 5, 5);
  inject_keydown(40);
  initgraph(30, 20);
  EXPECT_EQ(imagewidth(), 30);
  EXPECT_EQ(imageheight(), 20);
  EXPECT_EQ(pixels_of(nullptr), std::vector<uint32_t>(600, 0x0000FF));  // refilled
  EXPECT_EQ(getlinecolor(), 0x123456u);                                 // state kept
  EXPECT_FALSE(mousepending());
  EXPECT_FALSE(keypending());
  fillrect(0, 0, 100, 100);  // the clip follows the new size
  EXPECT_EQ(imagebuffer()[599], 0xFFFFFFu);
}

TEST_F(InputTest, MouseRecords) {
  inject_mouse(MOUSE_DOWN, 10, 11, MOUSE_LEFT | MOUSE_SHIFT);
  inject_mouse(MOUSE_MOVE, 12, 13, MOUSE_LEFT | MOUSE_CTRL);  // moves carry no buttons
  inject_mouse(MOUSE_UP, 12, 13, MOUSE_LEFT);
  inject_mouse(MOUSE_MOVE, 12, 13);  // same place as the button-up: dropped
  inject_mouse(MOUSE_WHEEL, 1, 2, 0, -240);
  inject_mouse(MOUSE_DOWN, -3, 70000, MOUSE_RIGHT);  // 16-bit coordinates, sign-extended
  auto m = drain_mouse();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].kind, MOUSE_DOWN);
  EXPECT_EQ(m[0].flags, MOUSE_LEFT | MOUSE_SHIFT);
  EXPECT_EQ(m[1].kind, MOUSE_MOVE);
  EXPECT_EQ(m[1].flags, MOUSE_CTRL);
  EXPECT_EQ(m[2].kind, MOUSE_UP);
  EXPECT_EQ(m[2].flags, MOUSE_LEFT);
  EXPECT_EQ(m[3].kind, MOUSE_WHEEL);
  EXPECT_EQ(m[3].wheel, -240);
  EXPECT_EQ(m[4].x, -3);
  EXPECT_EQ(m[4].y, 70000 - 65536);
  int x, y;
  lastmousepos(&x, &y);  // from moves and wheels only
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
}

TEST_F(InputTest, ABurstOfPointerEventsKeepsEveryPressAndRelease) {
  // Far more than a thousand events while the program reads none: every press, release and
  // wheel turn stays, in order; only runs of moves beyond the backlog are merged, and the
  // latest position of such a run is the one kept.
  for (int i = 0; i < 3000; ++i) {
    inject_mouse(MOUSE_MOVE, i % 500, 1);
    if (i % 7 == 0) {
      inject_mouse(MOUSE_DOWN, i % 500, 2, MOUSE_LEFT);
      inject_mouse(MOUSE_UP, i % 500, 3, MOUSE_LEFT);
    }
    if (i % 11 == 0) inject_mouse(MOUSE_WHEEL, i % 500, 4, 0, 120);
  }
  inject_mouse(MOUSE_MOVE, 499, 7);
  auto m = drain_mouse();
  int downs = 0, ups = 0, wheels = 0, expected_x = 0;
  for (size_t k = 0; k < m.size(); ++k) {
    if (m[k].kind == MOUSE_DOWN) {
      EXPECT_EQ(m[k].x, expected_x) << k;  // presses arrive in order
      ++downs;
      expected_x = (downs * 7) % 500;
      ASSERT_LT(k + 1, m.size());
      EXPECT_EQ(m[k + 1].kind, MOUSE_UP);  // each release right after its press
    }
    ups += m[k].kind == MOUSE_UP;
    wheels += m[k].kind == MOUSE_WHEEL;
  }
  EXPECT_EQ(downs, 429);
  EXPECT_EQ(ups, 429);
  EXPECT_EQ(wheels, 273);
  EXPECT_LT(m.size(), 3000u + 429 * 2 + 273);  // moves beyond the backlog were merged
  EXPECT_EQ(m.back().kind, MOUSE_MOVE);
  EXPECT_EQ(m.back().y, 7);
}

TEST_F(InputTest, EveryKeyOfALongBurstArrivesInOrderHoweverLongItWaits) {
  // 5000 characters with special keys among them, read only seconds later.
  std::vector<int> want;
  for (int i = 0; i < 5000; ++i) {
    char16_t c = static_cast<char16_t>(i % 3 == 0 ? 0x4E00 + i : 'a' + i % 26);
    inject_char(c);
    want.push_back(c);
    if (i % 100 == 0) {
      inject_keydown(37);  // Left: reported
      inject_keyup(37);
      inject_keydown(65);  // A: its character is what counts
      inject_keyup(65);
      want.push_back(37 + KEY_SPECIAL);
    }
  }
  platform::advance_clock_ms(5000);
  std::vector<int> got;
  while (keypending() && got.size() < want.size() + 1) got.push_back(nextkey());
  EXPECT_EQ(got, want);
}

TEST_F(InputTest, KeyQueueReportsCharactersAndSpecialKeysOnly) {
  struct Case {
    int vk;
    int want;  // 0: skipped
  } cases[] = {{37, 37 + KEY_SPECIAL},
               {46, 46 + KEY_SPECIAL},
               {112, 112 + KEY_SPECIAL},
               {127, 127 + KEY_SPECIAL},
               {128, 128},
               {185, 185},
               {223, 223},
               {255, 255},
               {13, 0},
               {32, 0},
               {65, 0},
               {111, 0},
               {186, 0},
               {222, 0}};
  for (const Case& c : cases) {
    inject_keydown(c.vk);
    inject_keyup(c.vk);
    if (c.want == 0) {
      EXPECT_FALSE(keypending()) << c.vk;
    } else {
      ASSERT_TRUE(keypending()) << c.vk;
      EXPECT_EQ(nextkey(), c.want) << c.vk;
      EXPECT_FALSE(keypending());
    }
  }
  inject_text("中a");
  ASSERT_TRUE(keypending());
  EXPECT_EQ(nextkey(), 0x4E2D);
  EXPECT_EQ(nextkey(), 'a');
}

// A key pressed with Ctrl or Alt is an accelerator: the character the window sends with it
// is not text, only control characters (Ctrl+letter, Enter, Tab) are reported; a digit
// pressed with Ctrl is reported by its press alone, so the shortest tap counts.
TEST_F(InputTest, CtrlAndAltKeysNeverTypeAndCtrlDigitsAreReportedByTheirPress) {
  struct Case {
    int modifier;   // 0: none
    int vk;         // pressed and released, 0: none
    char16_t unit;  // the character sent with it, 0: none
    std::vector<int> want;
  } cases[] = {
      {0, '1', u'1', {'1'}},
      {0, 0, u'-', {'-'}},
      {kKeyCtrl, 189, u'-', {}},
      {kKeyCtrl, 187, u'=', {}},
      {kKeyCtrl, 'Q', u'q', {}},
      {kKeyCtrl, 0, u'\x4E2D', {}},
      {kKeyCtrl, 'A', u'\x01', {kKeyCtrlA}},
      {kKeyCtrl, 0, u'\r', {kKeyEnter}},
      {kKeyCtrl, '1', u'1', {kKeyCtrlDigit + 1}},
      {kKeyCtrl, '0', 0, {kKeyCtrlDigit}},
      {kKeyCtrl, '9', 0, {kKeyCtrlDigit + 9}},
      {kKeyAlt, 'Q', u'q', {}},
      {kKeyAlt, '1', u'1', {}},
      {kKeyAlt, 0, u' ', {}},
      {kKeyAltGr, 'Q', u'@', {'@'}},          // AltGr types: @ on a German layout
      {kKeyAltGr, 'E', u'\x20AC', {0x20AC}},  // and the euro sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.modifier << " + " << c.vk << " / " << int(c.unit));
    if (c.modifier) inject_keydown(c.modifier);
    if (c.vk) inject_keydown(c.vk);
    if (c.unit) inject_char(c.unit);
    if (c.vk) inject_keyup(c.vk);
    if (c.modifier) inject_keyup(c.modifier);
    std::vector<int> got;
    while (keypending()) got.push_back(nextkey());
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(InputTest, PressesAndReleasesKeepTheirOrderWithKeys) {
  struct Case {
    const char* what;
    std::vector<int> sent;  // 'k' a key, 'd' a press, 'u' a release, 'm' a move, 'w' a wheel
    bool mouse_waits, key_waits;
  } table[] = {
      {"a key, then a click", {'k', 'd', 'u'}, true, false},
      {"a click, then a key", {'d', 'u', 'k'}, false, true},
      {"moves, a key, moves, a press", {'m', 'k', 'm', 'd'}, false, false},
      {"a key, then moves", {'k', 'm', 'm'}, false, false},
      {"a wheel turn, then a key", {'w', 'k'}, false, false},
      {"keys only", {'k', 'k'}, false, false},
      {"clicks only", {'d', 'u'}, false, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    int x = 1;
    for (int e : c.sent) {
      if (e == 'k') inject_char(u'x');
      if (e == 'd') inject_mouse(MOUSE_DOWN, x, 5, MOUSE_LEFT);
      if (e == 'u') inject_mouse(MOUSE_UP, x, 5, MOUSE_LEFT);
      if (e == 'm') inject_mouse(MOUSE_MOVE, ++x, 9);
      if (e == 'w') inject_mouse(MOUSE_WHEEL, x, 9, 0, 120);
    }
    EXPECT_EQ(mousewaitsforkey(), c.mouse_waits);
    EXPECT_EQ(keywaitsformouse(), c.key_waits);
    // The one that does not wait is taken first; then the other no longer waits.
    if (c.mouse_waits) nextkey();
    if (c.key_waits)
      while (mousepending() && keywaitsformouse()) nextmouse();
    EXPECT_FALSE(mousewaitsforkey());
    EXPECT_FALSE(keywaitsformouse());
    drain_mouse();
    while (keypending()) nextkey();
  }
}

TEST_F(InputTest, EachKeyKeepsTheCtrlStateItWasSentWith) {
  inject_keydown(17);
  inject_keydown(36);  // Ctrl+Home
  inject_keyup(36);
  inject_keyup(17);
  inject_keydown(35);  // End, Ctrl released
  ASSERT_EQ(nextkey(), 36 + KEY_SPECIAL);
  EXPECT_TRUE(keyctrl());  // read after the release, still as it was sent
  ASSERT_EQ(nextkey(), 35 + KEY_SPECIAL);
  EXPECT_FALSE(keyctrl());
}

TEST_F(InputTest, KeydownTableFollowsThePlatform) {
  inject_keydown(17);
  EXPECT_EQ(keydown(17), 1);
  inject_keyup(17);
  EXPECT_EQ(keydown(17), 0);
  inject_keydown(16);
  headless_setkeyheld(16, false);  // released while inactive, key-up never arrived
  EXPECT_EQ(keydown(16), 0);
  headless_setkeyheld(16, true);
  EXPECT_EQ(keydown(16), 0);  // the flag was cleared
  EXPECT_EQ(keydown(256), -1);
  EXPECT_EQ(keydown(-1), -1);
}

TEST_F(InputTest, CloseRequests) {
  closegraph();
  usebackend(BACKEND_HEADLESS);
  graphmode(GRAPH_NOEXIT | GRAPH_MANUAL, 0, 0);
  initgraph(20, 20);
  inject_mouse(MOUSE_MOVE, 1, 1);
  inject_close();
  EXPECT_FALSE(windowopen());
  EXPECT_TRUE(windowvisible());  // the program decides what to do
  EXPECT_EQ(nextmouse().kind, MOUSE_MOVE);
  MOUSEREC none = nextmouse();  // nothing queued and closing: all zero, no wait
  EXPECT_EQ(none.kind, 0u);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(nextkey(), -1);
}

TEST_F(InputTest, FramepaceSchedule) {
  const double p = 1000.0 / 60;
  framepace(60);  // first use: the schedule starts now, the frame is due one period later
  double t0 = platform::precise_ms();
  framepace(60);
  EXPECT_NEAR(platform::precise_ms() - t0, p, 0.01);
  EXPECT_EQ(presentcount(), 2);

  platform::advance_clock_ms(2000);  // a stall
  double stalled = platform::precise_ms();
  framepace(60);
  EXPECT_EQ(platform::precise_ms(), stalled);  // presented at once
  framepace(60);
  EXPECT_NEAR(platform::precise_ms() - stalled, p, 0.01);  // schedule restarted there

  // Slightly late frames do not wait and keep the schedule.
  double due = platform::precise_ms() + p;
  platform::advance_clock_ms(p + 5);
  double late = platform::precise_ms();
  framepace(60);
  EXPECT_EQ(platform::precise_ms(), late);
  framepace(60);
  EXPECT_NEAR(platform::precise_ms(), due + p, 0.01);
}

// At a slow rate the pace waits on the real clock until input arrives, and the frame after
// it is presented at once: a key typed after a pause does not wait for the next slow tick.
TEST_F(InputTest, ASlowPaceEndsWhenInputArrives) {
  platform::use_virtual_clock(false);
  framepace(1000);  // the schedule starts now: the next frame at 1 fps is due a second later
  std::thread typist([] {
    platform::sleep_ms(30);
    inject_char(u'a');
  });
  const double started = platform::precise_ms();
  framepace_unchanged(1);
  const double woke = platform::precise_ms();
  typist.join();
  EXPECT_LT(woke - started, 900) << "the wait ended with the key, not the slow tick";
  const long presented = presentcount();
  framepace(60);  // the frame that shows the key
  EXPECT_EQ(presentcount(), presented + 1);
  EXPECT_LT(platform::precise_ms() - woke, 900) << "presented at once";
  EXPECT_EQ(nextkey(), 'a');
  platform::use_virtual_clock(true);
}

TEST_F(InputTest, FramepacePresentsThePageAndMeasuresFps) {
  fillcolor(0x00FF00);
  fillrect(0, 0, 1, 1);
  for (int i = 0; i < 60; ++i) framepace(60);
  std::vector<uint32_t> screen;
  int w = 0, h = 0;
  ASSERT_EQ(screenpixels(&screen, &w, &h), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(screen, pixels_of(nullptr));
  EXPECT_NEAR(measuredfps(), 60.0, 1.0);
  hidegraph();
  long before = presentcount();
  fillrect(0, 0, 64, 48);
  framepace(60);  // counted, but a hidden window shows nothing new
  EXPECT_EQ(presentcount(), before + 1);
  ASSERT_EQ(screenpixels(&screen, &w, &h), 0);
  EXPECT_EQ(screen[1], 0u);
}

TEST_F(InputTest, WindowFacts) {
  HWINDOW w = windowhandle();
  ASSERT_NE(w, nullptr);
  int ww, wh;
  desktop_workarea(&ww, &wh);
  EXPECT_EQ(ww, 1920);
  EXPECT_EQ(wh, 1040);
  headless_setworkarea(800, 600);
  desktop_workarea(&ww, &wh);
  EXPECT_EQ(ww, 800);
  headless_setworkarea(1920, 1040);
  window_move(w, 560, 220);
  int x, y;
  window_position(w, &x, &y);
  EXPECT_EQ(x, 560);
  EXPECT_EQ(y, 220);
  EXPECT_TRUE(window_isforeground(w));
  window_minimise(w);
  EXPECT_TRUE(window_isminimised(w));
  EXPECT_FALSE(window_isforeground(w));
  window_tofront(w);
  EXPECT_FALSE(window_isminimised(w));
  headless_setforeground(false);
  EXPECT_FALSE(window_isforeground(w));
  headless_setforeground(true);
}

TEST_F(InputTest, RandomNumbers) {
  std::vector<unsigned> a;
  for (int i = 0; i < 200; ++i) {
    unsigned r = randbelow(10);
    EXPECT_LT(r, 10u);
    double u = randunit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  seedrandom();
  unsigned first = randbelow(0);
  seedrandom();  // the call count is part of the seed: a different sequence
  EXPECT_NE(randbelow(0), first);
  sleepms(-5);  // negative: nothing
}

}  // namespace
}  // namespace wf::draw::testing
