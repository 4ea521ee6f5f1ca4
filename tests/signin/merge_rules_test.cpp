// The merge rules of the sync, as a table: machine A changes something and syncs, machine
// B (which had not seen A's change) changes the same thing and syncs, then A syncs again.
// Whatever either machine's user did survives on both machines: a delete never silently
// wins over an edit, and cases added or edited on a whiteboard another machine deleted are
// kept on another whiteboard.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machines.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "sync/run.h"

namespace wf::signin::testing {
namespace {

constexpr char kEmail[] = "merge@example.com";
constexpr char kPassword[] = "pass1234";

// One case as a machine holds it.
struct Held {
  // Board is the name of the case's whiteboard and x its horizontal place; the defaulted ==
  // compares all four fields, so a case that moved on one machine only makes the final comparison
  // fail.
  std::string board, title, text;
  int32_t x;
  bool operator==(const Held&) const = default;
};

// Every case of the running machine, whiteboard by whiteboard.
std::vector<Held> everything() {
  std::vector<Held> out;
  // Only directory 0 is walked; load_cases runs before case_count so each Frame's cases are in
  // memory before they are counted. A missing frame record still keeps its cases, under an empty
  // board name.
  for (int f = 0; f < store::frame_count(0); ++f) {
    store::load_cases(0, f);
    const store::FrameRecord* fr = store::frame_record(0, f);
    for (int k = 0; k < store::case_count(0, f); ++k)
      if (const store::CaseRecord* c = store::case_record(0, f, k))
        out.push_back({fr ? fr->name : "", c->title, c->text, c->x});
  }
  return out;
}

// Returns the first whiteboard whose name matches exactly, or -1, which the callers' ASSERT_GE
// turns into a failure.
int frame_named(const char* name) {
  for (int f = 0; f < store::frame_count(0); ++f)
    if (const store::FrameRecord* fr = store::frame_record(0, f);
        fr && std::strcmp(fr->name, name) == 0)
      return f;
  return -1;
}

// Loads the Frame's cases first, then returns the index of the first case with exactly this title,
// or -1.
int case_titled(int frame, const char* title) {
  store::load_cases(0, frame);
  for (int k = 0; k < store::case_count(0, frame); ++k)
    if (const store::CaseRecord* c = store::case_record(0, frame, k);
        c && std::strcmp(c->title, title) == 0)
      return k;
  return -1;
}

// The program's delete of a case (what the desk's delete runs on the store).
void delete_titled(const char* board, const char* title) {
  // ASSERT_* inside a void helper returns from the helper only, so a missing board or case ends
  // this helper early and marks the test failed; the delete itself must return 0.
  const int f = frame_named(board);
  ASSERT_GE(f, 0);
  const int k = case_titled(f, title);
  ASSERT_GE(k, 0);
  ASSERT_EQ(0, store::delete_case(0, f, k));
}

void edit_titled(const char* board, const char* title, const char* text) {
  const int f = frame_named(board);
  ASSERT_GE(f, 0);
  const int k = case_titled(f, title);
  ASSERT_GE(k, 0);
  set_post_text(0, f, k, text);
}

// A move as the auto-save writes it: the record with its new place, one modify record.
void move_titled(const char* board, const char* title, int dx) {
  const int f = frame_named(board);
  const int k = case_titled(f, title);
  ASSERT_GE(k, 0);
  // The record is changed in memory, saved, then journalled as one modify, so only x differs from
  // what the other machine holds.
  store::case_record(0, f, k)->x += dx;
  ASSERT_EQ(0, store::save_case(0, f, k));
  store::journal_append(store::kOpModify, store::kClassCase, store::Position{0, f, k});
}

// The whiteboard emptied and deleted, as the desk allows it.
void delete_board_named(const char* board) {
  const int f = frame_named(board);
  ASSERT_GE(f, 0);
  // The cases must be loaded for case_count to be right; deleting index 0 each time works because
  // the rest move down, and delete_frame runs only once the list is empty.
  store::load_cases(0, f);
  while (store::case_count(0, f) > 0) ASSERT_EQ(0, store::delete_case(0, f, 0));
  ASSERT_EQ(0, store::delete_frame(0, f));
}

// A cut and paste of a case onto another whiteboard, as the desk's paste writes it: both
// lists journalled, the move, the moved case saved and journalled.
void paste_titled(const char* from, const char* title, const char* to) {
  const int f = frame_named(from), t = frame_named(to);
  ASSERT_GE(f, 0);
  ASSERT_GE(t, 0);
  const int k = case_titled(f, title);
  ASSERT_GE(k, 0);
  store::load_cases(0, t);
  // Both whiteboards' lists are journalled as whole-Frame changes (case -1) before move_case
  // changes either of them.
  store::journal_append(store::kOpItemCount, store::kClassFrame, {0, f, -1});
  store::journal_append(store::kOpItemCount, store::kClassFrame, {0, t, -1});
  // The case lands at 40,40 on the target; a negative kase in the returned position means the move
  // failed.
  const store::Position pos = store::move_case(0, f, k, 0, t, 40, 40);
  ASSERT_GE(pos.kase, 0);
  store::journal_append(store::kOpModify, store::kClassCase, pos);
  ASSERT_EQ(0, store::save_case(pos.dir, pos.frame, pos.kase));
}

int count_titled(const std::vector<Held>& all, const char* title) {
  return static_cast<int>(
      std::count_if(all.begin(), all.end(), [&](const Held& h) { return h.title == title; }));
}

bool holds(const std::vector<Held>& all, const std::function<bool(const Held&)>& pred) {
  return std::any_of(all.begin(), all.end(), pred);
}

// A conflict copy's title is kConflictMark followed by the original title, so conflict("first") is
// the mark with "first" appended.
std::string conflict(const char* title) { return std::string(sync::kConflictMark) + title; }

// One merge rule: on_a runs on A before its commit, on_b on B before B's first sync after that,
// and name also names the test.
struct Row {
  const char* name;
  std::function<void()> on_a, on_b;
  // Checked on each machine after both synced (A, B, A).
  std::function<void(const std::vector<Held>&)> expect;
};

class MergeRules : public TwoMachines, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TwoMachines::SetUp();
    switch_to(a_);
    register_here(kEmail, kPassword);
    // The first sign-in of a new account finds nothing in the cloud.
    EXPECT_EQ(kMsgCloudEmpty, sign_in_here(kEmail, kPassword));
    add_post(0, 0, "first", "hello from A");
    add_post(0, 0, "second", "more text");
    store::Position w = store::new_frame(0, "W");
    ASSERT_GE(w.frame, 0);
    add_post(0, w.frame, "on W", "text on W");
    // The full upload: two posts on the first whiteboard and one on W.
    ASSERT_EQ(sync::kMsgUpDone, sync_here());
    // B signs in once so it holds the same three cases; A is signed in again so the test body
    // starts on A.
    switch_to(b_);
    sign_in_here(kEmail, kPassword);
    switch_to(a_);
    sign_in_here(kEmail, kPassword);
  }
};

