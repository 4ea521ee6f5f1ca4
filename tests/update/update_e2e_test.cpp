// Whole updates in a temporary program folder, with the operator's commands as README's
// "Releasing an update" gives them: release-keygen prints the line that goes into
// "release_keys" beside the update program (the shipped build, not a test build),
// publish-release signs a stand-in main program at 1.2.0 into the objects folder for a bucket
// of the shared "oss.cfg", and the bundled server announces it and serves its objects on its
// object endpoint. The main program (a stand-in build at 1.1.0) hands over to the update
// program. A good release is installed and the old program kept as "prev"; a release signed
// by a key that is not listed, a withdrawn release, a damaged image and a missing "oss.cfg"
// each leave the old program in place and working, with their own message. The update
// program's hello runs through TLS pinned to the server's certificate; a server that is not
// the pinned one is refused before the hello.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/paths.h"
#include "platform/tls_link.h"
#include "server/admin.h"
#include "server/net.h"
#include "server/object_endpoint.h"
#include "server/release.h"
#include "server/service.h"
#include "server/tls_identity.h"
#include "store/sealed.h"
#include "store/settings.h"
#include "tests/update/update_fixture.h"
#include "update/update_install.h"
#include "update/update_protocol.h"

namespace wf::update {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

constexpr char kKeyId[] = "LTAI5tQ9wRf3Km2x";
constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
constexpr char kBucket[] = "vuzede-da-1";

// The bundled server on loopback (memory store, ephemeral ports, TLS with a certificate made
// beside the objects folder): the first tier answers the update hello from its release list,
// the object endpoint serves the objects folder.
struct BundledServer {
  BundledServer(const std::string& oss_config, const std::string& objects) {
    std::string error, cert, key;
    EXPECT_EQ(server::make_certificate(server::CertificateRequest{}, &cert, &key, &error), 0);
    const std::string identity = fs::path(objects).parent_path().string();
    write_bytes(identity + "/tls-cert.pem", cert);
    write_bytes(identity + "/tls-key.pem", key);
    pin = platform::certificate_fingerprint_pem(cert);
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
    listen.tls_cert = identity + "/tls-cert.pem";
    listen.tls_key = identity + "/tls-key.pem";
    net = std::make_unique<server::Server>(*service, listen);
    EXPECT_EQ(net->listen(&error), 0) << error;
    net->start();
    server::ObjectEndpointConfig oc;
    oc.bind = "127.0.0.1";
    oc.port = 0;
    oc.objects = objects;
    oc.quiet = true;
    EXPECT_EQ(server::object_access_from_config(oss_config, &oc.access, &error), 0) << error;
    endpoint = std::make_unique<server::ObjectEndpoint>(*store, oc);
    EXPECT_EQ(endpoint->listen(&error), 0) << error;
    endpoint->start();
    env = {oss_config, objects};
  }
  ~BundledServer() {
    endpoint->stop();
    net->stop();
  }
  // An admin command as the operator runs it; its output.
  std::string admin(const std::string& name, const std::vector<std::string>& args, int expect = 0) {
    FILE* out = tmpfile();
    EXPECT_EQ(server::run_admin(*store, name, args, out, env), expect) << name;
    std::string text(4096, '\0');
    rewind(out);
    text.resize(fread(text.data(), 1, text.size(), out));
    fclose(out);
    return text;
  }
  std::unique_ptr<server::Store> store;
  std::unique_ptr<server::Service> service;
  std::unique_ptr<server::Server> net;
  std::unique_ptr<server::ObjectEndpoint> endpoint;
  server::AdminEnv env;
  std::string pin;  // the certificate's fingerprint
};

class UpdateEndToEnd : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    fs::copy_file(WF_FAKE_MAIN_OLD, at("Wrenfield"));
    fs::copy_file(WF_UPDATE_PROGRAM, at("Update"));
    operator_ = dir_.string() + "-operator";
    fs::remove_all(operator_);
    fs::create_directories(operator_);
    // The shared oss.cfg: its endpoint is added once the object endpoint has its port.
    write_bytes(at("oss.cfg"), std::string("access_key_id = ") + kKeyId +
                                   "\naccess_key_secret = " + kSecret + "\n");
    server_ = std::make_unique<BundledServer>(at("oss.cfg").string(), operator_ + "/objects");
    write_bytes(at("oss.cfg"),
                std::string("access_key_id = ") + kKeyId + "\naccess_key_secret = " + kSecret +
                    "\nendpoint = 127.0.0.1:" + std::to_string(server_->endpoint->port()) + "\n");
    write_server_cfg(server_->pin);
  }
  void write_server_cfg(const std::string& pin) {
    write_bytes(at("server.cfg"),
                "host = 127.0.0.1\nlv1_port = " + std::to_string(server_->net->lv1_port()) +
                    "\ntls = on\ntls_pin = " + pin + "\n");
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(operator_);
    ProgramFolderTest::TearDown();
  }

  // release-keygen: a new secret key file and the line it prints for "release_keys".
  std::string keygen(const std::string& name) {
    const std::string out = server_->admin("release-keygen", {operator_ + "/" + name});
    const size_t last = out.find_last_of('\n', out.size() - 2);
    return out.substr(last + 1, out.size() - last - 2);
  }
  void publish(const std::string& key_name, const char* version = "1.2.0") {
    server_->admin("publish-release", {version, WF_FAKE_MAIN_NEW, operator_ + "/objects", kBucket,
                                       operator_ + "/" + key_name});
  }

  // Runs the program in the folder headless; its output (and the update program's).
  std::string run_main(bool request_update) {
    if (request_update) write_bytes(at("update.request"), "");
    const std::string command =
        "cd '" + dir_.string() + "' && WF_HEADLESS=1 ./Wrenfield 2>/dev/null";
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

  void expect_old_program_kept() {
    EXPECT_EQ(read_bytes(at("Wrenfield")), read_bytes(WF_FAKE_MAIN_OLD));
    EXPECT_FALSE(fs::exists(at("prev")));
    EXPECT_FALSE(fs::exists(at("Wrenfield.new")));
    EXPECT_EQ(version_code(config_version()), 1010000);
    EXPECT_EQ(run_main(false), "Wrenfield 1.1.0\n");
  }

  std::string english(int result) {
    Session s;
    s.language = store::kLanguageEnglish;
    return text_of_result(s, result);
  }

  std::string operator_;
  std::unique_ptr<BundledServer> server_;
};

