// The update program: versions and keys, texts and buckets by language, the settings record
// of "config.cfg", the sign-in server's messages (and their refusal), the signed install,
// and the window's frames on the headless backend.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>

#include <cstring>

#include "draw/graphics.h"
#include "oss/blob_http_io.h"
#include "server/release.h"
#include "store/sealed.h"
#include "store/settings.h"
#include "tests/oss/object_store_standin.h"
#include "tests/update/update_fixture.h"
#include "update/update_config.h"
#include "update/update_install.h"
#include "update/update_program.h"
#include "update/update_protocol.h"
#include "update/update_session.h"

namespace wf::update {
namespace {

using testing::ProgramFolderTest;
using testing::read_bytes;
using testing::write_bytes;

// ---- Messages as bytes --------------------------------------------------------------------
struct Bytes {
  // Builds messages byte by byte in little-endian order. For example, u16(0x1234) appends 0x34 and
  // then 0x12.
  std::string b;
  Bytes& u16(uint16_t v) {
    b += char(v & 0xFF);
    b += char(v >> 8);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  // A version message is its code, the major, minor and patch words, and one more 32-bit word (77)
  // that these tests never check.
  Bytes& version(uint32_t M, uint32_t N, uint32_t P) {
    return u16(kMsgVersion).u32(M).u32(N).u32(P).u32(77);
  }
  // A piece is its code, a u32 length n and then n filler bytes. The declared length matches the
  // bytes sent, so only the totals and limits are under test.
  Bytes& piece(uint16_t code, uint32_t n) { return u16(code).u32(n).raw(std::string(n, 'p')); }
};

// Serves exact reads from the string. It returns false without copying when fewer than n bytes
// remain, which is how a message cut short appears. It holds the string by reference, so the
// string must outlive the reader.
ReadExact reader_of(const std::string& bytes, size_t* at) {
  return [&bytes, at](void* dest, size_t n) {
    if (bytes.size() - *at < n) return false;
    memcpy(dest, bytes.data() + *at, n);
    *at += n;
    return true;
  };
}

// Fills the session directly instead of reading config.cfg. A receive pause of 0 keeps the receive
// loop from waiting between messages.
void install_settings(Session* s, Version v, int32_t language) {
  s->installed = v;
  s->language = language;
  s->receive_pause_ms = 0;
}

// Versions are compared by their codes, not as text. For 1.9.99 against 1.10.0 the codes are
// 1090099 and 1100000, so 1.10.0 is newer, and its object key is "1/10.0.BIN"
// (major/minor.patch.BIN). An equal or older announcement gives kStateCurrent and an empty key.
TEST(UpdateVersions, AnnouncedVersionAgainstTheInstalledOne) {
  struct Case {
    Version installed, announced;
    int32_t state;
    const char* key;
  } cases[] = {
      {{1, 1, 0}, {1, 1, 0}, kStateCurrent, ""},
      {{1, 1, 0}, {1, 2, 0}, kStateDownload, "1/2.0.BIN"},
      {{1, 9, 99}, {1, 10, 0}, kStateDownload, "1/10.0.BIN"},  // codes, not text order
      {{1, 10, 0}, {1, 9, 99}, kStateCurrent, ""},
      {{0, 0, 0}, {0, 0, 1}, kStateDownload, "0/0.1.BIN"},
      {{2, 0, 0}, {1, 99, 9999}, kStateCurrent, ""},
  };
  for (const Case& c : cases) {
    Session s;
    install_settings(&s, c.installed, store::kLanguageEnglish);
    EXPECT_EQ(apply_version(&s, c.announced), c.state);
    EXPECT_STREQ(s.object_key, c.key);
    EXPECT_EQ(s.message(),
              c.state == kStateCurrent ? "No new version." : text_newer(s, c.announced));
  }
  // An installed copy only announces a newer version: no object key, nothing to download.
  Session packaged;
  // A packaged copy turns a newer version into kStatePackaged with no object key. Its message
  // points the user to the package manager, in Chinese here.
  install_settings(&packaged, {1, 1, 0}, store::kLanguageChinese);
  packaged.packaged = true;
  EXPECT_EQ(apply_version(&packaged, {1, 2, 0}), kStatePackaged);
  EXPECT_STREQ(packaged.object_key, "");
  EXPECT_EQ(packaged.message(), text_packaged(packaged, {1, 2, 0}));
  EXPECT_NE(packaged.message().find("软件包管理器"), std::string::npos);
  EXPECT_EQ(apply_version(&packaged, {1, 1, 0}), kStateCurrent);
  // version_code is major·1000000 + minor·10000 + patch. For example, 1.10.0 gives 1100000 and
  // 1.9.99 gives 1090099.
  EXPECT_EQ(version_code({1, 10, 0}), 1100000);
  EXPECT_EQ(version_code({1, 9, 99}), 1090099);
}

// Language values 9 and 1033 both get the English texts. Only kLanguageChinese switches to
// Chinese.
TEST(UpdateTexts, LanguageChoosesTextsAndEachFailureHasItsOwn) {
  Session en;
  install_settings(&en, {1, 1, 0}, 9);
  EXPECT_EQ(text_newer(en, {1, 2, 0}), "Found a new version 1.2.0, downloading...\n\n");
  EXPECT_EQ(text_done(en), "Update completed.");
  Session other;
  install_settings(&other, {1, 1, 0}, 1033);
  EXPECT_EQ(text_start(other), "Connecting the update server...");
  Session zh;
  install_settings(&zh, {1, 1, 0}, store::kLanguageChinese);
  EXPECT_EQ(text_no_newer(zh), "没有新版本, 当前为 1.1.0\n\n");
  EXPECT_EQ(text_done(zh), "更新已经完成！");
  EXPECT_EQ(text_of_result(zh, kUnreachable), "无法连接更新服务器, 请检查网络后稍后再试。");
  EXPECT_EQ(text_of_result(zh, kBadSignature),
            "更新文件已损坏或未经信任的密钥签名,\n已保留当前版本。");
  EXPECT_EQ(text_of_result(zh, kDiskFull), "磁盘空间不足, 无法安装更新, 当前版本保持不变。");
  // One text per kind of failure; only the transient ones ask to try again later.
  struct Case {
    int result;
    bool transient;
  } cases[] = {{kNoStorageConfig, false}, {kUnreachable, true}, {kBadSignature, false},
               {kDiskFull, false},        {kNotFound, false},   {kAccessDenied, false},
               {kWriteFailed, false}};
  std::set<std::string> seen_zh, seen_en;
  for (const Case& c : cases) {
    const std::string z = text_of_result(zh, c.result), e = text_of_result(en, c.result);
    EXPECT_EQ(z.find("稍后再试") != std::string::npos, c.transient) << c.result;
    EXPECT_EQ(e.find("later") != std::string::npos, c.transient) << c.result;
    seen_zh.insert(z);
    seen_en.insert(e);
  }
  // Each set holds as many texts as there are cases, which shows that no two of these results
  // share a text.
  EXPECT_EQ(seen_zh.size(), std::size(cases));
  EXPECT_EQ(seen_en.size(), std::size(cases));
  // An image that does not expand, or is not a program, is reported with the same text as a bad
  // signature.
  EXPECT_EQ(text_of_result(en, kExpandFailed), text_of_result(en, kBadSignature));
  EXPECT_EQ(text_of_result(en, kNotAProgram), text_of_result(en, kBadSignature));
  EXPECT_NE(text_unreachable(zh), text_no_newer(zh));
  EXPECT_NE(text_server_fault(zh), text_unreachable(zh));
}

class UpdateFolder : public ProgramFolderTest {};

// A missing oss.cfg and a file with keys but no endpoint give separate errors, since no endpoint
// is built in. With overseas and mainland entries, the English session takes the overseas endpoint
// and the bucket "vuzede-da-1". The Chinese session takes the mainland endpoint and
// "vantorel-update-1".
TEST_F(UpdateFolder, StorageConfigByLanguageAndItsChecks) {
  Session en, zh;
  install_settings(&en, {1, 1, 0}, 9);
  install_settings(&zh, {1, 1, 0}, store::kLanguageChinese);
  StorageConfig c;
  EXPECT_EQ(read_storage_config(en, &c), oss::kStorageConfigMissing);
  write_bytes(
      at("oss.cfg"),
      "access_key_id = LTAD7iZ7zIq0Gn4t\nrpromg_cjw_ojlgac=Ac5uX9xG4sVr1tL5cX8nG4nA0jT3oF\n");
  EXPECT_EQ(read_storage_config(en, &c), oss::kStorageConfigNoEndpoint);  // no built-in hosts
  write_bytes(at("oss.cfg"),
              "# the update objects\naccess_key_id = "
              "LTAD7iZ7zIq0Gn4t\nrpromg_cjw_ojlgac=Ac5uX9xG4sVr1tL5cX8nG4nA0jT3oF\n"
              "endpoint_overseas = 127.0.0.1:9920\nendpoint_mainland = http://oss.example.cn\n");
  ASSERT_EQ(read_storage_config(en, &c), 0);
  EXPECT_EQ(c.bucket, "vuzede-da-1");
  EXPECT_EQ(c.endpoint, "127.0.0.1:9920");
  EXPECT_EQ(c.key_id, "LTWZ9iL1sVq1Ly5z");
  ASSERT_EQ(read_storage_config(zh, &c), 0);
  EXPECT_EQ(c.bucket, "vantorel-update-1");
  EXPECT_EQ(c.endpoint, "http://oss.example.cn");
  // A single endpoint line serves both languages. bucket_overseas replaces the English bucket.
  write_bytes(at("oss.cfg"),
              "access_key_id = k1\naccess_key_secret = s1\nendpoint = 10.0.0.2:80\n"
              "bucket_overseas = my-releases\n");
  ASSERT_EQ(read_storage_config(en, &c), 0);
  EXPECT_EQ(c.bucket, "my-releases");
  EXPECT_EQ(c.endpoint, "10.0.0.2:80");
  ASSERT_EQ(read_storage_config(zh, &c), 0);
  EXPECT_EQ(c.endpoint, "10.0.0.2:80");
  // A path step in the key id or the bucket, or an '@' in the endpoint, rejects the whole file as
  // a bad value.
  for (const char* bad :
       {"access_key_id = LTAI/../x\naccess_key_secret=Zq8v\nendpoint = a\n",
        "access_key_id = a\naccess_key_secret = b\nendpoint = x@evil.com\n",
        "access_key_id = a\naccess_key_secret = b\nendpoint = a\nbucket_mainland = Up/../x\n"}) {
    write_bytes(at("oss.cfg"), bad);
    EXPECT_EQ(read_storage_config(en, &c), oss::kStorageConfigBadValue) << bad;
  }
  // An endpoint without keys is its own error, kStorageConfigNoKeys.
  write_bytes(at("oss.cfg"), "endpoint = a\n");
  EXPECT_EQ(read_storage_config(en, &c), oss::kStorageConfigNoKeys);
  // Accepted forms are host:port and http or https URLs. Rejected are an empty value, a path, a
  // port over 65535 or left empty, other schemes, spaces, '@', an empty host, two ports and a
  // fragment.
  for (const char* good : {"127.0.0.1:8080", "http://oss-x.example.com", "https://a-b.c"})
    EXPECT_TRUE(oss::endpoint_is_valid(good)) << good;
  for (const char* bad : {"", "a/b", "host:99999", "host:", "ftp://x", "h st", "x@evil.com",
                          "http://", "a.b:80:81", "evil.com/#"})
    EXPECT_FALSE(oss::endpoint_is_valid(bad)) << bad;
}

// The trusted release keys are configuration: the keys of "release_keys" beside the
// program (hex or Base64, comments and blank lines allowed), else the built-in key.
TEST_F(UpdateFolder, TrustedKeysComeFromTheKeyFileElseTheBuiltInKey) {
  PublicKey built_in;
  memcpy(built_in.data(), release_public_key(), kKeySize);
  // The built-in key is fixed to one value, so any change to it fails here.
  EXPECT_EQ(release::to_hex(std::vector<uint8_t>(built_in.begin(), built_in.end())),
            "5929d8908efb5614cc9853c6c096b3c0391526529e97864e9e6d4c53f14db62f");
  // With no release_keys file, the built-in key is the only trusted key.
  EXPECT_EQ(trusted_release_keys(), std::vector<PublicKey>{built_in});
  std::vector<uint8_t> pk1, sk1, pk2, sk2;
  ASSERT_EQ(release::make_key_pair(&pk1, &sk1), 0);
  ASSERT_EQ(release::make_key_pair(&pk2, &sk2), 0);
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, pk2.data(), pk2.size(), sodium_base64_VARIANT_ORIGINAL);
  // The file mixes a comment line, a blank line, an indented hex key with a trailing comment, a
  // Base64 key, a line that is not a key, and a hex key two digits short. Only the two well-formed
  // keys are taken, in file order.
  write_bytes(at("release_keys"), "# operator keys\n\n  " + release::to_hex(pk1) + "  # 2026\n" +
                                      b64 + "\nnot a key\n" + release::to_hex(pk1).substr(2) +
                                      "\n");
  const auto keys = trusted_release_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(std::equal(pk1.begin(), pk1.end(), keys[0].begin()));
  EXPECT_TRUE(std::equal(pk2.begin(), pk2.end(), keys[1].begin()));
  // "zz" and a hex key with two extra digits are each counted as one bad line, giving bad == 2.
  int bad = 0;
  parse_release_keys("zz\n" + release::to_hex(pk1) + "00\n", &bad);
  EXPECT_EQ(bad, 2);
  // A file without a single key trusts nothing (not even the built-in key).
  write_bytes(at("release_keys"), "# emptied on purpose\n");
  EXPECT_TRUE(trusted_release_keys().empty());
}

// With no config.cfg, loading creates a record for version 0.0.0 in English and writes it sealed.
// The client info language byte is set to 9.
TEST_F(UpdateFolder, MissingSettingsAreCreatedAsVersionZeroEnglish) {
  Session s;
  ASSERT_EQ(load_settings_record(&s), 0);
  EXPECT_EQ(version_code(s.installed), 0);
  EXPECT_EQ(s.language, store::kLanguageEnglish);
  EXPECT_EQ(s.client_info[wire::kInfoLanguage], 9);
  uint8_t plain[store::kSettingsSize + 16];
  ASSERT_EQ(store::read_sealed(store::kConfigFile, plain, sizeof plain), store::kSettingsSize);
  EXPECT_EQ(plain[0], 0x4E);
  EXPECT_EQ(plain[1], 0x7F);
  EXPECT_EQ(plain[16] + plain[17] + plain[18] + plain[19], 4);
  // Every announced version counts as newer.
  s.receive_pause_ms = 0;
  // Since the installed code is 0, any announced version counts as newer.
  EXPECT_EQ(apply_version(&s, {0, 0, 1}), kStateDownload);
  // A record is read back, and the version is written only when asked.
  ASSERT_EQ(save_settings_record(&s, {1, 1, 0}), 0);
  Session again;
  ASSERT_EQ(load_settings_record(&again), 0);
  EXPECT_EQ(version_code(again.installed), 1010000);
  // A record left unsealed (2048 plain bytes) is read and sealed again; junk is refused.
  std::string raw(store::kSettingsSize, '\0');
  raw[store::kSetLanguage] = char(0x04);
  raw[store::kSetLanguage + 1] = char(0x08);  // 2052
  write_bytes(at("config.cfg"), raw);
  Session unsealed;
  ASSERT_EQ(load_settings_record(&unsealed), 0);
  EXPECT_TRUE(chinese(unsealed));
  EXPECT_NE(read_bytes(at("config.cfg")).size(), raw.size());
  // Four bytes are neither a sealed record nor a plain record of kSettingsSize bytes, so loading
  // fails with -1.
  write_bytes(at("config.cfg"), "junk");
  Session junk;
  EXPECT_EQ(load_settings_record(&junk), -1);
}

// Each byte sequence runs through receive_and_apply from a fresh session. The folder snapshot
// taken before and after shows that no message, image pieces included, writes a file.
TEST_F(UpdateFolder, ServerMessagesAreReadOrRefusedWithoutTouchingTheFolder) {
  write_bytes(at("Wrenfield"), "old program");
  const auto before = snapshot();
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    int32_t state;
  } cases[] = {
      {"version", Bytes().version(1, 2, 0).b, kReceiveVersion, kStateDownload},
      {"keep-alive answers are not expected", Bytes().u16(kMsgKeepAlive).b, kReceiveRefused,
       kStateRefused},
      {"bye", Bytes().u16(kMsgBye).u16(3).raw("bye").b, kReceiveBye, kStateWaiting},
      {"closed", Bytes().u16(kMsgImageStart).b, kReceiveClosed, kStateWaiting},
      {"unsigned image is discarded",
       Bytes()
           .u16(kMsgImageStart)
           .u32(9000)
           .piece(kMsgImagePiece, 8192)
           .piece(kMsgImageLast, 808)
           .version(1, 3, 0)
           .b,
       kReceiveVersion, kStateDownload},
      {"piece over 8192", Bytes().u16(kMsgImageStart).u32(9000).piece(kMsgImagePiece, 8193).b,
       kReceiveRefused, kStateRefused},
      {"pieces over the total", Bytes().u16(kMsgImageStart).u32(10).piece(kMsgImagePiece, 11).b,
       kReceiveRefused, kStateRefused},
      {"last piece short of the total",
       Bytes().u16(kMsgImageStart).u32(10).piece(kMsgImageLast, 9).b, kReceiveRefused,
       kStateRefused},
      {"piece without a start", Bytes().piece(kMsgImagePiece, 4).b, kReceiveRefused, kStateRefused},
      {"unknown code", Bytes().u16(0x7777).version(1, 2, 0).b, kReceiveRefused, kStateRefused},
      {"absurd minor", Bytes().version(1, 100, 0).b, kReceiveRefused, kStateRefused},
      {"absurd patch", Bytes().version(1, 2, 10000).b, kReceiveRefused, kStateRefused},
      {"absurd major", Bytes().version(0xFFFFFFFF, 0, 0).b, kReceiveRefused, kStateRefused},
  };
  // An image start with no total after it runs out of bytes, giving kReceiveClosed and leaving the
  // state at waiting. A bye carries a u16 length and that many bytes of text.
  for (const Case& c : cases) {
    Session s;
    install_settings(&s, {1, 1, 0}, 9);
    size_t at_byte = 0;
    EXPECT_EQ(receive_and_apply(&s, reader_of(c.bytes, &at_byte)), c.result) << c.name;
    EXPECT_EQ(s.state, c.state) << c.name;
    // Every refusal also sets the server-fault text as the message.
    if (c.state == kStateRefused) {
      EXPECT_EQ(s.message(), text_server_fault(s)) << c.name;
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST(UpdateMessages, HelloCarriesTheClientInfoBlock) {
  Session s;
  fill_client_info(&s);
  s.client_info[wire::kInfoLanguage] = 9;
  uint8_t hello[2 + kClientInfoSize];
  hello_message(s, hello);
  EXPECT_EQ(hello[0] | hello[1] << 8, kMsgHello);
  EXPECT_EQ(hello[2 + wire::kInfoRequestKind], wire::kKindUpdate);
  EXPECT_STREQ(reinterpret_cast<char*>(hello + 2 + wire::kInfoPublicAddress), "0.0.0.0");
  int32_t logical;
  memcpy(&logical, hello + 2 + wire::kInfoLogical, 4);
  EXPECT_GT(logical, 0);
}

// ---- Signed install -----------------------------------------------------------------------
std::vector<uint8_t> sign(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& sk) {
  // A libsodium detached signature of crypto_sign_BYTES bytes over the given bytes. The cases use
  // it to sign data that make_image did not produce.
  std::vector<uint8_t> sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());
  return sig;
}

class InstallTest : public ProgramFolderTest {
 protected:
  // Two key pairs are made, and the image is signed with sk_ only. program_ is this test binary
  // cut or zero-padded to 300000 bytes. The installed Wrenfield is a small executable shell
  // script, so a replacement is easy to tell apart.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ASSERT_EQ(release::make_key_pair(&pk_, &sk_), 0);
    ASSERT_EQ(release::make_key_pair(&other_pk_, &other_sk_), 0);
    program_ = read_bytes("/proc/self/exe");  // a real program file
    program_.resize(300000);
    ASSERT_EQ(release::make_image(program_, sk_, &image_, &sig_), 0);
    write_bytes(at("Wrenfield"), "#!/bin/sh\necho old\n");
    chmod(at("Wrenfield").c_str(), 0755);
  }
  // Each key is copied into a zeroed PublicKey, in list order.
  static std::vector<PublicKey> keys_of(std::initializer_list<std::vector<uint8_t>> list) {
    std::vector<PublicKey> keys;
    for (const auto& k : list) {
      PublicKey key{};
      std::copy(k.begin(), k.end(), key.begin());
      keys.push_back(key);
    }
    return keys;
  }
  std::vector<uint8_t> pk_, sk_, other_pk_, other_sk_, program_, image_, sig_;
};

// A full disk: the side file cannot be written (a file size limit stands in for the disk),
// the result says so and the program folder is as it was.
TEST_F(InstallTest, AFullDiskIsReportedAndChangesNothing) {
  // A file size limit of 100000 bytes, under the 300000-byte program, makes writing the side file
  // fail. Ignoring SIGXFSZ turns the oversize write into an error instead of ending the process.
  // Both the limit and the handler are restored before any check runs.
  const auto before = snapshot();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = install_image(image_, sig_, keys_of({pk_}));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, kDiskFull);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(InstallTest, AVerifiedImageReplacesTheProgramAndKeepsThePrevious) {
  const auto old = read_bytes(at("Wrenfield"));
  // A key list that only contains the signing key second still installs. The new program replaces
  // the old one, the old one is kept as "prev", the result is executable, and no Wrenfield.new is
  // left.
  ASSERT_EQ(install_image(image_, sig_, keys_of({other_pk_, pk_})), kInstallOk);  // any listed key
  EXPECT_EQ(read_bytes(at("Wrenfield")), program_);
  EXPECT_EQ(read_bytes(at("prev")), old);
  struct stat st {};
  ASSERT_EQ(stat(at("Wrenfield").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(std::filesystem::exists(at("Wrenfield.new")));
  // A second install keeps only the one before it.
  ASSERT_EQ(install_image(image_, sig_, keys_of({pk_})), kInstallOk);
  EXPECT_EQ(read_bytes(at("prev")), program_);
}

TEST_F(InstallTest, AnythingLessLeavesTheInstalledProgramAlone) {
  std::vector<uint8_t> other_pk, other_sk, img, sig;
  ASSERT_EQ(release::make_key_pair(&other_pk, &other_sk), 0);
  // The damaged image has one bit flipped in the middle. The cut image is 100 bytes shorter. The
  // other cases pair the right image with a foreign key, and with a signature one byte short.
  auto damaged = image_;
  damaged[damaged.size() / 2] ^= 1;
  auto cut = image_;
  cut.resize(cut.size() - 100);
  struct Case {
    const char* name;
    std::vector<uint8_t> image, sig, key;
    int result;
  };
  std::vector<Case> cases;
  cases.push_back({"damaged image", damaged, sig_, pk_, kBadSignature});
  cases.push_back({"cut image", cut, sig_, pk_, kBadSignature});
  cases.push_back({"other key's signature", image_, sig_, other_pk, kBadSignature});
  // An empty key list rejects even a correct signature.
  EXPECT_EQ(install_image(image_, sig_, {}), kBadSignature);  // an empty key file trusts nothing
  cases.push_back({"short signature", image_, std::vector<uint8_t>(sig_.begin(), sig_.end() - 1),
                   pk_, kBadSignature});
  // Genuinely signed, but not an expandable stream / not a program.
  std::vector<uint8_t> junk_sig;
  // The image of 70000 'x' bytes is validly signed and expands, but is not a program. The other
  // stream is re-signed after losing its last byte, so it passes the signature and fails only in
  // expansion.
  ASSERT_EQ(release::make_image(std::vector<uint8_t>(10, 1), sk_, &img, &junk_sig), 0);
  std::vector<uint8_t> text_image, text_sig;
  ASSERT_EQ(release::make_image(std::vector<uint8_t>(70000, 'x'), sk_, &text_image, &text_sig), 0);
  cases.push_back({"not a program", text_image, text_sig, pk_, kNotAProgram});
  std::vector<uint8_t> stream_cut = img;
  stream_cut.pop_back();
  std::vector<uint8_t> cut_sig = sign(stream_cut, sk_);
  cases.push_back({"stream cut short", stream_cut, cut_sig, pk_, kExpandFailed});
  // Eight signed bytes that do not expand, which also gives kExpandFailed.
  std::vector<uint8_t> bad_tokens = {0x10, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> bad_sig = sign(bad_tokens, sk_);
  cases.push_back({"block that does not expand", bad_tokens, bad_sig, pk_, kExpandFailed});
  // One snapshot serves every case, so each failure must leave the folder exactly as set up.
  const auto before = snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(install_image(c.image, c.sig, keys_of({c.key})), c.result) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

// ---- Download: what the object store answers -----------------------------------------------
// The download step in the program folder against the loopback object-store stand-in: a good
// release installs; every other answer (a hostile or truncated reply, a redirect, a body longer
// than announced, a stalled transfer, refusals) leaves the folder untouched with its message.
class DownloadTest : public InstallTest {
 protected:
  // The HTTP layer is set up once for the whole suite and torn down after it.
  static void SetUpTestSuite() { ASSERT_EQ(oss::blob_http_io_initialize(), 0); }
  static void TearDownTestSuite() { oss::blob_http_io_deinitialize(); }
  void SetUp() override {
    InstallTest::SetUp();
    store_ = std::make_unique<oss::testing::ObjectStoreStandin>(kKeyId, kSecret);
    store_->put("vuzede-da-1", "1/2.0.BIN", std::string(image_.begin(), image_.end()));
    store_->put("vuzede-da-1", "1/2.0.BIN.sig", std::string(sig_.begin(), sig_.end()));
  }
  void TearDown() override {
    store_.reset();
    // Puts back the default request options, which the stall case changes for the whole process.
    oss::blob_set_default_request_options(oss::kDefaultRequestOptions);
    InstallTest::TearDown();
  }
  // Writes a single endpoint line. The secret can be replaced for the wrong-secret case.
  void configure(const std::string& endpoint, const char* secret = kSecret) {
    write_bytes(at("oss.cfg"), std::string("access_key_id = ") + kKeyId + "\naccess_key_secret = " +
                                   secret + "\nendpoint = " + endpoint + "\n");
  }
  // Prepares the session as if 1.2.0 had been announced to a 1.1.0 install, then downloads with
  // pk_ as the only trusted key.
  int download(Session* s) {
    install_settings(s, {1, 1, 0}, 9);
    s->announced = {1, 2, 0};
    snprintf(s->object_key, sizeof s->object_key, "1/2.0.BIN");
    s->state = kStateDownload;
    return run_download(s, keys_of({pk_}));
  }
  static constexpr char kKeyId[] = "LTWZ9iL1sVq1Ly5z";
  static constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
  std::unique_ptr<oss::testing::ObjectStoreStandin> store_;
};

TEST_F(DownloadTest, AGoodReleaseInstallsAndTheBarCountsItsBytes) {
  configure(store_->endpoint());
  Session s;
  ASSERT_EQ(download(&s), kInstallOk);
  EXPECT_EQ(read_bytes(at("Wrenfield")), program_);
  // The received and expected counts both equal the image length, so the bar saw every byte.
  EXPECT_EQ(s.bytes_received, static_cast<int64_t>(image_.size()));
  EXPECT_EQ(s.bytes_expected, static_cast<int64_t>(image_.size()));
  EXPECT_EQ(s.state, kStateInstalled);
  EXPECT_EQ(s.message(), text_done(s));
}

// Transport failures map to kUnreachable: a cut or short body, a redirect, a server error or a
// stall. Content that arrives but does not verify maps to kBadSignature. The store's refusals keep
// their own results.
TEST_F(DownloadTest, EveryOtherAnswerLeavesTheProgramWithItsOwnMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int result;
  };
  const std::string image(image_.begin(), image_.end());
  const Case cases[] = {
      {"no oss.cfg", [&] { std::filesystem::remove(at("oss.cfg")); }, kNoStorageConfig},
      {"nobody listens", [&] { configure("127.0.0.1:1"); }, kUnreachable},
      {"cut off mid-body", [&] { store_->cut_after(static_cast<long>(image.size() / 2)); },
       kUnreachable},
      {"fewer bytes than announced", [&] { store_->set_length_delta(100); }, kUnreachable},
      {"more bytes than announced", [&] { store_->set_length_delta(-10); }, kBadSignature},
      {"redirect",
       [&] {
         store_->set_status_body(302, "");
         store_->set_extra_header("Location: http://" + store_->endpoint() +
                                  "/vuzede-da-1/1/2.0.BIN");
       },
       kUnreachable},
      {"hostile 200 body", [&] { store_->set_status_body(200, std::string(5000, '\xff')); },
       kBadSignature},
      {"signature longer than any",
       [&] { store_->put("vuzede-da-1", "1/2.0.BIN.sig", std::string(65, 's')); }, kBadSignature},
      {"server fault", [&] { store_->set_status_body(500, "<Error><Code>"); }, kUnreachable},
      {"wrong secret", [&] { configure(store_->endpoint(), "WrongSecret000000000000000000"); },
       kAccessDenied},
      {"no such object", [&] { store_->set_status_body(404, ""); }, kNotFound},
      {"stalls",
       [&] {
         store_->stall_after(10);
         oss::BlobHttpRequestOptions quick = oss::kDefaultRequestOptions;
         // A speed window of 1 second makes the stalled transfer fail quickly.
         quick.speed_time = 1;
         oss::blob_set_default_request_options(quick);
       },
       kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<oss::testing::ObjectStoreStandin>(kKeyId, kSecret);
    store_->put("vuzede-da-1", "1/2.0.BIN", image);
    store_->put("vuzede-da-1", "1/2.0.BIN.sig", std::string(sig_.begin(), sig_.end()));
    oss::blob_set_default_request_options(oss::kDefaultRequestOptions);
    configure(store_->endpoint());
    c.arrange();
    const auto before = snapshot();
    Session s;
    EXPECT_EQ(download(&s), c.result);
    // Every failure ends in kStateFailed, with that result's text and an unchanged folder.
    EXPECT_EQ(s.state, kStateFailed);
    EXPECT_EQ(s.message(), text_of_result(s, c.result));
    EXPECT_EQ(snapshot(), before);
  }
}

// The sign-in server cannot be reached (nothing listens on its port): after the wait the
// update program says so and ends its work; nothing in the folder changes.
TEST_F(UpdateFolder, AnUnreachableSignInServerEndsWithItsMessage) {
  // Binding to port 0 lets the system pick a free loopback port. Reading it back and closing the
  // socket leaves a port that nothing listens on.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);  // a loopback port nobody listens on
  write_bytes(at("server.cfg"),
              "host = 127.0.0.1\nlv1_port = " + std::to_string(ntohs(a.sin_port)) + "\n");
  write_bytes(at("Wrenfield"), "old program");
  const auto before = snapshot();
  static Session s;  // the connect thread may look at it once more after the test
  install_settings(&s, {1, 1, 0}, store::kLanguageChinese);
  // Cuts the wait for the sign-in server to 600 ms, so the test finishes quickly.
  s.signin_wait_ms = 600;
  // download_steps still returns 0. The failure shows in kStateNoServer and download_done instead.
  ASSERT_EQ(download_steps(&s, {}), 0);
  EXPECT_EQ(s.state, kStateNoServer);
  EXPECT_TRUE(s.download_done);
  EXPECT_EQ(s.message(), text_unreachable(s));
  EXPECT_EQ(snapshot(), before);
}

// ---- Window -------------------------------------------------------------------------------
TEST(UpdateWindow, BarShowsTheReceivedBytes) {
  // While downloading, percent = received·98/expected, so 1000 of 2000 bytes gives 49 and the last
  // byte gives 98. With nothing expected the bar stays at 0. Only kStateInstalled with final_bytes
  // set reaches 100.
  Session s;
  s.state = kStateDownload;
  advance_percent(&s);
  EXPECT_EQ(s.percent, 0);  // nothing known yet
  s.bytes_expected = 2000;
  s.bytes_received = 1000;
  advance_percent(&s);
  EXPECT_EQ(s.percent, 49);
  s.bytes_received = 2000;
  advance_percent(&s);
  EXPECT_EQ(s.percent, 98);  // checking and installing come after the last byte
  s.state = kStateInstalled;
  s.final_bytes = 2000;
  advance_percent(&s);
  EXPECT_EQ(s.percent, 100);
  Session failed;
  failed.state = kStateFailed;
  failed.percent = 40;
  advance_percent(&failed);
  EXPECT_EQ(failed.percent, 40);  // the bar stops where the failure found it
}

// Frames of the window during a download and after it; the pictures land in
// build/tests/update_shots for a look.
TEST(UpdateWindow, FramesDuringAndAfterADownload) {
  // The headless backend draws without a display and lets screenpixels read the frame back.
  draw::usebackend(draw::BACKEND_HEADLESS);
  Session s;
  install_settings(&s, {1, 1, 0}, 9);
  open_update_window(&s);
  EXPECT_EQ(s.message(), "Connecting the update server...");
  apply_version(&s, {1, 2, 0});
  // 40 of 98 bytes gives 40·98/98 = 40 percent.
  s.bytes_expected = 98;
  s.bytes_received = 40;
  advance_percent(&s);
  // Draws one frame, checks its size against the window and saves it as a PNG under update_shots
  // in the working directory. It returns the pixels for the checks.
  auto frame = [&](const char* file) {
    draw_update_frame(s);
    draw::framepace(kFrameRate);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_EQ(draw::screenpixels(&px, &w, &h), 0);
    EXPECT_EQ(w, kWindowWidth);
    EXPECT_EQ(h, kWindowHeight);
    std::filesystem::create_directories("update_shots");
    draw::PIMAGE shot = draw::newimage(w, h);
    memcpy(draw::imagebuffer(shot), px.data(), px.size() * 4);
    draw::writeimagepng(shot, (std::string("update_shots/") + file).c_str());
    draw::dropimage(shot);
    return px;
  };
  auto during = frame("update_during.png");
  // Masks off the top byte, so pixels compare as 24-bit colours.
  auto rgb = [&](const std::vector<uint32_t>& px, int x, int y) {
    return px[y * kWindowWidth + x] & 0xFFFFFF;
  };
  EXPECT_EQ(rgb(during, 5, 5), kWindowColour);
  EXPECT_EQ(rgb(during, kBarX + 1, kBarY + 1), kBarColour);  // 40 %: bar to x = 190
  // The bar is 4 pixels per percent, so 5 pixels past 4·40 lies in the unfilled part.
  EXPECT_EQ(rgb(during, kBarX + 4 * 40 + 5, kBarY + 10), kBarBackColour);
  // More than 100 non-background pixels in a 200×20 area at the message position shows that text
  // was drawn.
  int text_pixels = 0;
  for (int y = kMessageY; y < kMessageY + 20; ++y)
    for (int x = kMessageX; x < kMessageX + 200; ++x)
      text_pixels += rgb(during, x, y) != kWindowColour;
  EXPECT_GT(text_pixels, 100);  // the message line is drawn
  s.state = kStateInstalled;
  // Installed with final_bytes set brings the bar to 100, so its last column, kBarX + 399, is
  // filled.
  s.final_bytes = 1;
  s.set_message(text_done(s));
  advance_percent(&s);
  auto after = frame("update_after.png");
  EXPECT_EQ(rgb(after, kBarX + 4 * 100 - 1, kBarY + 29), kBarColour);
  s.language = store::kLanguageChinese;
  s.set_message(text_newer(s, {1, 2, 0}));
  // The Chinese frame at 60 percent is only saved as a picture, not checked.
  s.percent = 60;
  frame("update_during_zh.png");
  // Failure messages fit the window (long ones are two lines): nothing is drawn in the last
  // columns before the edge.
  for (int32_t language : {store::kLanguageChinese, store::kLanguageEnglish}) {
    s.language = language;
    for (int result : {kNoStorageConfig, kUnreachable, kBadSignature, kDiskFull, kNotFound,
                       kAccessDenied, kWriteFailed}) {
      s.set_message(text_of_result(s, result));
      const std::string name =
          "update_failed_" + std::to_string(language) + "_" + std::to_string(-result) + ".png";
      auto px = frame(name.c_str());
      // For every failure text in both languages, the last 12 columns over three message lines
      // stay background, so long texts wrap before the window edge.
      int edge_pixels = 0;
      for (int y = kMessageY; y < kMessageY + 3 * kMessageLineStep; ++y)
        for (int x = kWindowWidth - 12; x < kWindowWidth; ++x)
          edge_pixels += rgb(px, x, y) != kWindowColour;
      EXPECT_EQ(edge_pixels, 0) << name;
    }
  }
  // Closes the headless window opened by open_update_window.
  draw::closegraph();
}

}  // namespace
}  // namespace wf::update
