// The sync client's connections: the sign-in record and the client-info block, the first
// tier's lv1_hello, the sync channel to the second tier (connect, close, keep-alive) and one
// function per request of the channel's command table.
//
// Who calls what: the sign-in screen calls start_sync_client() (frame.h) once, copies the
// e-mail into the client-info block, runs lv1_hello, lv2_connect(lv2()), acc_login or
// acc_register, and sets the sign-in record; the sync run, first download and full upload run
// inside run_sync_frame (frame.h) and call the requests below on lv2(). Tests and the server's
// tests may drive their own Channel objects with lv2_connect_to.
//
// Conventions of every request on a channel:
//  - The command code and the whole request are written under the channel's lock (the lv2
//    lock), so that a keep-alive never falls into the middle of a request. Bodies are read
//    from files and compressed before the lock is taken.
//  - The reply is read after the lock is released, by the thread that owns the channel.
//  - Any failure (a write, a read, a length or stamp out of bounds, an expansion error)
//    closes the channel before the request returns; later requests on it fail at once with
//    kFailSend until the owner connects again.
//  - Results: 0 (or a count) on success, kFailSend, kFailReply, kFailLength, kFailExpand
//    (replies.h), and the request's own codes listed with it. Nothing is retried.
//  - Requests with the 32-byte header take the user id and key from the channel (set by
//    lv2_connect from the sign-in record, or by the caller).
//
// Buffers: callers own every buffer they pass; requests copy what they send and write
// replies only into the caller's buffers within the room stated.
//
// Both tiers run through TLS unless server.cfg says "tls = off" (platform/tls_link.h): the
// handshake and the certificate check come right after the TCP connect, and a refusal closes
// the socket before the first byte of the protocol (kHelloRefused, kLv2Refused; the message
// is tls_refusal_message()). The bytes inside are the same in both transports.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/replies.h"
#include "sync/service_address.h"
#include "sync/wire.h"

namespace wf::sync {

// ---- Sign-in record --------------------------------------------------------------------------

inline constexpr int32_t kSignedInLocal = -1;  // the local account (never synced)
inline constexpr int32_t kSignedInNone = 0;
inline constexpr int32_t kSignedInOffline = 1;  // from stored credentials, without the server
inline constexpr int32_t kSignedInOnline = 2;   // through the server; sync threads may run

inline constexpr size_t kEmailSize = 64;                        // up to 63 characters
inline constexpr size_t kPasswordSize = 32;                     // up to 31 characters
inline constexpr size_t kNoticeLineSize = kNoticeTextSize + 8;  // "提醒：" + notice

struct SignInRecord {
  int32_t state = kSignedInNone;
  int32_t user_id = -1;
  int32_t user_key = 0;
  char email[kEmailSize] = {};
  char password[kPasswordSize] = {};
  bool has_server_block = false;  // set by the first successful lv1_hello of the run
  wire::ServerBlock server{};
  char lv2_address[wire::kLv2AddressMax + 1] = {};
  int32_t newest_version = 0;  // version code from the server block
  int32_t notice_id = wire::kNoNotice;
  char notice[kNoticeLineSize] = {};  // "提醒：%s"
};

// The record is written by the sign-in thread and lv1_hello and read by every sync thread;
// all access goes through these calls, under one lock.
SignInRecord signin_record();
// Sets the account part: state, user id and key, e-mail and password (cut to their fields).
void set_signin_account(int32_t state, int32_t user_id, int32_t user_key, const char* email,
                        const char* password);
void set_signin_state(int32_t state);
int32_t signin_state();
int32_t newest_version();
// Empties the whole record (start of a run; tests).
void reset_signin_record();
// Stores the server block and the lv2 address unless one is stored already (what the first
// successful lv1_hello does). Returns 1 when stored, 0 when one was there.
int adopt_server_block(const wire::ServerBlock& block);

// ---- Client-info block ---------------------------------------------------------------------

// Zeroes the block and fills the machine facts (cores, logical processors, clock, memory,
// operating-system version), version code 1010000, language 0x0804 and "0.0.0.0". With
// lookup, also starts the public-address thread (web/web.h), which fills the address field
// when it finishes; the block may be sent before that.
void fill_client_info(bool lookup_public_address);
// The machine facts alone, into any block (the update program fills its own block).
void fill_machine_facts(wire::ClientInfo* info);
void set_client_email(const char* email);
void set_client_public_address(const char* dotted);
wire::ClientInfo client_info();

// ---- First tier -----------------------------------------------------------------------------

inline constexpr int kHelloBusy = 1;           // another lv1_hello is in progress; nothing sent
inline constexpr int kHelloNoConnection = -1;  // name lookup, socket or connect failed
inline constexpr int kHelloFailed = -2;        // the request or the server block failed
inline constexpr int kHelloRefused = -4;       // TLS: the certificate did not verify, or no TLS
                                               // answer; nothing of the hello was sent

// One hello exchange on a fresh connection to host:port with the given block (no shared
// state touched): connect, send 0x2005 and the block, read the reply, close. 0,
// kHelloNoConnection, kHelloRefused or kHelloFailed. For the server's tests and for lv1_hello.
int lv1_exchange(const char* host, int port, const wire::ClientInfo& info, HelloReply* reply);

// The program's hello with request kind k (wire::kKind...): returns kHelloBusy at once when
// another hello is in progress, else writes k into the client-info block, exchanges with the
// service address's host on lv1_port (a failed name lookup uses the last address that
// resolved in this run), stores the server block and lv2 address when this run has none yet
// (a block whose lv2 address is not dotted IPv4 text fails the hello), and sets the notice:
// id -1 unless the whole notice was read, text "提醒：%s". 0, kHelloNoConnection,
// kHelloRefused, kHelloFailed or kHelloBusy. Callers treat kHelloBusy as success without a fresh
// block.
int lv1_hello(uint8_t request_kind);
// True while a lv1_hello runs.
bool lv1_busy();

// ---- Second tier: the sync channel ---------------------------------------------------------

// One sync channel. The program uses one (lv2()); tests and the server's tests may open
// several at once. Destroying a channel closes it and waits for its keep-alive threads.
class Channel {
 public:
  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool is_open() const { return open_.load(); }
  // Credentials that the header of every request carries.
  int32_t user_id = -1;
  int32_t user_key = 0;

