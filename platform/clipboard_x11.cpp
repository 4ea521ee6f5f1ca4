// The desktop clipboard on X11: one thread of its own with its own display connection and a
// hidden window. It owns the CLIPBOARD selection after the program puts something, serves
// other programs' requests (text, image/png, text/uri-list, copied files), and fetches what
// another owner offers when the program opens the clipboard. Without a display (or when it
// does not answer in time) the program keeps to its in-process clipboard.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clipboard_desktop.h"
#include "platform/clipboard_uri.h"
#include "platform/gbk.h"
#include "platform/x_errors.h"

namespace wf::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;
// This deadline applies to one reply. An INCR transfer restarts it for each piece, so a whole
// transfer can take longer.
constexpr int kConvertTimeoutMs = 700;   // one conversion from another owner
// A fetch that makes several conversions can run past this. The caller then gets false while the
// thread still finishes the request.
constexpr int kRequestTimeoutMs = 3000;  // what a caller waits for the thread at most
// This is the longest single poll, so the thread rechecks its queue and deadlines at least this
// often.
constexpr int kPollMs = 50;
// The same bound, at four bytes per pixel, caps the size of an INCR transfer.
constexpr uint64_t kMaxPixels = 1ull << 26;  // larger pictures are not taken

// ---- PNG ----

