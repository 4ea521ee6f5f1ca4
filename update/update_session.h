// The update program's process-wide values, gathered in one session record so that tests
// can run the flow on their own copy: the update state, the settings record read from
// "config.cfg", the language, the announced version and its object key, the message line and
// the percentage of the window, the client-info block.
//
// The message line is guarded by its own lock; the state and the percentage are atomics.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "store/settings.h"
#include "sync/wire.h"

namespace wf::update {

// Update states.
inline constexpr int32_t kStateWaiting = 1;     // waiting for the server's version message
inline constexpr int32_t kStateCurrent = 0;     // the server's version is not newer
inline constexpr int32_t kStateDownload = 2;    // a newer version was announced; downloading
inline constexpr int32_t kStateInstalled = -1;  // the new program is installed
inline constexpr int32_t kStateFailed = -2;    // download, check or install failed; nothing changed
inline constexpr int32_t kStateRefused = -3;   // the server's messages were refused
inline constexpr int32_t kStateNoServer = -4;  // the sign-in server could not be reached
inline constexpr int32_t kStatePackaged = -5;  // newer, but the package manager owns the files

// The client-info block sent with the hello: the layout of the wire header.
inline constexpr size_t kClientInfoSize = wire::kClientInfoSize;
inline constexpr size_t kInfoAddressSize = sizeof(wire::ClientInfo::public_address);

// The settings record of a missing "config.cfg": marker, four option bytes, language 9.
inline constexpr uint16_t kSettingsMarker = 0x7F4E;
inline constexpr int kFreshOptionsAt = 16;
inline constexpr int kFreshOptionsCount = 4;

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

// major * 1,000,000 + minor * 10,000 + patch, in 64 bits (no overflow for any u32 triple).
int64_t version_code(const Version& v);
// A version a release can carry: minor below 100, patch below 10000, major below 2000
// (version codes stay unambiguous and fit 32 bits).
bool version_is_sane(const Version& v);

struct Session {
  std::atomic<int32_t> state{kStateWaiting};
  std::atomic<int32_t> percent{0};
  std::atomic<int64_t> final_bytes{-1};     // byte count of the downloaded image, -1 before
  std::atomic<bool> download_done{false};   // the download thread has finished its work
  std::atomic<int64_t> bytes_received{0};   // of the image, while it arrives
  std::atomic<int64_t> bytes_expected{-1};  // its announced length, -1 before it is known
  uint8_t settings[store::kSettingsSize] = {};
  int32_t language = store::kLanguageEnglish;
  Version installed;  // from the settings record
  Version announced;  // from the server's version message
  char object_key[64] = "";
  uint8_t client_info[kClientInfoSize] = {};
  int receive_pause_ms = 1000;  // pause after a newer version was announced
  int signin_wait_ms = 20000;   // how long the sign-in server may stay unreachable
  // An installed copy (platform::installed()): a newer version is only announced, never
  // downloaded, since the package manager owns the program files.
  bool packaged = false;

  void set_message(const std::string& text);
  std::string message() const;

 private:
  mutable std::mutex message_lock_;
  std::string message_;
};

// The one session of the program.
Session& session();

// ---- Texts --------------------------------------------------------------------------------
bool chinese(const Session& s);
std::string text_start(const Session& s);
std::string text_no_newer(const Session& s);
std::string text_newer(const Session& s, const Version& v);
std::string text_done(const Session& s);
// A newer version for an installed copy: the package manager updates it.
std::string text_packaged(const Session& s, const Version& v);
// The sign-in server's messages made no sense (transient: "try later").
std::string text_server_fault(const Session& s);
// The sign-in server or the object store cannot be reached (transient).
std::string text_unreachable(const Session& s);
// The message line of a download result (update_install.h); permanent failures do not say
// "try later".
std::string text_of_result(const Session& s, int result);

// ---- Settings -----------------------------------------------------------------------------
// Reads "config.cfg" into the session (or creates it: version 0.0.0, language 9), seals it
// and copies the language into the client-info block. 0, or -1 when it cannot be read.
int load_settings_record(Session* s);
// Stores the version in the record and writes "config.cfg" sealed (atomically). 0 or -1.
int save_settings_record(Session* s, const Version& v);

// The object key of a version, "%u/%u.%u.BIN"; the image's signature is the key + ".sig".
std::string object_key(const Version& v);
inline constexpr char kSignatureSuffix[] = ".sig";

}  // namespace wf::update
