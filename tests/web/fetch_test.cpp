// The web utilities over HTTP against the tests' own loopback server: titles, markers and
// the public address, downloads and their codes, bounded waits, and parallel fetches.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/web/test_server.h"
#include "web/web.h"

namespace wf::web {
namespace {

using testing::Reply;
using testing::TestServer;
namespace fs = std::filesystem;

// Reinterprets the char8_t bytes of a u8 literal as a std::string without changing them, so UTF-8
// titles can be compared with the std::string results.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A piece of 0 makes the server send the whole body in one write; a nonzero piece makes it send
// the body in writes of that many bytes.
Reply page(const std::string& body, std::size_t piece = 0) {
  Reply r;
  r.body = body;
  r.piece = piece;
  return r;
}

// Reads in binary mode so zero bytes and other non-text bytes compare exactly with what the server
// sent.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class WebFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is on loopback; a proxy from the environment must not stand in between.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    // The folder name holds the process id and the test name, so separate test processes and
    // separate tests never share a folder; remove_all clears what an earlier run left behind.
    root_ = fs::temp_directory_path() /
            ("wf_web_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "temp");
    // Downloads put their temporary files here, which is what temp_is_empty checks after each
    // download.
    set_temp_folder((root_ / "temp").string());
  }
  void TearDown() override {
    // Fetch limits set by one test would otherwise stay in force for the tests after it.
    set_fetch_limits(FetchLimits{});
    fs::remove_all(root_);
  }
  std::string target(const std::string& name) const { return (root_ / name).string(); }
  bool temp_is_empty() const { return fs::is_empty(root_ / "temp"); }