bool encode_png(const ClipBitmap& b, std::string* out) {
  // Copies the first three bytes of each pixel into a packed buffer, dropping a 32-bit pixel's
  // fourth byte and any stride padding. This matches the BGR format with row stride 0 given to the
  // writer.
  std::vector<uint8_t> bgr(static_cast<size_t>(b.width) * b.height * 3);
  const int px = b.bits_per_pixel / 8;
  for (int y = 0; y < b.height; ++y) {
    const uint8_t* src = b.bits.data() + static_cast<size_t>(y) * b.stride;
    uint8_t* dst = bgr.data() + static_cast<size_t>(y) * b.width * 3;
    for (int x = 0; x < b.width; ++x) std::memcpy(dst + 3 * x, src + px * x, 3);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(b.width);
  img.height = static_cast<png_uint_32>(b.height);
  img.format = PNG_FORMAT_BGR;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the needed size. The second writes into a
  // buffer of that size, and the string is then trimmed to the bytes actually written.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, bgr.data(), 0, nullptr)) return false;
  out->resize(size);
  if (!png_image_write_to_memory(&img, out->data(), &size, 0, bgr.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out->resize(size);
  return true;
}

bool decode_png(const std::string& data, ClipBitmap* b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return false;
  // Zero-sized images and those over kMaxPixels are refused before any pixel buffer is allocated.
  // The product is taken in 64 bits so the check cannot wrap.
  if (img.width == 0 || img.height == 0 ||
      static_cast<uint64_t>(img.width) * img.height > kMaxPixels) {
    png_image_free(&img);
    return false;
  }
  // libpng converts whatever the file holds to BGRA, so the result is always a packed 32-bit
  // bitmap with a stride of width * 4.
  img.format = PNG_FORMAT_BGRA;
  b->width = static_cast<int>(img.width);
  b->height = static_cast<int>(img.height);
  b->stride = b->width * 4;
  b->bits_per_pixel = 32;
  b->bits.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, b->bits.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

// ---- The clipboard thread ----

struct Request {
  // A request is shared between the caller and the thread. A caller that times out drops its
  // pointer, and the thread can still complete the request safely.
  bool fetch = false;   // else publish
  ClipContent content;  // publish: what to offer; fetch: what was found
  bool done = false;
  bool ok = false;
};

class X11Clipboard {
 public:
  static X11Clipboard& get() {
    static X11Clipboard* instance = new X11Clipboard();  // lives as long as the process
    return *instance;
  }

  // Blocks until the thread has tried to open the display, and returns false at once when there is
  // none. The request replaces any queued one. A byte on the pipe wakes the thread from poll, and
  // the caller then waits up to kRequestTimeoutMs for done.
  bool call(std::shared_ptr<Request> req) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!ready_) cv_.wait(hold, [&] { return ready_; });
    if (!display_ok_) return false;
    queue_ = req;
    hold.unlock();
    char byte = 1;
    if (::write(wake_[1], &byte, 1) < 0) {
    }
    hold.lock();
    if (!cv_.wait_for(hold, std::chrono::milliseconds(kRequestTimeoutMs),
                      [&] { return req->done; }))
      return false;
    return req->ok;
  }

 private:
  X11Clipboard() {
    // Without a pipe the thread could not be woken, so run() treats this case like having no
    // display.
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    std::thread([this] { run(); }).detach();
  }

  void set_ready(bool ok) {
    std::lock_guard<std::mutex> hold(lock_);
    display_ok_ = ok;
    ready_ = true;
    cv_.notify_all();
  }

  void run() {
    const char* name = std::getenv("DISPLAY");
    // A non-empty DISPLAY and a working pipe are both required; otherwise every call() returns
    // false.
    d_ = (name && *name && wake_[0] >= 0) ? XOpenDisplay(nullptr) : nullptr;
    if (!d_) {
      set_ready(false);
      return;
    }
    ignore_x_errors_on(d_);
    // A 1x1 window that is not mapped here. It owns the selection and receives the converted
    // properties. PropertyChangeMask delivers the notices that INCR pieces depend on.
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, win_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    text_plain_ = atom("text/plain;charset=utf-8");
    png_ = atom("image/png");
    uri_list_ = atom("text/uri-list");
    copied_ = atom("x-special/gnome-copied-files");
    incr_ = atom("INCR");
    prop_ = atom("WF_CLIPBOARD");
    long max = XExtendedMaxRequestSize(d_);
    if (max == 0) max = XMaxRequestSize(d_);
    // The request size is counted in 4-byte units. 256 bytes are left for the ChangeProperty
    // header, and serve refuses larger replies instead of sending them incrementally.
    max_bytes_ = static_cast<size_t>(max) * 4 - 256;
    set_ready(true);
    // Each round handles the pending X events, runs at most one queued request, and then sleeps up
    // to kPollMs on the X connection and the wake pipe.
    for (;;) {
      drain_events();
      std::shared_ptr<Request> req;
      {
        std::lock_guard<std::mutex> hold(lock_);
        req.swap(queue_);
      }
      if (req) {
        bool ok = req->fetch ? fetch(&req->content) : publish(req->content);
        std::lock_guard<std::mutex> hold(lock_);
        req->ok = ok;
        req->done = true;
        cv_.notify_all();
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // poll is skipped while Xlib already holds buffered events, because the socket would not
      // show them. Wake bytes are read off so the pipe does not stay readable.
      if (XPending(d_) == 0 && ::poll(fds, 2, kPollMs) > 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        if (::read(wake_[0], buf, sizeof buf) < 0) {
        }
      }
    }
  }

  Atom atom(const char* n) { return XInternAtom(d_, n, False); }

  void drain_events() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      handle(ev);
    }
  }

  void handle(const XEvent& ev) {
    // Losing the selection clears owned_. From then on serve refuses requests and fetch asks the
    // new owner.
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) owned_ = false;
    if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
  }

  bool publish(const ClipContent& c) {
    // The text is converted to UTF-8 and the bitmap encoded once here, so each request is served
    // from ready bytes. A bitmap that fails to encode is simply not offered.
    offer_ = c;
    offer_text_ = c.has_text ? gbk_to_utf8(c.text) : std::string();
    offer_png_.clear();
    if (c.has_bitmap && !encode_png(c.bitmap, &offer_png_)) offer_png_.clear();
    XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
    // Ownership is read back, because XSetSelectionOwner itself reports no failure.
    owned_ = XGetSelectionOwner(d_, clipboard_) == win_;
    XFlush(d_);
    return owned_;
  }

  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // When a requestor gives no property, the target atom is used in its place.
    reply.property = r.property != None ? r.property : r.target;
    bool served = false;
    if (owned_ && r.selection == clipboard_) {
      if (r.target == targets_) {
        std::vector<Atom> list = {targets_};
        // Lists only what serve can answer: TARGETS itself, text under three names, PNG only when
        // encoding succeeded, and files in both list forms.
        if (offer_.has_text) list.insert(list.end(), {utf8_, text_plain_, XA_STRING});
        if (!offer_png_.empty()) list.push_back(png_);
        if (offer_.has_files) list.insert(list.end(), {uri_list_, copied_});
        XChangeProperty(d_, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        served = true;
      } else {
        std::string data;
        // The property takes the requested target as its type, so an XA_STRING request gets the
        // same UTF-8 bytes.
        Atom type = r.target;
        if (offer_.has_text &&
            (r.target == utf8_ || r.target == text_plain_ || r.target == XA_STRING)) {
          data = offer_text_;
          served = true;
        } else if (!offer_png_.empty() && r.target == png_) {
          data = offer_png_;
          served = true;
        } else if (offer_.has_files && r.target == uri_list_) {
          data = make_uri_list(offer_.files);
          served = true;
        } else if (offer_.has_files && r.target == copied_) {
          // When no drop effect was stored, the files are offered as a copy (1).
          data = make_copied_files(offer_.files, offer_.has_drop_effect ? offer_.drop_effect : 1);
          served = true;
        }
        if (served && data.size() > max_bytes_) served = false;  // too large for one piece
        if (served)
          XChangeProperty(d_, r.requestor, reply.property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
      }
    }
    // Setting the property to None in the SelectionNotify tells the requestor its request was
    // refused.
    if (!served) reply.property = None;
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  // Reads our property (deleting it); false when it is absent. *type gets its type.
  bool read_property(std::string* out, Atom* type) {
    out->clear();
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The property is deleted while it is read, and for INCR that asks the owner for the next
    // piece. A length of LONG_MAX / 4 units requests all of it.
    if (XGetWindowProperty(d_, win_, prop_, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format,
                           &n, &after, &data) != Success)
      return false;
    if (*type == None) {
      if (data) XFree(data);
      return false;
    }
    // Xlib returns 16- and 32-bit items as short and long in memory, so the byte count uses those
    // sizes. With 8-byte longs, each 32-bit item takes eight bytes.
    size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    if (data && n) out->assign(reinterpret_cast<const char*>(data), n * unit);
    if (data) XFree(data);
    return true;
  }

  // Waits for an event of our window that pred accepts, serving everything else meanwhile.
  template <class Pred>
  bool wait_event(Clock::time_point deadline, XEvent* ev, Pred pred) {
    for (;;) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, ev);
        if (pred(*ev)) return true;
        // Events that are not awaited are still handled, so requests from other programs are
        // served while this thread waits for its own reply.
        handle(*ev);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left < kPollMs ? left : kPollMs));
    }
  }

  // Asks the owner for one target; false when refused or when it does not answer in time.
  bool convert(Atom target, std::string* out, Atom* type) {
    // A leftover property is deleted first so that an old value cannot be mistaken for this reply.
    XDeleteProperty(d_, win_, prop_);
    XConvertSelection(d_, clipboard_, target, prop_, win_, CurrentTime);
    XFlush(d_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConvertTimeoutMs);
    XEvent ev;
    if (!wait_event(deadline, &ev, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win_;
        }))
      return false;
    if (ev.xselection.property == None) return false;
    if (!read_property(out, type)) return false;
    // A reply of type INCR holds only a size announcement; the data follows in pieces.
    if (*type != incr_) return true;
    // Incremental transfer: the owner writes piece after piece; a piece of 0 ends it.
    IncrTransfer incr(kMaxPixels * 4);
    for (;;) {
      // Each piece gets a fresh deadline of kConvertTimeoutMs.
      const auto piece_deadline = Clock::now() + std::chrono::milliseconds(kConvertTimeoutMs);
      if (!wait_event(piece_deadline, &ev, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win_ &&
                   e.xproperty.atom == prop_ && e.xproperty.state == PropertyNewValue;
          }))
        return false;
      std::string piece;
      if (!read_property(&piece, type)) return false;
      const int step = incr.add(piece);
      if (step < 0) return false;
      if (step > 0) break;
    }
    *out = std::move(incr.whole);
    return true;
  }

  bool fetch(ClipContent* out) {
    *out = ClipContent{};
    // Returning false makes clipboard_open fall back to g_content.
    if (owned_) return false;  // the in-process content is the current one
    if (XGetSelectionOwner(d_, clipboard_) == None) return false;
    std::string raw;
    Atom type = None;
    // A failed TARGETS request still returns true with empty content, so the session starts empty
    // instead of using the in-process content.
    if (!convert(targets_, &raw, &type)) return true;  // an owner that offers nothing we read
    const std::vector<unsigned long> offered = targets_from_reply(raw);
    auto has = [&](Atom a) {
      for (unsigned long o : offered)
        if (o == a) return true;
      return false;
    };
    std::string data;
    // UTF-8 is preferred, and text/plain is asked for only when UTF8_STRING is absent or fails.
    // The text is stored as GBK.
    if ((has(utf8_) && convert(utf8_, &data, &type)) ||
        (has(text_plain_) && convert(text_plain_, &data, &type))) {
      out->has_text = true;
      out->text = utf8_to_gbk(data);
    }
    if (has(png_) && convert(png_, &data, &type) && png_reply_to_bitmap(data, &out->bitmap))
      out->has_bitmap = true;
    if (has(copied_) && convert(copied_, &data, &type)) {
      int effect = parse_copied_files(data, &out->files);
      if (effect > 0) {
        out->has_files = true;
        out->has_drop_effect = true;
        out->drop_effect = effect;
      }
    }
    // uri-list is read only when the copied-files form gave no files. It carries no drop effect,
    // so has_drop_effect stays false.
    if (!out->has_files && has(uri_list_) && convert(uri_list_, &data, &type)) {
      out->files = parse_uri_list(data);
      out->has_files = true;
    }
    return true;
  }

  std::mutex lock_;
  std::condition_variable cv_;
  bool ready_ = false, display_ok_ = false;
  // At most one request waits here; the thread swaps it out under lock_.
  std::shared_ptr<Request> queue_;
  // The thread polls the read end, and call() writes one byte to the write end.
  int wake_[2] = {-1, -1};

  // Only the clipboard thread touches these.
  Display* d_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, text_plain_ = 0, png_ = 0, uri_list_ = 0,
       copied_ = 0, incr_ = 0, prop_ = 0;
  size_t max_bytes_ = 0;
  // Set by publish and cleared by SelectionClear. It decides whether serve answers and whether
  // fetch asks the desktop.
  bool owned_ = false;
  ClipContent offer_;
  std::string offer_text_, offer_png_;
};

}  // namespace

