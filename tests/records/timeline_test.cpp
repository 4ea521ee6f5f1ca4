// The timelines: month files, year flags and count, removal marks, serials, bounds, damaged
// files, the repair pass and adds from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "state/globals.h"
#include "store/repair.h"
#include "store/timeline.h"
#include "store_fixture.h"

namespace wf::store::testing {
namespace {

// Copies four bytes starting at byte offset at, in host byte order; memcpy allows unaligned
// offsets, but nothing checks that at + 4 lies within b.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Two-byte form of u32, read the same way and with the same missing bounds check.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Every test starts from a timeline loaded over the fixture's store; SetUp fails the test if
// load_timeline returns anything other than 0.
class Timeline : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0, load_timeline());
  }
  // Sets the test clock to day 3, 9:05 of the given year and month at the given second, then makes
  // a stamp of that kind, so each stamp carries its month and a distinct second.
  Stamp at(uint16_t kind, int year, int month, int second) {
    set_test_time(year, month, 3, 9, 5, second);
    return new_stamp(kind);
  }
};

TEST_F(Timeline, FirstAddOfAMonthMakesItsFileAndFlagsTheYear) {
  std::vector<uint8_t> root = file_bytes(timeline_root_path());
  ASSERT_EQ(kTimelineRootSize, root.size());
  // Before any add, the root's first word is zero.
  EXPECT_EQ(0u, u32(root, 0));

  Stamp a = at(kKindFrame, 2017, 3, 1);
  ASSERT_EQ(0, timeline_add(&a, false));
  EXPECT_NE(0, a.serial);
  Stamp b = at(kKindCase, 2017, 3, 2);
  ASSERT_EQ(0, timeline_add(&b, false));
  Stamp c = at(kKindCase, 2018, 1, 3);
  ASSERT_EQ(0, timeline_add(&c, false));

  root = file_bytes(timeline_root_path());
  // The year count counts distinct years, not entries: three adds over 2017 and 2018 give 2.
  EXPECT_EQ(2u, u32(root, kTimelineRootYearCount));
  // Year flags are a u16 array indexed by year itself, so 2017's flag sits at kTimelineRootFlags +
  // 4034; 2016 was never used and stays 0.
  EXPECT_EQ(1, u16(root, kTimelineRootFlags + 2 * 2017));
  EXPECT_EQ(1, u16(root, kTimelineRootFlags + 2 * 2018));
  EXPECT_EQ(0, u16(root, kTimelineRootFlags + 2 * 2016));

  std::vector<uint8_t> month = file_bytes(timeline_month_path(2017, 3));
  ASSERT_EQ(kMonthTimelineSize, month.size());
  // A month file starts with its own total size.
  EXPECT_EQ(kMonthTimelineSize, u32(month, 0));
  // A new month file holds all-ones words at offsets 280 and 284.
  EXPECT_EQ(0xFFFFFFFFu, u32(month, 280));
  EXPECT_EQ(0xFFFFFFFFu, u32(month, 284));
  EXPECT_EQ(kKindTimeline, u16(month, kMonthOwnStamp));
  // The month's own stamp has kind kKindTimeline and serial 0xFFFF.
  EXPECT_EQ(0xFFFF, u16(month, kMonthOwnStamp + kStampSerial));
  EXPECT_STREQ("2017.03", reinterpret_cast<const char*>(month.data() + kMonthName));
  // Entries are 16 bytes each, kept in the order they were added: a in slot 0, b in slot 1.
  EXPECT_EQ(2u, u32(month, kMonthEntryCount));
  EXPECT_EQ(0, std::memcmp(month.data() + kMonthEntries, &a, 16));
  EXPECT_EQ(0, std::memcmp(month.data() + kMonthEntries + 16, &b, 16));
  EXPECT_EQ(1u, u32(file_bytes(timeline_month_path(2018, 1)), kMonthEntryCount));

  // A fresh load holds the same months.
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  // timeline_find returns the entry's slot within its month: b is slot 1 in March 2017, c is slot
  // 0 in January 2018.
  EXPECT_EQ(1, timeline_find(b));
  EXPECT_EQ(0, timeline_find(c));
}