// The name is copied into a static so the returned pointer outlives a reload of the store; each
// call overwrites it, so it names frame 0 of whichever machine is running when the row's lambda
// runs.
const char* board0() {
  static std::string name;
  name = store::frame_record(0, 0)->name;
  return name.c_str();
}

// A function-local static is built on first use, which INSTANTIATE_TEST_SUITE_P needs because it
// calls rows().size() while the test binary starts.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"DeleteOnAEditOnB", [] { delete_titled(board0(), "first"); },
       [] { edit_titled(board0(), "first", "B typed this"); },
       [](const std::vector<Held>& all) {
         // B's edit to a case A deleted comes back as a conflict copy holding B's text.
         EXPECT_TRUE(holds(all, [](const Held& h) {
           return h.title == conflict("first") && h.text == "B typed this";
         }));
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.title == "first"; }))
             << "A's delete stands";
       }},
      {"EditOnADeleteOnB", [] { edit_titled(board0(), "first", "A typed this"); },
       [] { delete_titled(board0(), "first"); },
       [](const std::vector<Held>& all) {
         // B deleted a case it had not seen edited, so A's edited original survives under its own
         // title.
         EXPECT_TRUE(holds(
             all, [](const Held& h) { return h.title == "first" && h.text == "A typed this"; }));
       }},
      {"DeleteOnBoth", [] { delete_titled(board0(), "first"); },
       [] { delete_titled(board0(), "first"); },
       [](const std::vector<Held>& all) {
         // Any title containing "first" counts, so a conflict copy would fail this row too.
         EXPECT_FALSE(
             holds(all, [](const Held& h) { return h.title.find("first") != std::string::npos; }));
         EXPECT_TRUE(holds(all, [](const Held& h) { return h.title == "second"; }));
       }},
      {"MoveOnAEditOnB", [] { move_titled(board0(), "first", 333); },
       [] { edit_titled(board0(), "first", "B typed this"); },
       [](const std::vector<Held>& all) {
         // A move and an edit touch different fields: the case keeps its title and B's text.
         EXPECT_TRUE(holds(all, [](const Held& h) { return h.text == "B typed this"; }))
             << "B's text survives";
         EXPECT_TRUE(holds(all, [](const Held& h) { return h.title == "first"; }));
       }},
      {"BoardDeleteOnACaseAddedOnB", [] { delete_board_named("W"); },
       [] { add_post(0, frame_named("W"), "B's new", "added on B"); },
       [](const std::vector<Held>& all) {
         // A case added on a deleted whiteboard must live on elsewhere, off W.
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.board == "W"; }))
             << "A's delete stands";
         EXPECT_TRUE(
             holds(all, [](const Held& h) { return h.text == "added on B" && h.board != "W"; }));
       }},
      {"BoardDeleteOnACaseEditedOnB", [] { delete_board_named("W"); },
       [] { edit_titled("W", "on W", "B edited on W"); },
       [](const std::vector<Held>& all) {
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.board == "W"; }));
         EXPECT_TRUE(holds(all, [](const Held& h) { return h.text == "B edited on W"; }));
       }},
      {"BoardDeleteOnBCaseAddedOnA", [] { add_post(0, frame_named("W"), "A's new", "added on A"); },
       [] { delete_board_named("W"); },
       [](const std::vector<Held>& all) {
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.board == "W"; }))
             << "B's delete stands";
         EXPECT_TRUE(
             holds(all, [](const Held& h) { return h.text == "added on A" && h.board != "W"; }));
       }},
      {"CaseAddedOnAPasteOntoThatBoardOnB",
       [] { add_post(0, frame_named("W"), "A's new", "added on A"); },
       [] { paste_titled(board0(), "first", "W"); },
       [](const std::vector<Held>& all) {
         // The pasted case must end up on W only, and A's new case there must stay.
         EXPECT_EQ(1, count_titled(all, "first")) << "the pasted case is on exactly one whiteboard";
         EXPECT_TRUE(
             holds(all, [](const Held& h) { return h.title == "first" && h.board == "W"; }));
         EXPECT_TRUE(holds(all, [](const Held& h) { return h.text == "added on A"; }));
       }},
      {"DeleteOnACasePastedElsewhereOnB", [] { delete_titled(board0(), "first"); },
       [] { paste_titled(board0(), "first", "W"); },
       [](const std::vector<Held>& all) {
         // The original stays deleted; B's paste survives as one conflict copy on W, still with
         // the text it had in SetUp.
         EXPECT_EQ(0, count_titled(all, "first")) << "A's delete stands: no second original";
         EXPECT_EQ(1, count_titled(all, conflict("first").c_str()));
         EXPECT_TRUE(holds(all, [](const Held& h) {
           return h.title == conflict("first") && h.board == "W" && h.text == "hello from A";
         }));
       }},
      {"BoardDeleteOnACasePastedOntoItOnB", [] { delete_board_named("W"); },
       [] { paste_titled(board0(), "first", "W"); },
       [](const std::vector<Held>& all) {
         // The pasted case moves on with W's other cases, so there is neither a conflict copy nor
         // a case left on W.
         EXPECT_EQ(1, count_titled(all, "first")) << "the pasted case moves on, not copied";
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.title == conflict("first"); }));
         EXPECT_FALSE(holds(all, [](const Held& h) { return h.board == "W"; }));
       }},
  };
  return table;
}