// Only whole longs are kept, and a trailing partial item is dropped. Example: 20 bytes with 8-byte
// longs give 2 atoms.
std::vector<unsigned long> targets_from_reply(const std::string& raw) {
  std::vector<unsigned long> atoms(raw.size() / sizeof(unsigned long));
  if (!atoms.empty()) std::memcpy(atoms.data(), raw.data(), atoms.size() * sizeof(unsigned long));
  return atoms;
}

int IncrTransfer::add(const std::string& piece) {
  // An empty piece ends the transfer even when no data came before it.
  if (piece.empty()) return 1;
  // The check runs before appending, so whole never exceeds limit. After a refusal, whole still
  // holds the earlier pieces.
  if (whole.size() + piece.size() > limit) return -1;
  whole += piece;
  return 0;
}

bool png_reply_to_bitmap(const std::string& data, ClipBitmap* out) { return decode_png(data, out); }

bool desktop_publish(const ClipContent& content) {
  // Checking DISPLAY here means no clipboard thread is started when it is unset.
  if (!std::getenv("DISPLAY")) return false;
  auto req = std::make_shared<Request>();
  req->content = content;
  return X11Clipboard::get().call(req);
}

bool desktop_fetch(ClipContent* out) {
  if (!std::getenv("DISPLAY")) return false;
  auto req = std::make_shared<Request>();
  req->fetch = true;
  if (!X11Clipboard::get().call(req)) return false;
  *out = std::move(req->content);
  return true;
}

}  // namespace wf::platform::detail