TEST_F(Timeline, SerialsKeptForPicturesAndOnRequest) {
  Stamp pic = at(kKindPicture, 2017, 3, 1);
  // A picture keeps the serial it brings even when keep is false.
  pic.serial = 0x4242;
  ASSERT_EQ(0, timeline_add(&pic, false));
  EXPECT_EQ(0x4242, pic.serial);
  Stamp kept = at(kKindCase, 2017, 3, 2);
  kept.serial = 0x1111;
  // With keep true, a case keeps its serial too.
  ASSERT_EQ(0, timeline_add(&kept, true));
  EXPECT_EQ(0x1111, kept.serial);
  Stamp as_is = at(kKindCase, 2017, 3, 3);
  as_is.serial = 0x2222;
  ASSERT_EQ(0, timeline_add_as_is(as_is));
  // timeline_add_as_is stores the stamp unchanged, here as the third entry of the month.
  EXPECT_EQ(2, timeline_find(as_is));
  EXPECT_EQ(0, timeline_find(pic));
}

TEST_F(Timeline, MarkRemovedSetsTheBitOnceAndKeepsTheCount) {
  Stamp a = at(kKindCase, 2017, 3, 1);
  Stamp b = at(kKindCase, 2017, 3, 2);
  ASSERT_EQ(0, timeline_add(&a, false));
  ASSERT_EQ(0, timeline_add(&b, false));
  ASSERT_EQ(0, timeline_mark_removed(a));
  std::vector<uint8_t> once = file_bytes(timeline_month_path(2017, 3));
  // Marking adds kKindRemoved to the entry's kind in place; the other entry and the count stay as
  // they were.
  EXPECT_EQ(kKindCase + kKindRemoved, u16(once, kMonthEntries));
  EXPECT_EQ(kKindCase, u16(once, kMonthEntries + 16));
  EXPECT_EQ(2u, u32(once, kMonthEntryCount));
  EXPECT_EQ(0, timeline_find(a));  // a removed entry is still found
  // A second mark returns 0 and leaves the file byte for byte the same.
  ASSERT_EQ(0, timeline_mark_removed(a));
  EXPECT_EQ(once, file_bytes(timeline_month_path(2017, 3)));

  Stamp never = at(kKindCase, 2017, 3, 9);
  // An unknown stamp gives -3 both in an existing month and in a month with no file, but
  // timeline_find tells them apart, giving -2 for the missing month.
  EXPECT_EQ(-3, timeline_mark_removed(never));
  Stamp other_month = at(kKindCase, 2017, 5, 1);
  EXPECT_EQ(-3, timeline_mark_removed(other_month));
  EXPECT_EQ(-2, timeline_find(other_month));
}

TEST_F(Timeline, OutOfRangeAndFullMonthsWriteNothing) {
  struct Case {
    int year;
    int month;
  };
  // Years 2998 and 3000 and months 13 and 0 are each refused, and mark_removed gives -2 for the
  // same stamps.
  for (Case c : {Case{2998, 1}, Case{3000, 5}, Case{2017, 13}, Case{2017, 0}}) {
    Stamp s{};
    s.kind = kKindCase;
    s.year = static_cast<uint16_t>(c.year);
    s.month = static_cast<uint8_t>(c.month);
    EXPECT_EQ(kTimelineOutOfRange, timeline_add(&s, false)) << c.year << "/" << c.month;
    EXPECT_EQ(-2, timeline_mark_removed(s));
  }
  // The root's first word is still zero, so none of the refused adds wrote anything.
  EXPECT_EQ(0u, u32(file_bytes(timeline_root_path()), 0));

  Stamp s = at(kKindCase, 2017, 3, 0);
  // Fills March to capacity; keep=true gives each copy of the same stamp its own serial 0, 1, 2
  // and so on.
  for (int i = 0; i < kTimelineEntries; ++i) {
    s.serial = static_cast<uint16_t>(i);
    ASSERT_EQ(0, timeline_add(&s, true));
  }
  // One add past capacity returns kTimelineFull, and the stored count stays at kTimelineEntries.
  EXPECT_EQ(kTimelineFull, timeline_add(&s, false));
  EXPECT_EQ(static_cast<uint32_t>(kTimelineEntries),
            u32(file_bytes(timeline_month_path(2017, 3)), kMonthEntryCount));
}

