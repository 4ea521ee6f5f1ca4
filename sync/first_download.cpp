// The first download at sign-in: the whole store of a cloud account that this machine does
// not hold yet. Settings, root files, Dirs, the month timelines with the Frames and pictures
// they list, then every case of every Frame; the root files are written last, so a download
// that stops early leaves them missing and the next sign-in starts again. Until then nothing
// on disk is in force, so a file that does not exist yet is written in place (one that
// exists, from a download cut off before, is replaced through a side file); the folders made
// are remembered for the run. Everything received is checked before it is written.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/paths.h"
#include "platform/picture_codec.h"
#include "store/datastore.h"
#include "store/records.h"
#include "store/records_io.h"
#include "store/timeline.h"
#include "sync/frame.h"
#include "sync/run.h"
#include "sync/run_files.h"

namespace wf::sync {
namespace {

using store::Stamp;

constexpr const char* kTreeFolders[] = {
    "0",        "0\\frame", "0\\timeline", "1",      "1\\object", "1\\pass", "1\\who",
    "1\\where", "1\\when",  "1\\what",     "1\\why", "1\\result", "1\\jpg"};

void make_tree() {
  const std::string root = store::store_root();
  platform::make_folder(root.substr(0, root.size() - 1));
  for (const char* f : kTreeFolders) platform::make_folder(root + f);
}

bool stamp_usable(const Stamp& s) {
  return wire::stamp_in_range(s) && s.year < store::kTimelineYears && s.month >= 1 && s.day >= 1;
}

// Downloads a non-picture object of exactly its kind's size and writes it. 1 written,
// 0 refused (wrong size or damaged: skipped), -1 the request failed.
int fetch_object(Channel& ch, const Stamp& s, std::vector<uint8_t>* bytes,
                 store::MadeFolders* folders) {
  const long n = sync_fileGet(ch, s, bytes);
  if (n <= 0) return -1;
  bytes->resize(static_cast<size_t>(n));
  if (!stamp_usable(s) || bytes->size() != wire::content_size_of(s.kind)) return 0;
  const uint16_t k = s.kind & 0x7FFF;
  if (k == store::kKindFrame && store::check_frame_record(bytes->data(), bytes->size()) != 0)
    return 0;
  if (k == store::kKindCase && store::check_case_record(bytes->data(), bytes->size()) != 0)
    return 0;
  if (store::object_folders(s, folders) != 0) return 0;
  return store::write_unlisted_file(store::object_path(s), bytes->data(), bytes->size(),
                                    store::kFlushLater) == 0
             ? 1
             : 0;
}

struct Download {
  Channel& ch;
  Stamp t;
  std::unique_ptr<store::RootRecord> root = std::make_unique<store::RootRecord>();
  store::TimelineRoot timeline_root{};
  std::vector<uint8_t> config;
  Stamp q{};
  std::vector<uint8_t> buf;
  store::MadeFolders folders;  // made during this run
};

int fetch_heads(Download& d) {
  if (sync_timeGet(d.ch, &d.q) != 0) {
    status(kMsgFdNoTime);
    return kFdFailedRoot;
  }
  d.config.assign(wire::kConfigImageSize, 0);
  const long n = sync_cfgGet(d.ch, d.config.data());
  if (n <= 0) {
    status(kMsgFdCfg);
    return kFdFailedRoot;
  }
  d.config.resize(static_cast<size_t>(n));
  if (sync_rootGet(d.ch, reinterpret_cast<uint8_t*>(d.root.get()),
                   reinterpret_cast<uint8_t*>(&d.timeline_root)) != 0 ||
      store::check_root_record(d.root.get(), sizeof *d.root) != 0) {
    status(kMsgFdRoot);
    return kFdFailedRoot;
  }
  return 0;
}

int fetch_dirs(Download& d) {
  for (uint32_t i = 0; i < d.root->dir_count; ++i) {
    Stamp s = d.root->dir_stamps[i];
    status(kMsgFdDir, s);
    s.kind = store::kKindDir;
    if (sync_fileGet(d.ch, s, &d.buf) <= 0) {
      status(kMsgFdDirFailed);
      return kFdFailedTimeline;
    }
    if (!stamp_usable(s) || d.buf.size() < store::kDirRecordSize ||
        store::check_dir_record(d.buf.data(), store::kDirRecordSize) != 0)
      continue;  // refused: the slot stays without a file
    store::object_folders(s, &d.folders);
    store::write_unlisted_file(store::dir_file_path(s), d.buf.data(), store::kDirRecordSize,
                               store::kFlushLater);
  }
  return 0;
}

// The objects one month lists: pictures and Frames (the cases follow from the Frames).
int fetch_month_objects(Download& d, const store::MonthTimeline& month) {
  std::vector<uint8_t> picture;
  for (uint32_t e = 0; e < month.entry_count; ++e) {
    const Stamp& s = month.entries[e];
    if (s.kind == store::kKindPicture) {
      status(kMsgFdPicture, s);
      const long n = sync_fileGetPicture(d.ch, s, &picture);
      if (n <= 0) {
        status(kMsgFdPictureFailed);
        return kFdFailedTimeline;
      }
      picture.resize(static_cast<size_t>(n));
      platform::Picture decoded;
      if (!stamp_usable(s) ||
          platform::decode_picture(picture.data(), picture.size(), &decoded) != 0 ||
          store::object_folders(s, &d.folders) != 0)
        continue;
      store::write_unlisted_file(store::object_path(s), picture.data(), picture.size(),
                                 store::kFlushLater);
    } else if (s.kind == store::kKindFrame) {
      status(kMsgFdFrame, s);
      if (fetch_object(d.ch, s, &d.buf, &d.folders) < 0) {
        status(kMsgFdFrameFailed);
        return kFdFailedFrame;
      }
    }
  }
  return 0;
}

int fetch_timelines(Download& d) {
  const int now = d.t.year * 100 + d.t.month;
  auto month = std::make_unique<store::MonthTimeline>();
  for (int y = 0; y < store::kTimelineYears; ++y) {
    if (d.timeline_root.year_flags[y] == 0) continue;
    char folder[32];
    std::snprintf(folder, sizeof folder, "0\\timeline\\%04d", y);
    platform::make_folder(store::store_root() + folder);
    for (int m = 1; m <= 12; ++m) {
      char line[64];
      std::snprintf(line, sizeof line, "timeline... %04d.%02d", y, m);
      status(line);
      Stamp s{};
      s.kind = store::kKindTimeline;
      s.year = static_cast<uint16_t>(y);
      s.month = static_cast<uint8_t>(m);
      const long n = sync_fileGet(d.ch, s, &d.buf);
      if (n < 0) {
        status(kMsgFdTimelineFailed);
        return kFdFailedTimeline;
      }
      if (n == 0) {
        if (y * 100 + m > now) return 0;
        continue;
      }
      if (store::check_month_timeline(d.buf.data(), static_cast<size_t>(n)) != 0 ||
          static_cast<size_t>(n) != store::kMonthTimelineSize)
        continue;
      std::memcpy(month.get(), d.buf.data(), sizeof *month);
      store::write_unlisted_file(store::timeline_month_path(y, m), month.get(), sizeof *month,
                                 store::kFlushLater);
      if (int rc = fetch_month_objects(d, *month); rc != 0) return rc;
    }
  }
  return 0;
}

// Every case of every Frame of every Dir. false when the walk stopped early.
bool fetch_cases(Download& d) {
  auto frame = std::make_unique<store::FrameRecord>();
  for (uint32_t i = 0; i < d.root->dir_count; ++i) {
    if (d.root->dir_names[i][0] == 0) continue;
    store::DirRecord dir;
    Stamp ds = d.root->dir_stamps[i];
    ds.kind = store::kKindDir;
    if (read_stored_exact(store::dir_file_path(ds), &dir, sizeof dir) != 0) return false;
    for (uint32_t j = 0; j < dir.frame_count && j < store::kFrameSlots; ++j) {
      if (read_stored_exact(store::object_path(dir.frame_stamps[j]), frame.get(), sizeof *frame) !=
              0 ||
          store::check_frame_record(frame.get(), sizeof *frame) != 0)
        continue;
      for (uint32_t k = 0; k < frame->case_count; ++k) {
        const Stamp& s = frame->case_stamps[k];
        status(kMsgFdData, s);
        if (!wire::is_travelling_kind(s.kind) || wire::is_picture_kind(s.kind)) continue;
        if (fetch_object(d.ch, s, &d.buf, &d.folders) < 0) {
          status(kMsgFdDataFailed);
          return false;
        }
      }
    }
  }
  return true;
}

int write_roots(Download& d) {
  // Every file written so far reaches the disk before the root files say the store is whole.
  if (flush_account_files() != 0) return -1;
  const std::string root = store::store_root();
  int rc = 0;
  rc |= store::replace_stored_file(store::root_file_path(), d.root.get(), sizeof *d.root);
  rc |= store::replace_stored_file(store::timeline_root_path(), &d.timeline_root,
                                   sizeof d.timeline_root);
  rc |= store::replace_stored_file(root + "config.cfg", d.config.data(), d.config.size());
  rc |= write_sync_stamp(d.q);
  return rc;
}

int first_download_work(Channel& ch, const wire::Stamp& t) {
  status(kMsgOpeningChannel);
  if (lv2_connect(ch) != 0) return kFdNoChannel;
  start_keepalive(ch);
  if (sync_hasData(ch) != 1) return kFdNoCloudData;
  make_tree();
  store::free_store();
  store::free_timeline();
  Download d{ch, t, std::make_unique<store::RootRecord>(), {}, {}, {}, {}, {}};
  if (int rc = fetch_heads(d); rc != 0) return rc;
  if (int rc = fetch_dirs(d); rc != 0) return rc;
  if (int rc = fetch_timelines(d); rc != 0) return rc;
  if (!fetch_cases(d)) return kFdStoppedData;
  return write_roots(d) == 0 ? 0 : kFdFailedRoot;
}

}  // namespace

int first_download(Channel& ch) {
  if (store::io::file_exists(store::root_file_path()) &&
      store::io::file_exists(store::timeline_root_path()))
    return 0;
  return run_sync_frame(SyncThread::kFirstDownload, ch, first_download_work);
}

int run_first_download(Channel& ch) { return first_download(ch); }

}  // namespace wf::sync
