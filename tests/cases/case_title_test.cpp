// Link titles: a pasted link fetches its page title on a thread of its own from a small HTTP
// server on loopback (GBK and UTF-8 titles, no title, a 404, hostile titles) and names its
// item with at most 29 bytes of valid GBK; a fetch that ends after its widget is gone writes
// nothing.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "case_fixture.h"
#include "tests/web/test_server.h"

namespace wf::cases::testing {
namespace {

ClipboardContent g_offer;

bool valid_gbk(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return false;
    if (c < 0x80) continue;
    if (c < 0x81 || c > 0xFE || i + 1 >= s.size()) return false;
    unsigned char t = static_cast<unsigned char>(s[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFE) return false;
  }
  return true;
}

class TitleTest : public CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    g_content_services = ContentServices{};
    g_content_services.read_clipboard = [] { return g_offer; };
  }
  void TearDown() override {
    wait_link_fetches(10000);
    g_content_services = ContentServices{};
    CaseTest::TearDown();
  }
  // Pastes the URL into a new post and waits for its title; returns the item's name.
  std::string title_of(const std::string& url) {
    fresh();
    g_content_services.read_clipboard = [] { return g_offer; };
    make_front();
    g_offer.kind = 1;
    g_offer.data = url;
    widget_.key(kKeyCtrlV);
    EXPECT_TRUE(wait_link_fetches(10000));
    EXPECT_EQ(rec_->items[0].kind, 0x1020u);
    EXPECT_EQ(widget_.modified(), 1);
    widget_.hover_update(false, 0, 0);  // the layout request is served here
    return rec_->items[0].name;
  }
  web::testing::TestServer server_;
};

TEST_F(TitleTest, TitlesFromLoopbackPages) {
  web::testing::Reply r;
  r.body = "<html><head><title>中文标题</title></head></html>";  // GBK bytes
  server_.set("/gbk", r);
  r.body = "<html><head><meta charset=utf-8><title>\xE4\xBD\xA0\xE5\xA5\xBD World</title>";
  server_.set("/utf8", r);
  r.body = "<html><body>no title here</body></html>";
  server_.set("/none", r);
  r.body = "<html><head><title></title></head></html>";
  server_.set("/empty", r);
  r.status = 404;
  r.body = "";
  server_.set("/missing", r);

  EXPECT_EQ(title_of(server_.url("/gbk")), "中文标题");
  EXPECT_EQ(title_of(server_.url("/utf8")), "你好 World");
  EXPECT_EQ(title_of(server_.url("/none")), "没有取到标题");
  EXPECT_EQ(title_of(server_.url("/missing")), "没有取到标题");
  std::string url = server_.url("/empty");
  EXPECT_EQ(title_of(url), url.substr(0, 29));
  EXPECT_EQ(title_of("http://127.0.0.1:" + std::to_string(web::testing::closed_port()) + "/"),
            "没有取到标题");
}

TEST_F(TitleTest, HostileTitlesGiveClippedValidGbk) {
  web::testing::Reply r;
  r.body = "<title>" + std::string(3000, 'A') + "</title>";
  server_.set("/huge", r);
  std::string binary = "<title>";
  for (int i = 1; i < 256; ++i) binary += static_cast<char>(i == '<' ? 'x' : i);
  r.body = binary + "</title>";
  server_.set("/binary", r);
  r.body = "<meta charset=utf-8><title>\xFF\xFE\xC3(\xE4\xBD\xA0\xED\xA0\x80zz</title>";
  server_.set("/badutf8", r);
  r.body = "<title>" + std::string(28, 'a') + "中</title>";  // 28 + 2 bytes: the 中 goes
  server_.set("/split", r);
  for (const char* path : {"/huge", "/binary", "/badutf8", "/split"}) {
    std::string name = title_of(server_.url(path));
    EXPECT_LE(name.size(), 29u) << path;
    EXPECT_TRUE(valid_gbk(name)) << path;
  }
  EXPECT_EQ(title_of(server_.url("/huge")), std::string(29, 'A'));
  EXPECT_EQ(title_of(server_.url("/split")), std::string(28, 'a'));
}

// The fetch is held until the widget is gone (its whiteboard closed or its case deleted);
// then it ends and writes nothing into the record.
std::mutex g_hold_lock;
std::condition_variable g_hold_cv;
bool g_release = false;

TEST_F(TitleTest, FetchEndingAfterItsWidgetWentWritesNothing) {
  g_release = false;
  g_content_services.page_title = [](const char*, std::string* title) {
    std::unique_lock<std::mutex> hold(g_hold_lock);
    g_hold_cv.wait(hold, [] { return g_release; });
    *title = "late";
    return true;
  };
  make_front();
  g_offer.kind = 1;
  g_offer.data = "http://example.invalid/slow";
  widget_.key(kKeyCtrlV);
  ASSERT_EQ(link_fetches_running(), 1);
  store::CaseRecord before;
  std::memcpy(&before, rec_.get(), sizeof before);
  widget_.destroy();
  {
    std::lock_guard<std::mutex> hold(g_hold_lock);
    g_release = true;
  }
  g_hold_cv.notify_all();
  ASSERT_TRUE(wait_link_fetches(10000));
  EXPECT_EQ(std::memcmp(&before, rec_.get(), sizeof before), 0);
  EXPECT_EQ(rec_->items[0].kind, 0x1021u);
}

}  // namespace
}  // namespace wf::cases::testing
