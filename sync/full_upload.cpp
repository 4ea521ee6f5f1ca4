// The full upload of a store the cloud does not hold yet (every Dir, every month timeline with
// every object it lists, every Frame and case the store lists that no timeline does, the root
// files, the settings file), and the end of it: the journal
// records that were present when it began are removed, later ones stay for the next run.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "state/globals.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/timeline.h"
#include "sync/frame.h"
#include "sync/run.h"
#include "sync/run_files.h"

namespace wf::sync {
namespace {

using store::Stamp;

int upload_dirs(Channel& ch) {
  const uint32_t n = store::g_store.root.dir_count;
  for (uint32_t i = 0; i < n && i < store::kDirSlots; ++i) {
    const Stamp& s = store::g_store.root.dir_stamps[i];
    status(kMsgUpDir, s);
    const store::DirRecord& rec = store::g_store.dirs[i].rec;
    if (sync_filePut(ch, s, reinterpret_cast<const uint8_t*>(&rec), sizeof rec) != 0) {
      status(kMsgUpDirFailed);
      return kRunFailed;
    }
  }
  return 0;
}

int upload_month(Channel& ch, int y, int m, const store::MonthTimeline& month) {
  char line[64];
  std::snprintf(line, sizeof line, "sync: 正在提交 timeline... %04d.%02d", y, m);
  status(line);
  Stamp s{};
  s.kind = store::kKindTimeline;
  s.year = static_cast<uint16_t>(y);
  s.month = static_cast<uint8_t>(m);
  if (sync_filePut(ch, s, reinterpret_cast<const uint8_t*>(&month), sizeof month) != 0) {
    status(kMsgUpTimelineFailed);
    return kRunFailed;
  }
  for (uint32_t e = 0; e < month.entry_count && e < store::kTimelineEntries; ++e) {
    const Stamp& entry = month.entries[e];
    const bool frame = (entry.kind & 0x7FFF) == store::kKindFrame;
    status(frame ? kMsgUpFrame : kMsgUpData, entry);
    if (sync_bufPut(ch, entry) != 0) {
      status(frame ? kMsgUpFrameFailed : kMsgUpDataFailed);
      return kRunFailed;
    }
  }
  return 0;
}

int upload_timelines(Channel& ch, const store::TimelineRoot& root) {
  auto month = std::make_unique<store::MonthTimeline>();
  for (int y = 0; y < store::kTimelineYears; ++y) {
    if (root.year_flags[y] == 0) continue;
    for (int m = 1; m <= 12; ++m) {
      if (store::timeline_month_copy(y, m, month.get()) != 0) continue;
      if (upload_month(ch, y, m, *month) != 0) return kRunFailed;
    }
  }
  return 0;
}

// The Frames and cases the loaded store lists whose stamps no held month timeline lists (a
// month file that could not be read, an entry a crash cut off): the timelines' walk above
// never sends them, yet the cloud's lists name them. Copied under the desk data lock.
std::vector<Stamp> listed_outside_timelines() {
  std::vector<Stamp> listed;
  {
    std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
    for (int i = 0; i < store::dir_count() && i < store::kDirSlots; ++i) {
      for (int j = 0; j < store::frame_count(i) && j < store::kFrameSlots; ++j) {
        const store::FrameRecord* f = store::frame_record(i, j);
        if (!f) continue;  // not loaded: its file could not be read
        listed.push_back(f->own);
        for (int k = 0; k < store::case_count(i, j) && k < store::kCaseSlots; ++k)
          if (const store::CaseRecord* c = store::case_record(i, j, k)) listed.push_back(c->own);
      }
    }
  }
  std::vector<Stamp> outside;
  for (const Stamp& s : listed)
    if (store::timeline_find(s) < 0) outside.push_back(s);
  return outside;
}

int upload_unlisted(Channel& ch) {
  for (const Stamp& s : listed_outside_timelines()) {
    const bool frame = (s.kind & 0x7FFF) == store::kKindFrame;
    status(frame ? kMsgUpFrame : kMsgUpData, s);
    if (sync_bufPut(ch, s) != 0) {
      status(frame ? kMsgUpFrameFailed : kMsgUpDataFailed);
      return kRunFailed;
    }
  }
  return 0;
}

}  // namespace

int full_upload(Channel& ch) {
  const size_t sending = store::journal_begin_send();
  auto timeline_root = std::make_unique<store::TimelineRoot>();
  store::timeline_root_copy(timeline_root.get());
  int rc = upload_dirs(ch);
  if (rc == 0) rc = upload_timelines(ch, *timeline_root);
  if (rc == 0) rc = upload_unlisted(ch);
  if (rc == 0) {
    status(kMsgUpRoot);
    if (sync_rootPut(ch, reinterpret_cast<const uint8_t*>(&store::g_store.root),
                     reinterpret_cast<const uint8_t*>(timeline_root.get())) != 0) {
      status(kMsgUpRootFailed);
      rc = kRunFailed;
    }
  }
  if (rc == 0) {
    status(kMsgUpCfg);
    if (settings_upload(ch) != 0) {
      status(kMsgUpCfgFailed);
      rc = kRunFailed;
    }
  }
  // The root and settings uploads get no reply: ask whether the cloud now holds the data,
  // whose answer comes only after the server has taken every earlier request of this
  // channel. Only then is the upload complete and the journal's records sent.
  if (rc == 0 && sync_hasData(ch) != 1) {
    status(kMsgUpRootFailed);
    rc = kRunFailed;
  }
  if (rc != 0) {
    store::journal_end_send();
    return rc;
  }
  store::journal_remove_sent(sending);
  status(kMsgUpDone);
  return 0;
}

}  // namespace wf::sync
