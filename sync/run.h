// The sync run and what it is made of: the update that applies other machines' changes, the
// first download of a whole store at sign-in, the full upload of a store the cloud does not
// hold yet, the settings upload, the commit of the change journal, and the password change.
//
// Everything here runs on a sync thread inside the frame of sync/frame.h, on an open channel,
// and writes one status line per step (set_sync_status). Downloaded files are written to a
// side file and renamed over the old one, so a failure never leaves half a file; the store's
// open record files are reopened after such a replacement.
//
// No note is lost in a sync:
//  - edits made while a commit runs stay in the journal for the next run (the commit removes
//    exactly the records it sent);
//  - a downloaded Frame or Dir keeps the cases or whiteboards this machine added and has not
//    committed yet (merged into the downloaded list and journalled again);
//  - a local edit of a post that loses against a cloud edit is kept as a conflict copy beside
//    it on the same whiteboard.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/client.h"
#include "sync/wire.h"

namespace wf::sync {

// ---- Status lines (GBK) ---------------------------------------------------------------------

inline constexpr char kMsgCfgPutFailed[] = "提交配置文件时遇到网络错误(sync_cfgPut)";
inline constexpr char kMsgHandshake[] = "commit: 正在握手...";
inline constexpr char kMsgHandshakeFailed[] = "commit: 握手时遇到网络错误(sync_timeConfer)";
inline constexpr char kMsgConfirmFailed[] = "commit: 确认同步时间时遇到网络错误(sync_timeConfer)";
inline constexpr char kMsgCommitDone[] = "commit: 同步完成";
inline constexpr char kMsgPasswordSending[] = "commit: 正在修改密码...";
inline constexpr char kMsgPasswordFailed[] = "commit: 修改密码时遇到网络错误(sync_commit)";
inline constexpr char kMsgPasswordDone[] = "密码修改完成";

inline constexpr char kMsgUpdTimeGet[] = "update: 发生网络错误(sync_timeGet)";
inline constexpr char kMsgUpdNoCloud[] = "update: 云端没有同步数据";
inline constexpr char kMsgUpdUpToDate[] = "update: 已是最新";
inline constexpr char kMsgUpdFirstLog[] = "update: 获取日志时遇到网络错误(get_first_log)";
inline constexpr char kMsgUpdGetUpdate[] = "update: 获取更新时遇到网络错误(get_update)";
inline constexpr char kMsgUpdNextLog[] = "update: 获取日志时遇到网络错误(get_next_log)";
inline constexpr char kMsgUpdAllDone[] = "update: 全部更新完毕";
inline constexpr char kMsgUpdRebuild[] = "update: 正在重新构造数据...";
inline constexpr char kMsgUpdNewDir[] = "update: 新目录...";
inline constexpr char kMsgUpdNewFrame[] = "update: 新分区...";
inline constexpr char kMsgUpdNewCase[] = "update: 新便签...";
inline constexpr char kMsgUpdNewPicture[] = "update: 新图片...";
inline constexpr char kMsgUpdDelDir[] = "update: 删除目录...";
inline constexpr char kMsgUpdDelFrame[] = "update: 删除分区...";
inline constexpr char kMsgUpdDelCase[] = "update: 删除便签...";
inline constexpr char kMsgUpdModify[] = "update: 修改内容...";
inline constexpr char kMsgUpdName[] = "update: 名字...";
inline constexpr char kMsgUpdPosition[] = "update: 位置...";
inline constexpr char kMsgUpdPassword[] = "update: 更改密码...";
// Untrusted replies that are refused (the record is skipped, nothing is written).
inline constexpr char kMsgUpdBadRecord[] = "update: 跳过无法识别的记录...";
inline constexpr char kMsgUpdBadObject[] = "update: 跳过损坏的对象...";
inline constexpr char kMsgUpdConflict[] = "update: 保留本机修改为冲突副本...";
// The notice line of cases kept from a whiteboard another machine deleted: the whiteboard's
// name, how many cases, the whiteboard that took them.
inline constexpr char kMsgKeptFromDeletedHere[] =
    "白板「%s」已在本机删除，另一台电脑在其上新增或改动的 %d 个便签已移到「%s」";
inline constexpr char kMsgRescuedCases[] =
    "白板「%s」已在另一台电脑上删除，本机改动过的 %d 个便签已移到「%s」";
// The title mark of a conflict copy.
inline constexpr char kConflictMark[] = "[冲突副本]";

inline constexpr char kMsgFdNoTime[] = "没有得到同步时间";
inline constexpr char kMsgFdCfg[] = "获取配置文件时遇到网络错误";
inline constexpr char kMsgFdRoot[] = "获取 ROOT 文件时遇到网络错误";
inline constexpr char kMsgFdDir[] = "目录...";
inline constexpr char kMsgFdDirFailed[] = "获取目录时遇到网络错误";
inline constexpr char kMsgFdTimelineFailed[] = "获取 timeline 时遇到网络错误";
inline constexpr char kMsgFdPicture[] = "图片...";
inline constexpr char kMsgFdPictureFailed[] = "获取图片时遇到网络错误";
inline constexpr char kMsgFdFrame[] = "分区...";
inline constexpr char kMsgFdFrameFailed[] = "获取分区时遇到网络错误";
inline constexpr char kMsgFdData[] = "数据...";
inline constexpr char kMsgFdDataFailed[] = "获取数据时遇到网络错误";

inline constexpr char kMsgUpDir[] = "sync: 正在提交目录...";
inline constexpr char kMsgUpDirFailed[] = "sync: 提交目录时遇到网络错误(sync_filePut)";
inline constexpr char kMsgUpTimelineFailed[] = "sync: 提交 timeline 时遇到网络错误(sync_filePut)";
inline constexpr char kMsgUpFrame[] = "sync: 正在提交分区...";
inline constexpr char kMsgUpFrameFailed[] = "sync: 提交分区时遇到网络错误(sync_bufPut)";
inline constexpr char kMsgUpData[] = "sync: 正在提交数据...";
inline constexpr char kMsgUpDataFailed[] = "sync: 提交数据时遇到网络错误(sync_bufPut)";
inline constexpr char kMsgUpRoot[] = "sync: 正在提交 ROOT 文件";
inline constexpr char kMsgUpRootFailed[] = "sync: 提交 ROOT 文件时遇到网络错误(sync_rootPut)";
inline constexpr char kMsgUpCfg[] = "sync: 正在提交配置文件";
inline constexpr char kMsgUpCfgFailed[] = "sync: 提交配置文件时遇到网络错误(sync_cfgPut)";
inline constexpr char kMsgUpDone[] = "sync: 同步完毕";

// ---- Results ----------------------------------------------------------------------------------

inline constexpr int kRunFailed = -1;  // a step failed; its line is in the status text
inline constexpr int kUpdateFailed = -1;

// First download codes for the sign-in screen.
inline constexpr int kFdBusy = -1;
inline constexpr int kFdNoChannel = -2;
inline constexpr int kFdNoCloudData = -3;
inline constexpr int kFdFailedRoot = -4;      // time, settings or root files
inline constexpr int kFdFailedTimeline = -5;  // a Dir, a timeline or a picture
inline constexpr int kFdFailedFrame = -6;
inline constexpr int kFdStoppedData = 1;  // case data stopped early; the account opens

// ---- The pieces -------------------------------------------------------------------------------

// The account's "sync" file: the stamp of the last completed sync (all zero when missing).
wire::Stamp read_sync_stamp();
int write_sync_stamp(const wire::Stamp& s);

// The update: fetches and applies the log after the local sync stamp. 0 (also when there was
// nothing to do) or kUpdateFailed (the channel is closed then).
int update(Channel& ch);

// The records applied so far in one update, for the duplicate test of modify records.
using AppliedList = std::vector<wire::ChangeRecord>;
// Applies one log batch in order. 0, or kUpdateFailed when a download failed (the channel is
// closed; the records before it stay applied). Every record is untrusted: refused records
// are skipped with a status line.
int apply_batch(Channel& ch, const std::vector<wire::ChangeRecord>& batch, AppliedList* applied);

// The first download at sign-in; codes above, or 0.
int first_download(Channel& ch);
// The same inside the first-download frame (busy flag, channel closed at the end).
int run_first_download(Channel& ch);

// The full upload of the loaded store: 0 or kRunFailed.
int full_upload(Channel& ch);
// sync_cfgPut of the account's config.cfg as stored.
int settings_upload(Channel& ch);

// The commit loop over the first `count` journal records: 0 or kRunFailed.
int commit_loop(Channel& ch, size_t count);

// The sync run's work (inside the frame): 0 or kRunFailed.
int sync_run_work(Channel& ch, const wire::Stamp& t);
// The whole sync run in its frame on the given channel; the frame's code or the work's.
int run_sync(Channel& ch);
// The desk's sync button and Ctrl+U: the sync run, detached, on lv2(). Nothing when the
// account is not signed in through the server or another sync thread runs.
void start_sync_run();

// The password change in its frame: 0 or kRunFailed (or a frame code).
int run_password_change(Channel& ch, const std::string& password);
void start_password_change(const std::string& password);

// Test hook: called with every status line the run's steps write.
inline std::function<void(const char*)> g_status_step_hook;
// Test hook: called by the commit loop after record i has been handled.
inline std::function<void(size_t)> g_commit_step_hook;

}  // namespace wf::sync
