// The log batch applier on its own, against a temporary store and a closed channel: the rows
// that change files without a download, and untrusted records that must be refused.
#include <cstring>

#include "machines.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records_io.h"
#include "sync/frame.h"
#include "sync/run.h"

namespace wf::signin::testing {
namespace {

// Each test starts on machine a with its local store open. apply() uses a fresh AppliedList each
// time, so records from earlier calls are never treated as already applied.
class Applier : public TwoMachines {
 protected:
  void SetUp() override {
    TwoMachines::SetUp();
    switch_to(a_);
    ASSERT_EQ(kOpened, open_local());
  }
  store::ChangeRecord record(uint8_t op, uint8_t cls, const store::Stamp& s) {
    store::ChangeRecord r;
    // Zeroing first leaves the data payload empty and padding defined; tests then write their own
    // payload into data.
    std::memset(&r, 0, sizeof r);
    r.op = op;
    r.cls = cls;
    r.stamp = s;
    return r;
  }
  int apply(const std::vector<store::ChangeRecord>& batch) {
    sync::AppliedList applied;
    return sync::apply_batch(channel_, batch, &applied);
  }
  // The root record's bytes are read raw so that tests can assert a batch left the root file
  // byte-for-byte unchanged.
  std::vector<uint8_t> root_bytes() {
    std::vector<uint8_t> b(store::kRootRecordSize);
    store::io::read_file(store::root_file_path(), b.data(), b.size());
    return b;
  }
  sync::Channel channel_;  // never opened: every download fails at once
};

// Deleting the store's only Dir is not carried out: the batch still returns 0 and the root file is
// unchanged, but the status line names the delete-dir message with that Dir's stamp.
TEST_F(Applier, DeleteOfTheOnlyDirChangesNothing) {
  const auto before = root_bytes();
  EXPECT_EQ(0,
            apply({record(store::kOpDelete, store::kClassDir, store::g_store.root.dir_stamps[0])}));
  EXPECT_EQ(before, root_bytes());
  EXPECT_EQ(sync::stamp_line(sync::kMsgUpdDelDir, store::g_store.root.dir_stamps[0]),
            sync::sync_status());
}

TEST_F(Applier, MoveAndRenamePatchTheFilesAndCancelLocalRecords) {
  add_post(0, 0, "p", "text");
  store::CaseRecord* c = store::case_record(0, 0, 0);
  const store::Stamp cs = c->own;
  // A case move carries the new position as two int32 values in the first 8 bytes of data, here x
  // = 321 and y = 654.
  store::ChangeRecord move = record(store::kOpMove, store::kClassCase, cs);
  int32_t xy[2] = {321, 654};
  std::memcpy(move.data, xy, 8);
  store::FrameRecord* f = store::frame_record(0, 0);
  store::ChangeRecord rename = record(store::kOpRename, store::kClassFrame, f->own);
  // A rename carries the new name as a NUL-terminated string in data.
  std::strcpy(reinterpret_cast<char*>(rename.data), "renamed");
  EXPECT_EQ(0, apply({move, rename}));
  store::CaseRecord disk;
  store::io::read_file(store::object_path(cs), &disk, sizeof disk);
  EXPECT_EQ(321, disk.x);
  EXPECT_EQ(654, disk.y);
  store::FrameRecord frame;
  store::io::read_file(store::object_path(f->own), &frame, sizeof frame);
  EXPECT_STREQ("renamed", frame.name);
  // After the batch, no journal entry with a nonzero op may remain for the moved case, so its
  // local pending records count as cancelled.
  for (const store::ChangeRecord& r : store::journal_entries())
    EXPECT_FALSE(r.cls == store::kClassCase && store::same_object(r.stamp, cs) && r.op != 0);
}

TEST_F(Applier, UntrustedRecordsAreRefusedWithoutWriting) {
  const auto before = root_bytes();
  store::Stamp s = store::new_stamp(store::kKindCase);
  // Each record fails a different check: an unknown op (42), an unknown class (9), a Dir record
  // carrying a case-kind stamp, a month of 13, and a modify of a picture. All of them are skipped
  // with result 0 and no write.
  store::ChangeRecord bad_op = record(42, store::kClassCase, s);
  store::ChangeRecord bad_class = record(store::kOpDelete, 9, s);
  store::ChangeRecord wrong_kind = record(store::kOpDelete, store::kClassDir, s);
  store::Stamp bad_date = s;
  bad_date.month = 13;
  store::ChangeRecord out_of_range = record(store::kOpMove, store::kClassCase, bad_date);
  store::ChangeRecord picture_modify =
      record(store::kOpModify, store::kClassPicture, store::new_stamp(store::kKindPicture));
  EXPECT_EQ(0, apply({bad_op, bad_class, wrong_kind, out_of_range, picture_modify}));
  EXPECT_EQ(before, root_bytes());
  // A record that needs a download fails the batch on a broken channel.
  EXPECT_EQ(sync::kUpdateFailed, apply({record(store::kOpNew, store::kClassCase, s)}));
}

// The applied list already holds an identical modify, so the record is skipped before any download
// is tried on the closed channel. The list keeps its size of 1 because the duplicate is not added
// again.
TEST_F(Applier, DuplicateModifyIsSkippedWithoutDownload) {
  store::Stamp s = store::new_stamp(store::kKindCase);
  sync::AppliedList applied{record(store::kOpModify, store::kClassCase, s)};
  EXPECT_EQ(
      0, sync::apply_batch(channel_, {record(store::kOpModify, store::kClassCase, s)}, &applied));
  EXPECT_EQ(1u, applied.size());
}

}  // namespace
}  // namespace wf::signin::testing