TEST_F(Timeline, DamagedFilesAreNotTrusted) {
  Stamp a = at(kKindCase, 2017, 3, 1);
  ASSERT_EQ(0, timeline_add(&a, false));
  // A month whose count exceeds its table is set aside as it is and made again from its
  // sound entries; it takes new entries.
  std::vector<uint8_t> month = file_bytes(timeline_month_path(2017, 3));
  // Sets a count one past the table's capacity.
  const uint32_t too_many = kTimelineEntries + 1;
  std::memcpy(month.data() + kMonthEntryCount, &too_many, 4);
  put_file_bytes(timeline_month_path(2017, 3), month);
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  // The .damaged copy holds exactly the bytes that were read, and a survives the rebuild in slot
  // 0.
  EXPECT_EQ(month, file_bytes(timeline_month_path(2017, 3) + ".damaged"));
  EXPECT_EQ(0, timeline_find(a));
  Stamp b = at(kKindCase, 2017, 3, 2);
  EXPECT_EQ(0, timeline_add(&b, false));
  EXPECT_NE(0, b.serial);
  // The new entry follows a, in slot 1.
  EXPECT_EQ(1, timeline_find(b));
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  EXPECT_EQ(1, timeline_find(b));             // the rebuilt file holds both
  EXPECT_EQ(0, timeline_unreadable_count());  // sound now

  // A short root is set aside as it is and rebuilt from the month files present.
  std::vector<uint8_t> whole = file_bytes(timeline_root_path());
  std::vector<uint8_t> root = whole;
  // Truncates the root to 100 bytes, shorter than kTimelineRootSize.
  root.resize(100);
  put_file_bytes(timeline_root_path(), root);
  free_timeline();
  EXPECT_EQ(0, load_timeline());
  EXPECT_EQ(root, file_bytes(timeline_root_path() + ".damaged"));
  // The rebuilt root matches the earlier one byte for byte, so year flags and count come back from
  // the month files alone.
  EXPECT_EQ(whole, file_bytes(timeline_root_path()));
  EXPECT_EQ(1, timeline_unreadable_count());  // the root
}

// A lost root is rebuilt before any month file is written: the next entry of a month joins
// its existing file instead of replacing it with a one-entry file.
TEST_F(Timeline, LostRootIsRebuiltAndMonthsAreNeverReplaced) {
  std::vector<Stamp> made;
  // Fourteen March entries, one per second.
  for (int k = 0; k < 14; ++k) {
    made.push_back(at(kKindCase, 2017, 3, k));
    ASSERT_EQ(0, timeline_add(&made.back(), false));
  }
  // Deletes the root file outright, not just damaging it.
  std::filesystem::remove(platform::native_path(timeline_root_path()));
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  Stamp next = at(kKindCase, 2017, 3, 20);
  ASSERT_EQ(0, timeline_add(&next, false));
  MonthTimeline m;
  ASSERT_EQ(0, timeline_month_copy(2017, 3, &m));
  // 15 is the 14 earlier entries plus next, so next joined the existing file.
  EXPECT_EQ(15u, m.entry_count);
  for (const Stamp& s : made) EXPECT_GE(timeline_find(s), 0);
}