TEST_F(UpdateEndToEnd, AReleaseSignedWithAListedKeyIsInstalledAndTheOldProgramKept) {
  write_bytes(at("release_keys"), "# the operator's release key\n" + keygen("release.key") + "\n");
  publish("release.key");
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\nUpdate completed.\n");
  EXPECT_EQ(read_bytes(at("prev")), read_bytes(WF_FAKE_MAIN_OLD));
  EXPECT_EQ(read_bytes(at("Wrenfield")), read_bytes(WF_FAKE_MAIN_NEW));
  EXPECT_EQ(version_code(config_version()), 1020000);
  EXPECT_EQ(run_main(false), "Wrenfield 1.2.0\n");
  EXPECT_FALSE(fs::exists(at("Wrenfield.new")));
}

TEST_F(UpdateEndToEnd, AServerThatIsNotThePinnedOneIsRefusedBeforeTheHello) {
  write_bytes(at("release_keys"), "# the operator's release key\n" + keygen("release.key") + "\n");
  publish("release.key");
  write_server_cfg(std::string(64, 'a'));
  EXPECT_EQ(run_main(true), std::string("Wrenfield 1.1.0\n") +
                                platform::tls_refusal_text(platform::kTlsPinMismatch) + "\n");
  expect_old_program_kept();
}

TEST_F(UpdateEndToEnd, AKeyThatIsNotListedNeverInstalls) {
  write_bytes(at("release_keys"), keygen("listed.key") + "\n");
  keygen("other.key");
  publish("other.key");
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\n" + english(kBadSignature) + "\n");
  expect_old_program_kept();
  // Without a key file only the built-in key is trusted: still no install.
  fs::remove(at("release_keys"));
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\n" + english(kBadSignature) + "\n");
  expect_old_program_kept();
}

TEST_F(UpdateEndToEnd, AWithdrawnReleaseIsNotOfferedAgain) {
  write_bytes(at("release_keys"), keygen("release.key") + "\n");
  publish("release.key");
  const std::string listing = server_->admin("remove-release", {"1.2.0"});
  EXPECT_NE(listing.find("no releases"), std::string::npos) << listing;
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\nNo new version.\n");
  expect_old_program_kept();
  // set-version agrees with the list: nothing newer can be announced without a release.
  publish("release.key", "1.1.0");
  server_->admin("set-version", {"1.2.0"}, server::kAdminFailed);
}

TEST_F(UpdateEndToEnd, ADamagedImageOrAMissingConfigLeavesTheOldProgram) {
  write_bytes(at("release_keys"), keygen("release.key") + "\n");
  publish("release.key");
  const std::string image_path = operator_ + "/objects/" + kBucket + "/1/2.0.BIN";
  std::vector<uint8_t> image = read_bytes(image_path);
  image[image.size() / 3] ^= 0x20;
  write_bytes(image_path, std::string(image.begin(), image.end()));
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\n" + english(kBadSignature) + "\n");
  expect_old_program_kept();

  fs::remove(at("oss.cfg"));
  EXPECT_EQ(run_main(true), "Wrenfield 1.1.0\n" + english(kNoStorageConfig) + "\n");
  expect_old_program_kept();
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
