// Whole updates in a temporary program folder: the main program (a stand-in build at 1.1.0)
// hands over to the update program (the test build, trusting a test key), a scripted
// sign-in server announces 1.2.0, the object-store stand-in serves the release written by
// the release command from a stand-in build at 1.2.0. A good release is installed, the old
// program kept as "prev", and the new program reports 1.2.0; a damaged image, a bad
// signature, an image that does not expand and a transfer cut off each leave the old program
// in place and working, with the failure text shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "store/sealed.h"
#include "store/settings.h"
#include "tests/oss/object_store_standin.h"
#include "tests/update/update_fixture.h"
#include "tools/release/release.h"
#include "update/update_protocol.h"

namespace wf::update {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

constexpr char kKeyId[] = "LTAI5tQ9wRf3Km2x";
constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
constexpr char kBucket[] = "vuzede-da-1";

// A sign-in server that answers one update hello with a version message.
class ScriptedSigninServer {
 public:
  explicit ScriptedSigninServer(Version v) : version_(v) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedSigninServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  bool hello_seen() const { return hello_seen_; }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t hello[2 + kClientInfoSize];
    size_t got = 0;
    while (got < sizeof hello) {
      ssize_t r = recv(fd, hello + got, sizeof hello - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    hello_seen_ = got == sizeof hello && (hello[0] | hello[1] << 8) == kMsgHello;
    uint8_t msg[18];
    const uint16_t code = kMsgVersion;
    const uint32_t body[4] = {version_.major, version_.minor, version_.patch, 0};
    memcpy(msg, &code, 2);
    memcpy(msg + 2, body, 16);
    send(fd, msg, sizeof msg, MSG_NOSIGNAL);
    char sink[64];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
  }
  Version version_;
  int listener_ = -1;
  int port_ = 0;
  bool hello_seen_ = false;
  std::thread thread_;
};

enum class Damage { None, FlipImageByte, OtherKey, NotExpanding, CutTransfer };

class UpdateEndToEnd : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ASSERT_EQ(release::make_key_pair(&pk_, &sk_), 0);
    fs::copy_file(WF_FAKE_MAIN_OLD, at("Wrenfield"));
    fs::copy_file(WF_UPDATE_TEST_PROGRAM, at("Update"));
    write_bytes(at("release_test.pub"), release::to_hex(pk_) + "\n");
    objects_ = dir_.string() + "-objects";
    fs::remove_all(objects_);
  }
  void TearDown() override {
    fs::remove_all(objects_);
    ProgramFolderTest::TearDown();
  }

  // Runs the program in the folder headless; its output (and the update program's).
  std::string run_main(bool request_update) {
    if (request_update) write_bytes(at("update.request"), "");
    const std::string command = "cd '" + dir_.string() + "' && WF_HEADLESS=1 ./Wrenfield 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    if (p != nullptr) pclose(p);
    return out;
  }

  Version config_version() {
    uint8_t record[store::kSettingsSize + 16];
    EXPECT_EQ(store::read_sealed(store::kConfigFile, record, sizeof record), store::kSettingsSize);
    Version v;
    memcpy(&v.major, record + store::kSetVersionMajor, 4);
    memcpy(&v.minor, record + store::kSetVersionMinor, 4);
    memcpy(&v.patch, record + store::kSetVersionPatch, 4);
    return v;
  }

  std::string update_with(Damage damage) {
    EXPECT_EQ(release::publish(WF_FAKE_MAIN_NEW, sk_, objects_, kBucket, 1, 2, 0), 0);
    const std::string image_path = objects_ + "/" + kBucket + "/1/2.0.BIN";
    std::vector<uint8_t> image = read_bytes(image_path);
    oss::testing::ObjectStoreStandin store(kKeyId, kSecret);
    switch (damage) {
      case Damage::None: break;
      case Damage::FlipImageByte:
        image[image.size() / 3] ^= 0x20;
        write_bytes(image_path, std::string(image.begin(), image.end()));
        break;
      case Damage::OtherKey: {
        std::vector<uint8_t> other_pk, other_sk, img, sig;
        release::make_key_pair(&other_pk, &other_sk);
        release::make_image(read_bytes(WF_FAKE_MAIN_NEW), other_sk, &img, &sig);
        write_bytes(image_path + ".sig", std::string(sig.begin(), sig.end()));
        break;
      }
      case Damage::NotExpanding: {
        image.resize(image.size() - 7);  // signed as it is: genuine, but cut inside a block
        std::vector<uint8_t> sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, image.data(), image.size(), sk_.data());
        write_bytes(image_path, std::string(image.begin(), image.end()));
        write_bytes(image_path + ".sig", std::string(sig.begin(), sig.end()));
        break;
      }
      case Damage::CutTransfer: store.cut_after(static_cast<long>(image.size() / 2)); break;
    }
    store.serve_folder(objects_);
    ScriptedSigninServer signin({1, 2, 0});
    write_bytes(at("oss.cfg"), std::string("access_key_id = ") + kKeyId + "\naccess_key_secret = " +
                                   kSecret + "\nendpoint_overseas = " + store.endpoint() + "\n");
    write_bytes(at("server.cfg"), "host = 127.0.0.1\nlv1_port = " + std::to_string(signin.port()) + "\n");
    const std::string out = run_main(true);
    EXPECT_TRUE(signin.hello_seen());
    EXPECT_GE(store.requests(), 1);
    EXPECT_TRUE(store.last().signature_ok);
    return out;
  }

  std::vector<uint8_t> pk_, sk_;
  std::string objects_;
};

TEST_F(UpdateEndToEnd, AGoodReleaseIsInstalledAndTheOldProgramKept) {
  const std::string out = update_with(Damage::None);
  EXPECT_EQ(out, "Wrenfield 1.1.0\nUpdate completed.\n");
  EXPECT_EQ(read_bytes(at("prev")), read_bytes(WF_FAKE_MAIN_OLD));
  EXPECT_EQ(read_bytes(at("Wrenfield")), read_bytes(WF_FAKE_MAIN_NEW));
  EXPECT_EQ(version_code(config_version()), 1020000);
  EXPECT_EQ(run_main(false), "Wrenfield 1.2.0\n");
  EXPECT_EQ(version_code(config_version()), 1020000);
  EXPECT_FALSE(fs::exists(at("Wrenfield.new")));
}

TEST_F(UpdateEndToEnd, AnythingButAGoodReleaseLeavesTheOldProgramWorking) {
  const auto old_program = read_bytes(WF_FAKE_MAIN_OLD);
  for (Damage damage : {Damage::FlipImageByte, Damage::OtherKey, Damage::NotExpanding, Damage::CutTransfer}) {
    SCOPED_TRACE(static_cast<int>(damage));
    fs::remove_all(objects_);
    EXPECT_EQ(update_with(damage), "Wrenfield 1.1.0\nFile fault, please try again later.\n");
    EXPECT_EQ(read_bytes(at("Wrenfield")), old_program);
    EXPECT_FALSE(fs::exists(at("prev")));
    EXPECT_FALSE(fs::exists(at("Wrenfield.new")));
    EXPECT_EQ(version_code(config_version()), 1010000);
    EXPECT_EQ(run_main(false), "Wrenfield 1.1.0\n");
  }
}

}  // namespace
}  // namespace wf::update