TEST_F(Timeline, RepairPassReentersMissingCasesOnce) {
  // The repair tests need a newly created store.
  ASSERT_EQ(kLoadCreated, load_store(false));
  // Three April cases, with case indices 0, 1 and 2.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(k, new_case(0, 0, "c", at(kKindCase, 2017, 4, k)).kase);
  const Stamp lost = case_record(0, 0, 1)->own;
  // April's timeline holds none of them (as a month cut short would), with its case files
  // present: a missing month would be made again from them at the load.
  const auto forget_april = [] {
    std::vector<uint8_t> april = file_bytes(timeline_month_path(2017, 4));
    // Zeroes the count and every entry while keeping the file at full size, so the load finds a
    // present but empty month.
    std::fill(april.begin() + kMonthEntryCount, april.end(), 0);
    put_file_bytes(timeline_month_path(2017, 4), april);
  };
  forget_april();
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  // The reload does not refill April, so the case stamp is not found.
  ASSERT_EQ(-2, timeline_find(lost));
  // Used below to show that the pass adds no journal records.
  const size_t before = journal_size();

  start_repair_pass();
  wait_repair_pass();
  // Re-entered entries follow case order, so case 1 lands in slot 1.
  EXPECT_EQ(1, timeline_find(lost));
  MonthTimeline m;
  ASSERT_EQ(0, timeline_month_copy(2017, 4, &m));
  EXPECT_EQ(3u, m.entry_count);
  EXPECT_EQ(lost.serial, m.entries[1].serial);  // serials are kept
  // Each case already has a pending new entry, so the checks merge into them.
  EXPECT_EQ(before, journal_size());

  // With the journal cleared, no pending entry exists for a check to merge into, so each re-entry
  // becomes its own record.
  journal_delete();
  forget_april();
  free_timeline();
  ASSERT_EQ(0, load_timeline());
  // run_repair_pass returns the number of entries it re-entered.
  EXPECT_EQ(3, run_repair_pass());
  std::vector<ChangeRecord> log = journal_entries();
  ASSERT_EQ(3u, log.size());
  for (int k = 0; k < 3; ++k) {
    // One timeline-check record per case, in case order, each carrying that case's own stamp.
    EXPECT_EQ(kOpTimelineCheck, log[k].op);
    EXPECT_EQ(kClassCase, log[k].cls);
    EXPECT_TRUE(same_object(case_record(0, 0, k)->own, log[k].stamp));
  }
  // A second pass finds nothing missing and adds no records.
  EXPECT_EQ(0, run_repair_pass());
  EXPECT_EQ(3u, journal_size());
}

TEST_F(Timeline, RepairPassRunsBesideTheDesk) {
  ASSERT_EQ(kLoadCreated, load_store(false));
  // A second frame, index 1, takes the cases made during the pass.
  ASSERT_EQ(1, new_frame(0, "other").frame);
  for (int k = 0; k < 60; ++k) ASSERT_EQ(k, new_case(0, 0, "c", at(kKindCase, 2017, 6, k)).kase);
  // Removes June's month file after its 60 cases exist.
  std::filesystem::remove(platform::native_path(timeline_month_path(2017, 6)));
  free_timeline();
  ASSERT_EQ(0, load_timeline());

  start_repair_pass();
  for (int k = 0; k < 40; ++k) {  // the desk goes on creating cases meanwhile
    // Each case is made while holding desk_data_lock, so these adds are interleaved with a pass
    // that runs at the same time.
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    ASSERT_EQ(k, new_case(0, 1, "d", at(kKindCase, 2017, 7, k)).kase);
  }
  wait_repair_pass();
  // Every case in both frames, the 60 June cases and the 40 July ones, must end up findable.
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < case_count(0, f); ++k)
      EXPECT_GE(timeline_find(case_record(0, f, k)->own), 0) << f << " " << k;
}

TEST_F(Timeline, ConcurrentAddsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  const Stamp base = at(kKindCase, 2017, 3, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Thread t uses serials t*150 through t*150+149, so all 600 are distinct.
    threads.emplace_back([t, base] {
      for (int i = 0; i < kEach; ++i) {
        Stamp s = base;
        s.serial = static_cast<uint16_t>(t * kEach + i);
        // The result is ignored; the checks afterwards count what reached the file.
        timeline_add(&s, true);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint8_t> month = file_bytes(timeline_month_path(2017, 3));
  ASSERT_EQ(static_cast<uint32_t>(kThreads * kEach), u32(month, kMonthEntryCount));
  std::vector<int> seen(kThreads * kEach, 0);
  for (int i = 0; i < kThreads * kEach; ++i)
    seen[u16(month, kMonthEntries + 16 * i + kStampSerial)]++;
  for (int n : seen) ASSERT_EQ(1, n);
}

}  // namespace
}  // namespace wf::store::testing
