// The sync service's wire format, laid out once for the client (sync/) and the server
// (server/): the ports, every command code of both tiers and of the update sign-in server,
// every fixed block with its named field offsets, the result codes the peers exchange and the
// size limits that bound every length read from the network.
//
// Rules of the format: integers little-endian (the host order on every target, asserted
// below) with no padding; texts are zero-terminated GBK in fixed fields; every request starts
// with a u16 command code and has no length prefix: the layout follows from the code, and
// variable parts carry their own i32 (or u16) length. Requests are never acknowledged.
//
// The change record and the stamp are the store's own layouts (store/records.h,
// store/stamp.h): the journal's bytes travel unchanged.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "store/records.h"
#include "store/stamp.h"
#include "store/timeline.h"

namespace wf::wire {

static_assert(std::endian::native == std::endian::little,
              "the wire structs are copied as they lie in memory");

using store::ChangeRecord;
using store::Stamp;

// ---- Ports ---------------------------------------------------------------------------------

inline constexpr int kLv1Port = 9910;  // first tier; also the update sign-in server
inline constexpr int kLv2Port = 9911;  // second tier, the sync channel

// ---- Command codes (u16, the first two bytes of every request or message) ------------------

namespace cmd {
// First tier.
inline constexpr uint16_t lv1_hello = 0x2005;  // client-info block -> hello reply
// Second tier (the sync channel).
inline constexpr uint16_t sync_keepAlive = 0x1004;      // nothing; no reply
inline constexpr uint16_t acc_register = 0x2100;        // account block -> account block
inline constexpr uint16_t acc_login = 0x2101;           // account block -> account block
inline constexpr uint16_t acc_localNew = 0x2108;        // nothing; no reply
inline constexpr uint16_t sync_hasData = 0x2150;        // H -> u16 (1 data, 0 none)
inline constexpr uint16_t sync_rootGet = 0x2160;        // H -> i32 L1, L1 bytes, i32 L2, L2 bytes
inline constexpr uint16_t sync_cfgGet = 0x2161;         // H -> i32 n, n bytes
inline constexpr uint16_t sync_fileGet = 0x2162;        // H + stamp -> i32 n, n bytes
inline constexpr uint16_t sync_timeGet = 0x2164;        // H -> stamp
inline constexpr uint16_t sync_rootPut = 0x2165;        // H, i32 L1, L1 bytes, i32 L2, L2 bytes
inline constexpr uint16_t sync_cfgPut = 0x2166;         // H, i32 n, n bytes
inline constexpr uint16_t sync_filePut = 0x2167;        // H + stamp + length n, n bytes
inline constexpr uint16_t sync_bufPut = 0x2168;         // H + stamp + length n, n bytes
inline constexpr uint16_t sync_timelineCheck = 0x2179;  // user pair, change record
inline constexpr uint16_t sync_timeConfer = 0x2180;     // H + length 16 + stamp -> stamp
inline constexpr uint16_t sync_timeConfirm = 0x2181;    // H + length 16 + stamp
inline constexpr uint16_t sync_commit = 0x2182;         // user pair, record (size = n), n bytes
inline constexpr uint16_t sync_commit2 = 0x2183;        // user pair, change record
inline constexpr uint16_t get_first_log = 0x2184;       // H + length 16 + P -> log batch
inline constexpr uint16_t get_next_log = 0x2185;        // H + length 16 + P -> log batch or 0
inline constexpr uint16_t sync_statGet = 0x2187;        // user pair -> statistics block
inline constexpr uint16_t sync_feedback = 0x2188;       // user pair, i32 L1, text, i32 L2, text
// Update sign-in server (port kLv1Port), used by the update program.
inline constexpr uint16_t upd_hello = 0x2000;       // to server: client-info block
inline constexpr uint16_t upd_keepAlive = 0x1004;   // to server: nothing, every 1000 ms
inline constexpr uint16_t upd_version = 0x2001;     // from server: UpdateVersion
inline constexpr uint16_t upd_imageBegin = 0x1016;  // from server: u32 total length
inline constexpr uint16_t upd_imagePiece = 0x1017;  // from server: u32 n, n bytes
inline constexpr uint16_t upd_imageLast = 0x1018;   // from server: u32 n, n bytes
inline constexpr uint16_t upd_bye = 0x2010;         // from server: u16 n, n bytes of text
}  // namespace cmd

inline constexpr size_t kCodeSize = 2;

// ---- Stamp (16 bytes, store/stamp.h) -------------------------------------------------------

inline constexpr size_t kStampSize = store::kStampSize;
static_assert(sizeof(Stamp) == 16);
// A stamp of kind kKindTimePoint is a point in time (the sync times), not an object.
inline constexpr uint16_t kKindTimePoint = store::kKindTimePoint;
// The cloud's sync time of an account that holds no sync data: kind 0xFFFF, this year.
inline constexpr uint16_t kNoSyncYear = 1982;

// ---- Change record (128 bytes, store/records.h) --------------------------------------------

inline constexpr size_t kChangeRecordSize = store::kChangeRecordSize;
static_assert(sizeof(ChangeRecord) == 128);
static_assert(offsetof(ChangeRecord, content_size) == store::kChangeSize);
// In the copy that sync_commit sends, content_size holds the body length that follows.

// ---- Client-info block (164 bytes), sent with lv1_hello and the update hello -----------------

// Request kinds (byte 100).
inline constexpr uint8_t kKindUpdate = 2;  // the update program
inline constexpr uint8_t kKindSignIn = 4;
inline constexpr uint8_t kKindNewAccount = 5;  // registration or a new local account
inline constexpr uint8_t kKindLocalInUse = 7;  // the local account is in use
inline constexpr uint16_t kLanguageChinese = 0x0804;
// The reserved address that local accounts report in the e-mail field.
inline constexpr char kLocalAccountEmail[] = "__Local__@local.wrenfield.net";

#pragma pack(push, 1)
struct ClientInfo {
  int32_t physical_cores;      // 0
  int32_t logical_processors;  // 4
  int32_t clock_mhz;           // 8
  int32_t memory_mib;          // 12
  int32_t version_code;        // 16: major * 1000000 + minor * 10000 + build
  char public_address[16];     // 20: dotted IPv4 text, "0.0.0.0" until known
  char brand[64];              // 36: processor brand, leading blanks removed
  uint8_t request_kind;        // 100: kKind... above
  uint8_t zero101[3];          // 101
  uint8_t os_major;            // 104
  uint8_t os_minor;            // 105
  uint16_t language;           // 106: kLanguageChinese (the update program: its setting)
  char email[56];              // 108
};
#pragma pack(pop)
inline constexpr size_t kClientInfoSize = 164;
inline constexpr size_t kInfoCores = 0;
inline constexpr size_t kInfoLogical = 4;
inline constexpr size_t kInfoClock = 8;
inline constexpr size_t kInfoMemory = 12;
inline constexpr size_t kInfoVersion = 16;
inline constexpr size_t kInfoPublicAddress = 20;
inline constexpr size_t kInfoBrand = 36;
inline constexpr size_t kInfoRequestKind = 100;
inline constexpr size_t kInfoOsMajor = 104;
inline constexpr size_t kInfoOsMinor = 105;
inline constexpr size_t kInfoLanguage = 106;
inline constexpr size_t kInfoEmail = 108;
static_assert(sizeof(ClientInfo) == kClientInfoSize);
static_assert(offsetof(ClientInfo, logical_processors) == kInfoLogical);
static_assert(offsetof(ClientInfo, clock_mhz) == kInfoClock);
static_assert(offsetof(ClientInfo, memory_mib) == kInfoMemory);
static_assert(offsetof(ClientInfo, version_code) == kInfoVersion);
static_assert(offsetof(ClientInfo, public_address) == kInfoPublicAddress);
static_assert(offsetof(ClientInfo, brand) == kInfoBrand);
static_assert(offsetof(ClientInfo, request_kind) == kInfoRequestKind);
static_assert(offsetof(ClientInfo, os_major) == kInfoOsMajor);
static_assert(offsetof(ClientInfo, os_minor) == kInfoOsMinor);
static_assert(offsetof(ClientInfo, language) == kInfoLanguage);
static_assert(offsetof(ClientInfo, email) == kInfoEmail);

// ---- lv1_hello reply: u16 (not read), server block, notice -------------------------------

#pragma pack(push, 1)
struct ServerBlock {
  int32_t major;         // 0: newest program version
  int32_t minor;         // 4
  int32_t build;         // 8
  uint8_t unread12[10];  // 12
  char lv2_address[16];  // 22: dotted IPv4 text of the second tier
  uint8_t unread38[90];  // 38
};
#pragma pack(pop)
inline constexpr size_t kServerBlockSize = 128;
inline constexpr size_t kServerMajor = 0;
inline constexpr size_t kServerMinor = 4;
inline constexpr size_t kServerBuild = 8;
inline constexpr size_t kServerLv2Address = 22;
inline constexpr size_t kLv2AddressMax = 15;  // characters, without the terminator
static_assert(sizeof(ServerBlock) == kServerBlockSize);
static_assert(offsetof(ServerBlock, minor) == kServerMinor);
static_assert(offsetof(ServerBlock, build) == kServerBuild);
static_assert(offsetof(ServerBlock, lv2_address) == kServerLv2Address);

// The hello reply on the wire: u16 (any value), the server block, then the notice: i32 id,
// u16 length n, n bytes of GBK text without a terminator. A server without a notice sends
// id -1 and length 0.
inline constexpr size_t kHelloLeadSize = 2;
inline constexpr size_t kNoticeHeadSize = 6;  // i32 id + u16 length
inline constexpr int32_t kNoNotice = -1;
inline constexpr size_t kNoticeMax = 4095;  // longer texts end the notice step

// Version code: major * 1000000 + minor * 10000 + build.
constexpr int64_t version_code(int64_t major, int64_t minor, int64_t build) {
  return major * 1000000 + minor * 10000 + build;
}

// ---- Account block (128 bytes): acc_login and acc_register, request and reply -------------

#pragma pack(push, 1)
struct AccountBlock {
  int32_t result;        // 0: -1 in a request; the result code in the reply
  int32_t user_id;       // 4: -1 for an account this machine has not stored
  int32_t user_key;      // 8: the stored value, or 0
  char email[32];        // 12
  char password[32];     // 44: sent in clear
  int32_t verification;  // 76: kRegisterVerification in acc_register, else 0
  uint8_t zero80[48];    // 80
};
#pragma pack(pop)
inline constexpr size_t kAccountBlockSize = 128;
inline constexpr size_t kAccResult = 0;
inline constexpr size_t kAccUserId = 4;
inline constexpr size_t kAccUserKey = 8;
inline constexpr size_t kAccEmail = 12;
inline constexpr size_t kAccPassword = 44;
inline constexpr size_t kAccVerification = 76;
static_assert(sizeof(AccountBlock) == kAccountBlockSize);
static_assert(offsetof(AccountBlock, user_id) == kAccUserId);
static_assert(offsetof(AccountBlock, user_key) == kAccUserKey);
static_assert(offsetof(AccountBlock, email) == kAccEmail);
static_assert(offsetof(AccountBlock, password) == kAccPassword);
static_assert(offsetof(AccountBlock, verification) == kAccVerification);

inline constexpr int32_t kRegisterVerification = 418263;
inline constexpr int32_t kAccRequest = -1;  // result field of a request
// Result codes of the reply. Any code not listed as a failure is success; the server
// answers kAccOk.
inline constexpr int32_t kAccOk = 0;
inline constexpr int32_t kLoginNoUser = 0x2102;  // the user does not exist
inline constexpr int32_t kLoginWrongPassword = 0x2103;
inline constexpr int32_t kLoginUnknown = 0x2106;     // failed for an unknown reason
inline constexpr int32_t kRegisterExists = 0x2111;   // the account already exists
inline constexpr int32_t kRegisterClosed = 0x2112;   // the server accepts no registrations
inline constexpr int32_t kRegisterBadCode = 0x2113;  // the verification check failed

// ---- Request header (32 bytes), "H" ---------------------------------------------------------

#pragma pack(push, 1)
struct RequestHeader {
  uint32_t reserved;  // 0: zero
  uint32_t length;    // 4: body length where the command says so, else zero
  int32_t user_id;    // 8
  int32_t user_key;   // 12
  Stamp stamp;        // 16: where the command has one, else zero
};
#pragma pack(pop)
inline constexpr size_t kRequestHeaderSize = 32;
inline constexpr size_t kHeadReserved = 0;
inline constexpr size_t kHeadLength = 4;
inline constexpr size_t kHeadUserId = 8;
inline constexpr size_t kHeadUserKey = 12;
inline constexpr size_t kHeadStamp = 16;
static_assert(sizeof(RequestHeader) == kRequestHeaderSize);
static_assert(offsetof(RequestHeader, length) == kHeadLength);
static_assert(offsetof(RequestHeader, user_id) == kHeadUserId);
static_assert(offsetof(RequestHeader, user_key) == kHeadUserKey);
static_assert(offsetof(RequestHeader, stamp) == kHeadStamp);

// ---- User pair (8 bytes): the lead of the commit, timeline-check, stat and feedback requests

#pragma pack(push, 1)
struct UserPair {
  int32_t user_id;   // 0
  int32_t user_key;  // 4
};
// sync_commit, sync_commit2 and sync_timelineCheck: the pair, then the change record
// (sync_commit: then content_size body bytes).
struct CommitHead {
  UserPair user;        // 0
  ChangeRecord record;  // 8
};
#pragma pack(pop)
inline constexpr size_t kUserPairSize = 8;
inline constexpr size_t kCommitHeadSize = 136;
inline constexpr size_t kCommitRecord = 8;
static_assert(sizeof(UserPair) == kUserPairSize);
static_assert(sizeof(CommitHead) == kCommitHeadSize);
static_assert(offsetof(CommitHead, record) == kCommitRecord);

// ---- Replies --------------------------------------------------------------------------------

// sync_hasData: u16.
inline constexpr uint16_t kHasData = 1;
inline constexpr uint16_t kHasNoData = 0;

// sync_statGet: 64 bytes.
#pragma pack(push, 1)
struct StatBlock {
  int64_t uploaded;      // 0: bytes uploaded by the account
  int64_t downloaded;    // 8: bytes downloaded
  uint8_t unread16[48];  // 16
};
#pragma pack(pop)
inline constexpr size_t kStatBlockSize = 64;
inline constexpr size_t kStatUploaded = 0;
inline constexpr size_t kStatDownloaded = 8;
static_assert(sizeof(StatBlock) == kStatBlockSize);
static_assert(offsetof(StatBlock, downloaded) == kStatDownloaded);

// Log batches. get_first_log: i32 n, stamp (the new P), n bytes. get_next_log: i32 n; when
// n = 0 nothing follows (the series has ended), otherwise stamp, n bytes. The n bytes hold
// n / 128 whole change records (trailing bytes are ignored). The server serves one commit
// per batch.
inline constexpr size_t kLogLengthSize = 4;
inline constexpr size_t kLogBatchHeadSize = kLogLengthSize + kStampSize;  // 20

// ---- Size limits -----------------------------------------------------------------------------

// Piece size of every send and receive call.
inline constexpr size_t kPieceSize = 4096;
// Expanded images.
inline constexpr size_t kRootFrameSize = store::kRootRecordSize;       // 4804
inline constexpr size_t kRootTimelineSize = store::kTimelineRootSize;  // 6000
inline constexpr size_t kConfigImageSize = 2200;                       // config.cfg, as stored
inline constexpr size_t kDownloadBufferSize = 65536;                   // one expanded object
// Compressed bodies (what an i32 length may announce, what a sender may send).
inline constexpr int32_t kFileGetMax = 65536;     // sync_fileGet, non-picture kinds
inline constexpr int32_t kRootPartMax = 8192;     // each part of sync_rootGet / sync_rootPut
inline constexpr int32_t kCfgMax = 4096;          // sync_cfgGet / sync_cfgPut
inline constexpr int32_t kPutBodyMax = 65536;     // sync_filePut, sync_bufPut (non-picture)
inline constexpr int32_t kCommitBodyMax = 63356;  // sync_commit (non-picture)
// Pictures travel unchanged, received into memory of their own length, which this caps.
inline constexpr int32_t kPictureMax = 16 * 1024 * 1024;
// A log batch (bytes of change records): 65536 records.
inline constexpr int32_t kLogBatchMax = 65536 * static_cast<int32_t>(kChangeRecordSize);
// sync_feedback: each of the two texts.
inline constexpr int32_t kFeedbackTextMax = 65536;

// Kinds that travel (store/stamp.h) and how their content goes: pictures unchanged, all
// others compressed with the block stream (store/compress.h).
constexpr bool is_picture_kind(uint16_t kind) { return (kind & 0x7FFF) == store::kKindPicture; }
// True for the kinds of the table (with or without the removed mark), false otherwise.
constexpr bool is_travelling_kind(uint16_t kind) {
  const uint16_t k = kind & 0x7FFF;
  return k == store::kKindDir || (k >= store::kKindObject && k <= store::kKindPicture) ||
         k == store::kKindTimeline || k == store::kKindFrame;
}
// Expanded size of a travelling kind, 0 for pictures (their file's length) and other kinds.
constexpr size_t content_size_of(uint16_t kind) {
  const uint16_t k = kind & 0x7FFF;
  if (k == store::kKindDir) return store::kDirRecordSize;
  if (k >= store::kKindObject && k < store::kKindPicture) return store::kCaseRecordSize;
  if (k == store::kKindTimeline) return store::kMonthTimelineSize;
  if (k == store::kKindFrame) return store::kFrameRecordSize;
  return 0;
}

// ---- Stamps in time ------------------------------------------------------------------------

// The time value of a stamp: year * 10^10 + month * 10^8 + day * 10^6 + hour * 10^4 +
// minute * 100 + second. Kind, serial and the other bytes take no part.
constexpr int64_t stamp_value(const Stamp& s) {
  return static_cast<int64_t>(s.year) * 10000000000LL +
         static_cast<int64_t>(s.month) * 100000000LL + static_cast<int64_t>(s.day) * 1000000LL +
         static_cast<int64_t>(s.hour) * 10000LL + static_cast<int64_t>(s.minute) * 100LL + s.second;
}
// Stamp a is not earlier than b.
constexpr bool not_earlier(const Stamp& a, const Stamp& b) {
  return stamp_value(a) >= stamp_value(b);
}
// The date and time fields lie in their ranges (zero allowed, as in the all-zero stamp and in
// the month timelines' stamps). Stamps read from the network are refused otherwise.
constexpr bool stamp_in_range(const Stamp& s) {
  return s.month <= 12 && s.day <= 31 && s.hour <= 23 && s.minute <= 59 && s.second <= 59;
}
// The cloud holds no sync data for the account.
constexpr bool is_no_sync_time(const Stamp& q) {
  return q.kind == kKindTimePoint && q.year == kNoSyncYear;
}

// ---- Maintenance window and timings ----------------------------------------------------------

// Local times with hour * 10000 + minute * 100 + second at or below this are the service's
// maintenance window (00:00:00 to 00:04:59).
inline constexpr int kMaintenanceEnd = 459;
inline constexpr int kKeepAliveMs = 5000;        // sync channel keep-alive period
inline constexpr int kUpdateKeepAliveMs = 1000;  // update sign-in connection
inline constexpr int kStatusShowMs = 2000;       // the status line stays this long

// ---- Update sign-in server messages ---------------------------------------------------------

#pragma pack(push, 1)
struct UpdateVersion {  // body of upd_version
  uint32_t major;       // 0
  uint32_t minor;       // 4
  uint32_t patch;       // 8
  uint32_t size;        // 12: no visible effect
};
#pragma pack(pop)
inline constexpr size_t kUpdateVersionSize = 16;
static_assert(sizeof(UpdateVersion) == kUpdateVersionSize);
inline constexpr uint32_t kUpdatePieceMax = 8192;  // n of upd_imagePiece / upd_imageLast

// ---- Byte access ----------------------------------------------------------------------------

// Reads or writes a plain value at a byte position (no alignment needed).
template <class T>
inline T load(const void* at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}
template <class T>
inline void store_at(void* at, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(at, &v, sizeof(T));
}

}  // namespace wf::wire