TEST_P(MergeRules, BothMachinesKeepWhatEitherUserDid) {
  const Row& row = rows()[size_t(GetParam())];
  row.on_a();
  // B has not synced since SetUp, so its change below is made without A's.
  ASSERT_EQ(sync::kMsgCommitDone, sync_here());

  switch_to(b_);
  sign_in_here(kEmail, kPassword);
  row.on_b();
  // Called once before the sync to drop any earlier notice, so the notice taken after it is from
  // this sync only.
  shell::take_notice();
  sync_here();
  const std::string notice = shell::take_notice();
  const std::vector<Held> on_b = everything();
  row.expect(on_b);
  // rfind at position 0 is a prefix test: rows whose name starts with BoardDelete must name W in
  // the notice.
  if (std::string(row.name).rfind("BoardDelete", 0) == 0) {
    EXPECT_NE(std::string::npos, notice.find("W")) << "the user is told where the cases went";
  }

  switch_to(a_);
  sign_in_here(kEmail, kPassword);
  sync_here();
  std::vector<Held> on_a = everything();
  row.expect(on_a);
  // Sorting by board name plus title lines up both lists regardless of the order each store keeps
  // its whiteboards in.
  auto by_title = [](const Held& l, const Held& r) {
    return l.board + l.title < r.board + r.title;
  };
  // B's list is copied because on_b was already checked as read; the sorted copies must match
  // field by field, x included.
  std::vector<Held> sorted_b = on_b;
  std::sort(on_a.begin(), on_a.end(), by_title);
  std::sort(sorted_b.begin(), sorted_b.end(), by_title);
  EXPECT_EQ(on_a, sorted_b) << "both machines hold the same cases";
}

// One test per row index, each named after its row's name instead of its number.
INSTANTIATE_TEST_SUITE_P(Table, MergeRules, ::testing::Range(0, int(rows().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(rows()[size_t(info.param)].name);
                         });

}  // namespace
}  // namespace wf::signin::testing
