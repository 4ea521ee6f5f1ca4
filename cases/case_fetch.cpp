// Link titles: every pasted link fetches its page title on a thread of its own and writes
// the name into the link's item slot. The result is handed over under the desk data lock:
// the thread writes only while its widget is still alive (a widget that goes, because its
// case was deleted or its whiteboard closed, cuts its fetches loose under the same lock),
// and only into a slot that still waits for that very URL. The name is clipped to 29 bytes
// of valid GBK, whatever the page sent.
#include <condition_variable>
#include <cstring>
#include <thread>

#include "cases/case_internal.h"
#include "state/globals.h"
#include "web/web.h"

namespace wf::cases {

struct LinkFetch {
  bool alive = true;  // under the desk data lock
  CaseWidget* widget = nullptr;
  store::CaseRecord* record = nullptr;
  int slot = -1;
  std::string url;
};

namespace {

constexpr char kNoTitle[] = "没有取到标题";

std::mutex g_running_lock;
std::condition_variable g_running_done;
int g_running = 0;

bool is_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool is_trail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// At most 29 bytes of valid GBK: control bytes become spaces, a lead byte without a trail
// byte becomes '?', and a two-byte character is never cut in half.
std::string clip_name(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (is_lead(c) && i + 1 < raw.size() && is_trail(static_cast<unsigned char>(raw[i + 1]))) {
      if (out.size() + 2 > static_cast<size_t>(kItemNameMax)) break;
      out.append(raw, i, 2);
      i += 2;
      continue;
    }
    if (out.size() + 1 > static_cast<size_t>(kItemNameMax)) break;
    out += c < 0x20 ? ' ' : (c >= 0x80 ? '?' : static_cast<char>(c));
    ++i;
  }
  return out;
}

// The name a finished fetch gives the link.
std::string link_name(bool fetched, const std::string& title, const std::string& url) {
  if (!fetched) return kNoTitle;
  if (title.empty()) return clip_name(url);
  return clip_name(title);
}

void run_fetch(std::shared_ptr<LinkFetch> f) {
  std::string title;
  bool fetched = false;
  if (g_content_services.page_title != nullptr) {
    fetched = g_content_services.page_title(f->url.c_str(), &title);
  } else if (auto got = web::page_title(f->url.c_str())) {
    title = *got;
    fetched = true;
  }
  const std::string name = link_name(fetched, title, f->url);
  under_desk_lock([&] {
    if (!f->alive) return;
    store::ContentItem& item = f->record->items[f->slot];
    std::string path(item.path, store::field_length(item.path, sizeof item.path));
    if (item.kind != kItemLinkWait || path != f->url) return;  // the link went meanwhile
    std::memset(item.name, 0, sizeof item.name);
    std::memcpy(item.name, name.data(), name.size());
    item.kind = kItemLink;
    f->widget->request_layout();
    f->widget->set_modified();
    shell::request_redraw();
  });
  std::lock_guard<std::mutex> hold(g_running_lock);
  --g_running;
  g_running_done.notify_all();
}

}  // namespace

void CaseWidget::start_link_fetch(int slot, const std::string& url) {
  auto f = std::make_shared<LinkFetch>();
  f->widget = this;
  f->record = record_;
  f->slot = slot;
  f->url = url;
  under_desk_lock([&] {
    // Finished fetches are forgotten here.
    auto& list = impl_->fetches;
    for (size_t i = 0; i < list.size();) {
      if (list[i].use_count() == 1)
        list.erase(list.begin() + static_cast<long>(i));
      else
        ++i;
    }
    list.push_back(f);
  });
  {
    std::lock_guard<std::mutex> hold(g_running_lock);
    ++g_running;
  }
  std::thread(run_fetch, std::move(f)).detach();
}

void abandon_fetches(CaseWidget::Impl* impl) {
  for (auto& f : impl->fetches) f->alive = false;
  impl->fetches.clear();
}

int link_fetches_running() {
  std::lock_guard<std::mutex> hold(g_running_lock);
  return g_running;
}

bool wait_link_fetches(int timeout_ms) {
  std::unique_lock<std::mutex> hold(g_running_lock);
  return g_running_done.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [] { return g_running == 0; });
}

}  // namespace wf::cases