  // Internal to the client (client.cpp): the lv2 lock, the socket, and the number of the
  // connection the socket belongs to, which binds each keep-alive to its connection.
  std::mutex lock;
  std::condition_variable closed;  // wakes keep-alives when the channel closes
  std::atomic<int> fd{-1};
  std::unique_ptr<platform::TlsLink> tls;  // the TLS of the socket, unless "tls = off"
  std::atomic<bool> open_{false};
  uint64_t generation = 0;  // under lock
  int keepalives = 0;       // under lock
};

// The program's sync channel.
Channel& lv2();

inline constexpr int kLv2NoLibrary = -1;  // kept for callers; the socket layer always starts
inline constexpr int kLv2NoSocket = -2;
inline constexpr int kLv2Unreachable = -3;  // no address, refused, unreachable or timed out
inline constexpr int kLv2Refused = -4;      // TLS: the certificate did not verify, or no TLS
                                            // answer; nothing was sent

// Connects to the sign-in record's lv2 address on the service address's lv2_port (dotted
// text, no name lookup) and takes the user id and key from the sign-in record. A channel that
// is still open is closed first. 0, kLv2NoSocket, kLv2Unreachable or kLv2Refused.
int lv2_connect(Channel& ch);
// The same to any dotted IPv4 address and port, with the channel's current credentials.
int lv2_connect_to(Channel& ch, const char* ipv4, int port);
// Why the last connection of this process (either tier) was refused over TLS
// (platform::TlsResult), and the text that tells the user.
int last_tls_refusal();
const char* tls_refusal_message();
// The status line for a failed lv2_connect: the TLS refusal, or the network error.
const char* lv2_failure_message(int lv2_connect_result);
// Closes the channel and marks it closed (nothing when it is closed already).
void lv2_close(Channel& ch);

// Starts the keep-alive thread of the channel's current connection: every keepalive_ms it
// sends sync_keepAlive under the lock; it ends at the first failed send (closing that
// connection) or as soon as that connection is closed, and never sends on a later one.
// Returns 0, or -1 when the channel is not open.
int start_keepalive(Channel& ch);
// Keep-alive threads of the channel still running.
int keepalive_count(Channel& ch);

// ---- Requests of the sync channel -----------------------------------------------------------

// Request-specific codes.
inline constexpr int kFailNoFile = -2;       // sync_cfgPut: config.cfg cannot be opened
inline constexpr int kFailPictureKind = -2;  // sync_filePut: pictures go by sync_bufPut
inline constexpr int kFailKind = -3;         // a kind outside the table (or an empty file)
inline constexpr int kFailNoMemory = -4;     // a body above its limit
inline constexpr int kFailOpen = -5;         // sync_bufPut: the object's file cannot be opened

// Keep-alive: the code only. 0 or kFailSend.
int sync_keepAlive(Channel& ch);

// acc_login / acc_register: sends *block (its result field is set to -1; acc_register sets
// the verification value) and reads the reply into *block. 0 or a failure; the caller reads
// block->result (wire::kLogin... / wire::kRegister...; other codes are success).
int acc_login(Channel& ch, wire::AccountBlock* block);
int acc_register(Channel& ch, wire::AccountBlock* block);
// acc_localNew: the code only. 0 or kFailSend.
int acc_localNew(Channel& ch);

// sync_hasData: 1 the cloud holds data for the account, 0 it holds none (any other u16 is
// passed on), -1 on every failure.
int sync_hasData(Channel& ch);

// sync_rootGet: root.frame (4804 bytes) and root.timeline (6000 bytes) into the caller's
// buffers; each part must expand to exactly its size. 0 or a failure.
int sync_rootGet(Channel& ch, uint8_t* root_frame, uint8_t* root_timeline);
// sync_cfgGet: the stored config.cfg image into out (room wire::kConfigImageSize). Returns
// its length (> 0) or a failure (a length of 0 fails).
long sync_cfgGet(Channel& ch, uint8_t* out);
// sync_fileGet, non-picture form: the expanded object into *out (at most 65536 bytes).
// Returns its length; 0 when the cloud does not hold the object; a failure otherwise.
// Picture kinds are refused (kFailKind, nothing sent).
long sync_fileGet(Channel& ch, const wire::Stamp& stamp, std::vector<uint8_t>* out);
// sync_fileGet, picture form (kinds 109 and 0x806D, else kFailKind): the picture unchanged
// into *out. Returns its length (> 0); length 0 is a failure.
long sync_fileGetPicture(Channel& ch, const wire::Stamp& stamp, std::vector<uint8_t>* out);
// sync_timeGet: the cloud's sync time into *out. 0 or a failure.
int sync_timeGet(Channel& ch, wire::Stamp* out);

// sync_rootPut: compresses and sends root.frame (4804 bytes) and root.timeline (6000). 0 or
// a failure.
int sync_rootPut(Channel& ch, const uint8_t* root_frame, const uint8_t* root_timeline);
// sync_cfgPut: the first 2200 bytes of the stored file (stored path, e.g. the account's
// "config.cfg"), compressed. 0, kFailNoFile (the file cannot be opened or is empty: the
// server would store an image that no first download accepts) or a failure.
int sync_cfgPut(Channel& ch, const char* stored_path);
// sync_filePut: compresses `size` bytes of content for a non-picture stamp. 0,
// kFailPictureKind, kFailKind, kFailNoMemory or kFailSend.
int sync_filePut(Channel& ch, const wire::Stamp& stamp, const uint8_t* content, size_t size);
// sync_bufPut: reads the object's whole file (the path of its stamp under the data root);
// pictures go unchanged, other kinds compressed. 0, kFailKind (a kind outside the table or
// an empty file), kFailNoMemory, kFailOpen or kFailSend.
int sync_bufPut(Channel& ch, const wire::Stamp& stamp);

// sync_timelineCheck / sync_commit2: the user pair and the record as it is. 0 or kFailSend.
int sync_timelineCheck(Channel& ch, const wire::ChangeRecord& record);
int sync_commit2(Channel& ch, const wire::ChangeRecord& record);
// sync_commit: reads the first content_size bytes of the object's file (the path of the
// record's stamp), compresses them unless it is a picture, and sends the pair, a copy of the
// record whose content_size is the body length, and the body. A missing file sends nothing
// and returns 0. 0, kFailNoMemory or kFailSend.
int sync_commit(Channel& ch, const wire::ChangeRecord& record);

// sync_timeConfer: sends the commit's clock stamp; *stamp takes the server's reply. 0 or a
// failure (then *stamp is unchanged).
int sync_timeConfer(Channel& ch, wire::Stamp* stamp);
// sync_timeConfirm: sends the stamp that sync_timeConfer returned. 0 or kFailSend.
int sync_timeConfirm(Channel& ch, const wire::Stamp& stamp);

// get_first_log / get_next_log: asks for the batch after *position; on success *position
// takes the batch's stamp and *records its change records, and the result is the batch's
// byte count n (get_next_log: 0 when the series has ended, *position unchanged). A failure
// leaves both unchanged.
long get_first_log(Channel& ch, wire::Stamp* position, std::vector<wire::ChangeRecord>* records);
long get_next_log(Channel& ch, wire::Stamp* position, std::vector<wire::ChangeRecord>* records);

// sync_statGet: the account's traffic into *out. 0 or a failure.
int sync_statGet(Channel& ch, wire::StatBlock* out);
// sync_feedback: the two texts, each after its i32 length (strlen; at most 65536 bytes each,
// else kFailNoMemory). 0 or a failure.
int sync_feedback(Channel& ch, const char* first, const char* second);

}  // namespace wf::sync
