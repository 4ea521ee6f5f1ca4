// Whole updates in a temporary program folder: the main program (a stand-in build at 1.1.0)
// hands over to the update program (the test build, trusting a test key), the bundled
// server announces 1.2.0 after its release command published a stand-in build at 1.2.0, and
// the object-store stand-in serves the objects that command wrote. A good release is installed, the old
// program kept as "prev", and the new program reports 1.2.0; a damaged image, a bad
// signature, an image that does not expand and a transfer cut off each leave the old program
// in place and working, with the failure text shown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/paths.h"
#include "store/sealed.h"
#include "store/settings.h"
#include "tests/oss/object_store_standin.h"
#include "tests/update/update_fixture.h"
#include "server/admin.h"
#include "server/net.h"
#include "server/release.h"
#include "server/service.h"
#include "update/update_protocol.h"

namespace wf::update {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

constexpr char kKeyId[] = "LTAI5tQ9wRf3Km2x";
constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
constexpr char kBucket[] = "vuzede-da-1";

// The bundled server on loopback (memory store, ephemeral ports), which answers the update
// hello from its release table.
struct SigninServer {
  SigninServer() {
    std::string error;
    store = server::open_memory_store(&error);
    EXPECT_NE(store, nullptr) << error;
    EXPECT_EQ(server::run_admin(*store, "init", {}, stderr), 0);
    server::ServerConfig config;
    config.quiet = true;
    service = std::make_unique<server::Service>(*store, config);
    server::ListenConfig listen;
    listen.bind = "127.0.0.1";
    listen.lv1_port = 0;
    listen.lv2_port = 0;
    listen.store_threads = 1;
    net = std::make_unique<server::Server>(*service, listen);
    EXPECT_EQ(net->listen(&error), 0) << error;
    net->start();
  }
  ~SigninServer() { net->stop(); }
  std::unique_ptr<server::Store> store;
  std::unique_ptr<server::Service> service;
  std::unique_ptr<server::Server> net;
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
    // The operator's one command: sign, write the objects, register the release.
    SigninServer signin;
    write_bytes(dir_.string() + "-release.key", release::to_hex(sk_) + "\n");
    EXPECT_EQ(server::run_admin(*signin.store, "publish-release",
                                {"1.2.0", WF_FAKE_MAIN_NEW, objects_, kBucket, dir_.string() + "-release.key"},
                                stderr),
              0);
    fs::remove(dir_.string() + "-release.key");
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
    write_bytes(at("oss.cfg"), std::string("access_key_id = ") + kKeyId + "\naccess_key_secret = " +
                                   kSecret + "\nendpoint_overseas = " + store.endpoint() + "\n");
    write_bytes(at("server.cfg"), "host = 127.0.0.1\nlv1_port = " + std::to_string(signin.net->lv1_port()) + "\n");
    const std::string out = run_main(true);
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

TEST_F(UpdateEndToEnd, ASecondUpdateProgramInTheSameFolderEndsAtOnce) {
  const int held = open(at("Update").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // as the running one holds it
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\n");
  EXPECT_FALSE(fs::exists(at("prev")));
  EXPECT_EQ(version_code(config_version()), 1010000);
  close(held);
}

}  // namespace
}  // namespace wf::update
