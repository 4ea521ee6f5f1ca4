// The update program's session: versions, texts, the settings record of "config.cfg".
#include "update/update_session.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/paths.h"
#include "store/sealed.h"
#include "update/update_install.h"

namespace wf::update {
namespace {

// Reads four bytes in host byte order through memcpy, so the pointer needs no alignment inside the
// settings record.
uint32_t get_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Fills a three-number pattern with major, minor and patch in that order; anything past 255 bytes
// is cut off by snprintf.
std::string format(const char* pattern, const Version& v) {
  char text[256];
  snprintf(text, sizeof text, pattern, v.major, v.minor, v.patch);
  return text;
}

// Copies the language and installed version out of the settings record into the session. The
// language is kept as a full int32 in the session, but only its low 16 bits go into the
// client-info block sent with the hello.
void take_record(Session* s) {
  int32_t language;
  memcpy(&language, s->settings + store::kSetLanguage, 4);
  s->language = language;
  s->installed.major = get_u32(s->settings + store::kSetVersionMajor);
  s->installed.minor = get_u32(s->settings + store::kSetVersionMinor);
  s->installed.patch = get_u32(s->settings + store::kSetVersionPatch);
  const uint16_t code = static_cast<uint16_t>(language);
  memcpy(s->client_info + wire::kInfoLanguage, &code, 2);
}

}  // namespace

// Gives 1.2.3 the code 1,000,000 + 20,000 + 3 = 1,020,003. Compares are only unambiguous when
// version_is_sane holds, since minor 100 would collide with major + 1.
int64_t version_code(const Version& v) {
  return static_cast<int64_t>(v.major) * 1000000 + static_cast<int64_t>(v.minor) * 10000 + v.patch;
}

// At the bounds the largest code is 1999,000,000 + 990,000 + 9,999 = 1,999,999,999, below 2^31, so
// a sane version fits a signed 32-bit value.
bool version_is_sane(const Version& v) {
  return v.major < 2000 && v.minor < 100 && v.patch < 10000;
}

void Session::set_message(const std::string& text) {
  std::lock_guard<std::mutex> hold(message_lock_);
  message_ = text;
}

std::string Session::message() const {
  std::lock_guard<std::mutex> hold(message_lock_);
  return message_;
}

// A function-local static, built once on first call; every caller shares this one record.
Session& session() {
  static Session s;
  return s;
}

bool chinese(const Session& s) { return s.language == store::kLanguageChinese; }

std::string text_start(const Session& s) {
  return chinese(s) ? "正在连接更新服务器……" : "Connecting the update server...";
}
std::string text_no_newer(const Session& s) {
  return chinese(s) ? format("没有新版本, 当前为 %u.%u.%u\n\n", s.installed) : "No new version.";
}
std::string text_newer(const Session& s, const Version& v) {
  return format(chinese(s) ? "探测到新版本 %u.%u.%u, 正在更新...\n\n"
                           : "Found a new version %u.%u.%u, downloading...\n\n",
                v);
}
std::string text_packaged(const Session& s, const Version& v) {
  return format(chinese(s) ? "有新版本 %u.%u.%u。本机的程序由软件包管理器安装,\n"
                             "请用它更新 (sudo apt update && sudo apt upgrade);\n"
                             "更新程序不会替换软件包管理器的文件。"
                           : "Version %u.%u.%u is out. This copy was installed by\n"
                             "the package manager: update it there (sudo apt\n"
                             "update && sudo apt upgrade). Update leaves it alone.",
                v);
}
std::string text_done(const Session& s) {
  return chinese(s) ? "更新已经完成！" : "Update completed.";
}
std::string text_server_fault(const Session& s) {
  return chinese(s) ? "更新服务器的回答有误, 请稍后再试。"
                    : "The update server's answer made no sense;\nplease try again later.";
}
std::string text_unreachable(const Session& s) {
  return chinese(s) ? "无法连接更新服务器, 请检查网络后稍后再试。"
                    : "Cannot reach the update server;\ncheck the network and try again later.";
}

// Any result not listed falls to the folder-write text. The signature, expand and not-a-program
// failures share one text.
std::string text_of_result(const Session& s, int result) {
  const bool zh = chinese(s);
  switch (result) {
    case kInstallOk: return text_done(s);
    case kNoStorageConfig:
      return zh ? "缺少更新配置 (oss.cfg 或其中的服务器地址),\n无法下载更新。"
                : "No update configuration (oss.cfg or its endpoint);\nnothing can be downloaded.";
    case kUnreachable: return text_unreachable(s);
    case kBadSignature:
    case kExpandFailed:
    case kNotAProgram:
      return zh ? "更新文件已损坏或未经信任的密钥签名,\n已保留当前版本。"
                : "The update file is damaged or not signed by a trusted key;\nthe current version "
                  "is kept.";
    case kDiskFull:
      return zh ? "磁盘空间不足, 无法安装更新, 当前版本保持不变。"
                : "The disk is full and the update cannot be installed;\nthe current version is "
                  "kept.";
    case kNotFound:
      return zh ? "服务器上没有这个版本的更新文件。"
                : "The server holds no update file for this version.";
    case kAccessDenied:
      return zh ? "更新服务器拒绝了访问密钥 (oss.cfg)。"
                : "The update server refused the access key (oss.cfg).";
    default:
      return zh ? "无法写入程序文件夹, 当前版本保持不变。"
                : "Cannot write into the program folder;\nthe current version is kept.";
  }
}

// Three cases. If the file is absent, a fresh record is built: marker, option bytes 16 to 19 set
// to 1, English. If it is present and unseals to at least kSettingsSize bytes, that record is
// used. If it is present, not sealed, and exactly kSettingsSize raw bytes, it is taken as plain.
// Any other file returns -1 and leaves the session untouched.
int load_settings_record(Session* s) {
  const std::string path = platform::native_path(store::kConfigFile);
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    memset(s->settings, 0, sizeof s->settings);
    memcpy(s->settings, &kSettingsMarker, 2);
    memset(s->settings + kFreshOptionsAt, 1, kFreshOptionsCount);
    const int32_t language = store::kLanguageEnglish;
    memcpy(s->settings + store::kSetLanguage, &language, 4);
  } else {
    // The raw bytes are read before read_sealed so an unsealed file of the right size can still be
    // accepted below.
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(probe)),
                             std::istreambuf_iterator<char>());
    probe.close();
    uint8_t plain[store::kSettingsSize + 16];
    long n = store::read_sealed(store::kConfigFile, plain, sizeof plain);
    if (n >= store::kSettingsSize) {
      memcpy(s->settings, plain, store::kSettingsSize);
    } else if (raw.size() == static_cast<size_t>(store::kSettingsSize)) {
      memcpy(s->settings, raw.data(), store::kSettingsSize);  // left unsealed: seal it again
    } else {
      return -1;
    }
  }
  // Every successful path writes the record sealed again, including one that was already sealed.
  // The session fields are filled only after that write succeeds.
  if (store::write_sealed(store::kConfigFile, s->settings, store::kSettingsSize) != 0) return -1;
  take_record(s);
  return 0;
}

// Changes only the three version fields of the in-memory record; they stay changed even when the
// write fails.
int save_settings_record(Session* s, const Version& v) {
  put_u32(s->settings + store::kSetVersionMajor, v.major);
  put_u32(s->settings + store::kSetVersionMinor, v.minor);
  put_u32(s->settings + store::kSetVersionPatch, v.patch);
  return store::write_sealed(store::kConfigFile, s->settings, store::kSettingsSize) == 0 ? 0 : -1;
}

// Version 1.2.3 gives "1/2.3.BIN".
std::string object_key(const Version& v) { return format("%u/%u.%u.BIN", v); }

}  // namespace wf::update