  // Each test gets its own server on a fresh port, and its destructor joins every server thread
  // before root_ is removed.
  TestServer server_;
  fs::path root_;
};

TEST_F(WebFetch, PageTitleOverHttp) {
  // The body arrives in 100-byte writes: passes still cut at 2048 + 2048 bytes.
  server_.set("/utf8", page(utf8(u8"<meta charset=UTF-8><title>工作台\t便签</title>"), 100));
  // The title takes bytes 4090..4109 and so crosses the pass boundary at 4096; no single pass
  // holds it whole, hence the nullopt below.
  std::string split(6000, 'x');
  split.replace(4090, 20, "<title>split</title>");
  server_.set("/split", page(split, 100));
  // A 302 with a Location header: page_title is expected to follow it to /utf8 and return that
  // page's title.
  Reply moved;
  moved.status = 302;
  moved.headers = "Location: /utf8\r\n";
  server_.set("/moved", moved);

  // The tab inside the title comes back as a blank.
  EXPECT_EQ(page_title(server_.url("/utf8").c_str()), std::string("工作台 便签"));
  EXPECT_EQ(page_title(server_.url("/split").c_str()), std::nullopt);
  EXPECT_EQ(page_title(server_.url("/moved").c_str()), std::string("工作台 便签"));
  // A link with Chinese text and a blank in it is asked for as escaped UTF-8.
  server_.set("/%E5%B7%A5%E4%BD%9C%20a", page("<title>escaped</title>"));
  EXPECT_EQ(page_title(server_.url("/工作 a").c_str()), std::string("escaped"));
  // An error page is still a page with a title.
  EXPECT_EQ(page_title(server_.url("/nothing").c_str()), std::string("missing"));
  // Nothing listens on this port, so the connection is refused and no title is returned.
  std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  EXPECT_EQ(page_title(refused.c_str()), std::nullopt);
  EXPECT_EQ(page_title("ftp://127.0.0.1/"), std::nullopt);
  EXPECT_EQ(page_title(nullptr), std::nullopt);
}

TEST_F(WebFetch, LargeAndEmptyPages) {
  std::string big(8 << 20, 'x');  // 8 MiB: read only up to the page limit
  big.replace(100, 19, "<title>head</title>");
  server_.set("/big", page(big));
  server_.set("/empty", page(""));
  EXPECT_EQ(page_title(server_.url("/big").c_str()), std::string("head"));
  EXPECT_EQ(page_title(server_.url("/empty").c_str()), std::nullopt);
}

TEST_F(WebFetch, ASilentServerIsAbandoned) {
  // With a silent server, nothing arrives, so only these one- and two-second limits end the fetch;
  // the download fails as a URL failure and leaves no target file.
  FetchLimits quick;
  quick.connect_seconds = 1;
  quick.low_speed_seconds = 1;
  quick.total_seconds = 2;
  set_fetch_limits(quick);
  Reply silent;
  silent.silent = true;
  server_.set("/silent", silent);
  EXPECT_EQ(page_title(server_.url("/silent").c_str()), std::nullopt);
  EXPECT_EQ(download_file(target("quiet.png").c_str(), server_.url("/silent").c_str()),
            kDownloadUrlFailed);
  EXPECT_FALSE(fs::exists(target("quiet.png")));
}

TEST_F(WebFetch, PublicAddressPrefersRowZeroAndKeepsTheLastGoodOne) {
  server_.set("/row0", page("Your address \n203.0.113.7 (IPv4)\n"));
  server_.set("/row1", page("<p>IP: <font color=green>198.51.100.2</font></p>"));
  server_.set("/junk", page("Your address \nnot-an-address here"));
  std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";

  EXPECT_EQ(text_between(server_.url("/row0").c_str(), " \n", " "), std::string("203.0.113.7"));
  EXPECT_EQ(text_between(server_.url("/row1").c_str(), "=green>", "</font>"),
            std::string("198.51.100.2"));

  struct Step {
    std::string row0, row1;
    const char* expected;
  } steps[] = {
      {server_.url("/row0"), server_.url("/row1"), "203.0.113.7"},
      {refused, server_.url("/row1"), "198.51.100.2"},  // fallback to row 1
      {server_.url("/junk"), server_.url("/row1"), "198.51.100.2"},
      {server_.url("/row0"), refused, "203.0.113.7"},
      {refused, refused, "203.0.113.7"},  // the last good address stays
  };
  // Each step sets both rows and looks the address up again. Row 0 wins when it answers with an
  // address, and row 1 is used when it does not. When both rows fail, the lookup still returns 0
  // and keeps the address from the previous step.
  for (const Step& s : steps) {
    ASSERT_EQ(set_echo_page(0, s.row0.c_str(), " \n", " "), 0);
    ASSERT_EQ(set_echo_page(1, s.row1.c_str(), "=green>", "</font>"), 0);
    EXPECT_EQ(public_address_lookup(), 0);
    EXPECT_EQ(public_address(), s.expected) << s.row0 << " / " << s.row1;
  }
  // The server URL plus 40 extra characters is rejected, as is row 3.
  EXPECT_EQ(set_echo_page(0, (server_.url("/") + std::string(40, 'a')).c_str(), "a", "b"), -1);
  EXPECT_EQ(set_echo_page(3, "http://x/", "a", "b"), -1);
  // Puts back the built-in echo pages so later tests see the defaults.
  for (int row = 0; row < kEchoRows; ++row)
    set_echo_page(row, kEchoPages[row].url, kEchoPages[row].start, kEchoPages[row].end);
}

TEST_F(WebFetch, DownloadWritesTheTargetOnlyWhenComplete) {
  // The i * 7 pattern puts zero bytes and high bytes in the file, and the 999-byte writes split it
  // across many reads.
  std::string picture(10000, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
  server_.set(kPinPicturePath, page(picture, 999));
  // file_server_url builds its URL on the test server here, and returns to the kFileServer base
  // once the server is set to "".
  set_file_server(server_.url(""));
  EXPECT_EQ(download_file(target("taci.cfg").c_str(), file_server_url(kPinPicturePath).c_str()), 0);
  set_file_server("");
  EXPECT_EQ(file_server_url(kPinPicturePath), std::string(kFileServer) + kPinPicturePath);
  EXPECT_EQ(read_file(target("taci.cfg")), picture);
  // The temporary file is gone after a successful download.
  EXPECT_TRUE(temp_is_empty());

  // An existing target is kept and nothing is requested.
  int before = server_.requests();
  EXPECT_EQ(download_file(target("taci.cfg").c_str(), server_.url("/attach/taci.cfg").c_str()),
            kDownloadExists);
  EXPECT_EQ(server_.requests(), before);
}

TEST_F(WebFetch, DownloadFailuresLeaveNoTarget) {
  server_.set("/file", page("contents"));
  // cut_short makes the server announce 1000 more bytes than it sends: 5000 are sent and 6000
  // announced.
  Reply cut = page(std::string(5000, 'c'));
  cut.cut_short = true;
  server_.set("/cut", cut);
  std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";

  struct Case {
    std::string target;
    std::string url;
    int code;
  } cases[] = {
      {target("a.png"), refused, kDownloadUrlFailed},
      {target("b.png"), server_.url("/missing"), kDownloadUrlFailed},  // 404 page
      {target("c.png"), server_.url("/cut"), kDownloadTransferFailed},
      {target("no/such/folder/d.png"), server_.url("/file"), kDownloadTargetCreate},
  };
  // Every failure code leaves neither the target nor a temporary file behind.
  for (const Case& c : cases) {
    EXPECT_EQ(download_file(c.target.c_str(), c.url.c_str()), c.code) << c.url;
    EXPECT_FALSE(fs::exists(c.target)) << c.target;
    EXPECT_TRUE(temp_is_empty());
  }

  // A temp folder that does not exist makes the download fail before any target is written.
  set_temp_folder((root_ / "gone").string());
  EXPECT_EQ(download_file(target("e.png").c_str(), server_.url("/file").c_str()),
            kDownloadTempCreate);
  EXPECT_FALSE(fs::exists(target("e.png")));
}

TEST_F(WebFetch, ParallelTitleFetchesKeepTheirOwnResults) {
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) {
    // Body i is 3000 + 500·i bytes with its title at offset 100·i (at most 700), so every title
    // lies whole in the first pass.
    std::string body(3000 + 500 * i, 'p');
    body.replace(100 * i, 0, "<title>page " + std::to_string(i) + "</title>");
    server_.set("/p" + std::to_string(i), page(body, 333));
  }
  std::vector<std::optional<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of got, and every thread is joined before the slots are
  // read.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&, i] { got[i] = page_title(server_.url("/p" + std::to_string(i)).c_str()); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], "page " + std::to_string(i));
}

}  // namespace
}  // namespace wf::web
