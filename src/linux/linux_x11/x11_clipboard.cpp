#include "linux_x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_desktop.h"

// Last: X11's headers define macros (Always, None, Status) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace linux_x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::ClipboardData;
using platform::SavedClipboard;

// How long one conversion may take (an answer, or one increment of a large one), and all the
// conversions of one save together: an owner that never answers costs this much, no more.
constexpr auto kConversionLimit = 500ms;
constexpr auto kSaveLimit = 3s;
// An incremental transfer to a requestor that stopped taking increments is dropped after this.
constexpr auto kTransferIdle = 5s;
// After a late read of a paste's text, how long further reads (the app's own second read) get
// before the user's copy goes back.
constexpr auto kAfterLateRead = 150ms;
// Reads that keep coming after a late one are waited out this long at most.
constexpr auto kLateReadsLimit = 2s;

// Targets never converted when saving: they act on the owner (DELETE, INSERT_*, SAVE_TARGETS,
// MULTIPLE) or describe the owner or the selection rather than the data, or name server
// resources whose ids mean nothing once the owner has gone.
constexpr std::string_view kSkippedTargets[] = {
    "TARGETS",     "MULTIPLE",       "DELETE",     "SAVE_TARGETS", "TIMESTAMP",
    "LENGTH",      "LIST_LENGTH",    "HOST_NAME",  "USER",         "CLIENT_WINDOW",
    "PROCESS",     "TASK",           "CLASS",      "NAME",         "OWNER_OS",
    "IP_ADDRESS",  "DECNET_ADDRESS", "ATOM_PAIR",  "SPAN",         "CHARACTER_POSITION",
    "LINE_NUMBER", "COLUMN_NUMBER",  "PIXMAP",     "DRAWABLE",     "BITMAP",
    "COLORMAP",    "FOREGROUND",     "BACKGROUND", "ODIF",         "_GTK_TEXT_BUFFER_CONTENTS",
    "INCR",
};

bool skipped(std::string_view target) {
  if (target.starts_with("INSERT_")) return true;
  return std::find(std::begin(kSkippedTargets), std::end(kSkippedTargets), target) !=
         std::end(kSkippedTargets);
}

// Requests for these read the text itself; a paste asks for one of them.
bool is_text_target(std::string_view target) {
  return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" ||
         target == "COMPOUND_TEXT" || target.starts_with("text/plain");
}

std::size_t unit_size(int format) {
  // Xlib hands 32-bit property data over as longs, 16-bit as shorts.
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

// The text in ISO Latin-1, the encoding of the STRING target; none when it holds other
// characters.
std::optional<std::string> latin1(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = core::next_scalar(text, pos);
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Server times are milliseconds in 32 bits that wrap around every 49 days.
bool earlier(Time a, Time b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) <
         0;
}

struct Property {
  Atom type = None;
  int format = 8;
  std::string bytes;
};

// One increment transfer to a requestor, started when the data was larger than one request.
struct Transfer {
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  int format = 8;
  std::shared_ptr<const std::string> bytes;
  std::size_t offset = 0;
  Clock::time_point last = Clock::now();
};

class X11Clipboard final : public platform::Clipboard {
 public:
  X11Clipboard(Display* display, int xfixes_events) : d_(display), xfixes_events_(xfixes_events) {
    adopt_x_errors(d_);
    Window root = DefaultRootWindow(d_);
    window_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    multiple_ = atom("MULTIPLE");
    transfer_property_ = atom("_MARROWLIGHT_CLIPBOARD");
    clock_property_ = atom("_MARROWLIGHT_CLOCK");
    client_list_ = atom("_NET_CLIENT_LIST");
    wm_pid_ = atom("_NET_WM_PID");
    // Every resource id holds its client's base in the bits outside this mask; the server uses
    // one mask for all its clients.
    client_mask_ = ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(d_))->resource_id_mask);
    XFixesSelectSelectionInput(d_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Data larger than this goes in increments.
    long max_request = XExtendedMaxRequestSize(d_);
    if (max_request == 0) max_request = XMaxRequestSize(d_);
    chunk_ = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(max_request) * 4 - 1024);
    XSync(d_, False);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }

  ~X11Clipboard() override {
    stop_ = true;
    wake();
    thread_.join();
    ::close(wake_);
    XDestroyWindow(d_, window_);
    XSync(d_, False);
    release_x_errors(d_);
    XCloseDisplay(d_);
  }

  SavedClipboard save() override {
    return call([this] {
      catch_up();
      if (pending_) {
        // Our earlier paste's text is still offered: the user's copy is what it keeps.
        Pending pending = std::move(*pending_);
        pending_.reset();
        if (owned_ && changes_ == pending.expected) return std::move(pending.saved);
      }
      return save_now();
    });
  }

  void restore_later(SavedClipboard saved, std::int64_t expected,
                     std::chrono::milliseconds limit) override {
    call([&] {
      pending_ =
          Pending{std::move(saved), expected, Clock::now() + limit, std::nullopt, std::nullopt};
      return 0;
    });
  }

  core::Result<std::int64_t> write_transient_text(std::string_view text) override {
    SavedClipboard offer;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"})
      offer.push_back({target, "UTF8_STRING", 8, std::string(text)});
    if (auto narrow = latin1(text)) offer.push_back({"STRING", "STRING", 8, std::move(*narrow)});
    // Password managers' convention, which clipboard histories honour: keep no copy of this.
    offer.push_back({"x-kde-passwordManagerHint", "x-kde-passwordManagerHint", 8, "secret"});
    return call([this, &offer] { return own(std::move(offer), true); });
  }

  void write_items(const SavedClipboard& saved) override {
    call([this, &saved] {
      if (saved.empty()) {
        disown();
      } else if (auto owned = own(saved, false); !owned) {
        core::log("clipboard", "could not put the saved clipboard back: {}",
                  owned.error().message());
      }
      return 0;
    });
  }

  std::int64_t change_count() override {
    return call([this] {
      catch_up();
      return changes_;
    });
  }

  bool owned() override {
    return call([this] {
      catch_up();
      return owned_;
    });
  }

  void offer_next_only_to(std::int32_t target_pid) override {
    call([this, target_pid] {
      paste_clients_ = paste_clients(target_pid);
      only_paste_app_armed_ = true;
      return 0;
    });
  }

  std::uint64_t begin_paste(std::int32_t target_pid) override {
    return call([this, target_pid] {
      // An offer kept from other readers already named its app; the two must agree.
      if (!only_paste_app_) paste_clients_ = paste_clients(target_pid);
      if (paste_clients_.empty())
        core::log("clipboard", "no window to paste into: no read of the text counts as the paste");
      // A request stamped with the millisecond of our change of owner was made for that change;
      // the paste's moment is a later one, so the server's current millisecond is waited out.
      for (int tick = 0; tick < 50; ++tick) {
        paste_from_ = server_time();
        if (paste_from_ == CurrentTime || paste_from_ != owned_at_) break;
        std::this_thread::sleep_for(1ms);
      }
      catch_up();
      std::lock_guard lock(served_mutex_);
      return served_;
    });
  }

  std::uint64_t wait_for_text_request(std::uint64_t after,
                                      std::chrono::milliseconds limit) override {
    std::unique_lock lock(served_mutex_);
    served_changed_.wait_for(lock, limit, [&] { return served_ > after; });
    return served_;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  std::string atom_name(Atom a) {
    if (a == None) return {};
    char* name = XGetAtomName(d_, a);
    if (name == nullptr) return {};
    std::string out(name);
    XFree(name);
    return out;
  }

  // --- the helper thread -------------------------------------------------------------------

  // Runs `work` on the helper thread, the only one that uses the connection, and waits for it.
  template <class Work>
  auto call(Work work) -> decltype(work()) {
    using Out = decltype(work());
    std::packaged_task<Out()> task(std::move(work));
    std::future<Out> done = task.get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake();
    return done.get();
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  void loop() {
    while (!stop_) {
      for (;;) {
        std::function<void()> job;
        {
          std::lock_guard lock(jobs_mutex_);
          if (jobs_.empty()) break;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        handle(event);
      }
      drop_idle_transfers();
      settle_pending();
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, pending_ ? 20 : transfers_.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
      }
    }
  }

  // Reads events until one matches, handling the others as the loop would; false at the
  // deadline.
  bool wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline,
                XEvent& out) {
    for (;;) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, &out);
        if (match(out)) return true;
        handle(out);
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // Handles every event the server has sent up to now, so the change count includes them.
  void catch_up() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event);
    }
  }

  void handle(XEvent& event) {
    if (event.type == xfixes_events_ + XFixesSelectionNotify) {
      auto& change = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
      if (change.selection == clipboard_) ++changes_;
      return;
    }
    switch (event.type) {
      case SelectionClear:
        if (event.xselectionclear.window == window_ &&
            event.xselectionclear.selection == clipboard_) {
          offered_.clear();
          owned_ = false;
        }
        break;
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case PropertyNotify:
        if (event.xproperty.window != window_ && event.xproperty.state == PropertyDelete)
          continue_transfer(event.xproperty);
        break;
      default:
        break;
    }
  }

  // The server's current time, read from the event a zero-length property change makes;
  // selection ownership needs a real timestamp.
  Time server_time() {
    XChangeProperty(d_, window_, clock_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d_);
    XEvent event;
    auto is_tick = [this](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ &&
             e.xproperty.atom == clock_property_;
    };
    if (wait_for(is_tick, Clock::now() + kConversionLimit, event)) return event.xproperty.time;
    return CurrentTime;
  }

  core::Result<std::int64_t> own(SavedClipboard offer, bool transient) {
    // The arm is for the paste's own text: a copy put back meanwhile (another paste's user copy)
    // neither uses it up nor is kept from anyone.
    const bool only_paste_app = transient && std::exchange(only_paste_app_armed_, false);
    Time now = server_time();
    XSetSelectionOwner(d_, clipboard_, window_, now);
    if (XGetSelectionOwner(d_, clipboard_) != window_) {
      catch_up();
      return core::fail("another program holds the clipboard");
    }
    offered_ = std::move(offer);
    offered_atoms_.clear();
    for (const ClipboardData& data : offered_)
      offered_atoms_.push_back(atom(data.target.c_str()));
    owned_ = true;
    owned_at_ = now;
    paste_from_ = now;
    transient_ = transient;
    only_paste_app_ = transient && only_paste_app;
    refusal_logged_ = false;
    catch_up();
    return changes_;
  }

  void disown() {
    if (!owned_) return;
    XSetSelectionOwner(d_, clipboard_, None, server_time());
    offered_.clear();
    offered_atoms_.clear();
    owned_ = false;
    catch_up();
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete requestors name no property: the target's name is used.
    const Atom property = request.property == None ? request.target : request.property;
    const bool current = request.time == CurrentTime || !earlier(request.time, owned_at_);
    if (request.selection == clipboard_ && request.owner == window_ && owned_ && current) {
      if (request.target == targets_) {
        std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
        for (Atom a : offered_atoms_)
          list.push_back(static_cast<long>(a));
        XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.property = property;
      } else if (request.target == timestamp_) {
        long stamp = static_cast<long>(owned_at_);
        XChangeProperty(d_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&stamp), 1);
        reply.property = property;
      } else if (request.target != multiple_) {
        auto found = std::find(offered_atoms_.begin(), offered_atoms_.end(), request.target);
        if (found != offered_atoms_.end() &&
            refused_to_others(offered_[found - offered_atoms_.begin()], request.requestor)) {
          found = offered_atoms_.end();
        }
        if (found != offered_atoms_.end()) {
          const ClipboardData& data = offered_[found - offered_atoms_.begin()];
          send(request.requestor, property, data);
          reply.property = property;
          const bool since_paste =
              request.time == CurrentTime || !earlier(request.time, paste_from_);
          if (transient_ && since_paste && is_text_target(data.target) &&
              by_paste_app(request.requestor)) {
            if (pending_) {
              pending_->read_at = Clock::now();
              if (!pending_->first_read_at) pending_->first_read_at = pending_->read_at;
            }
            std::lock_guard lock(served_mutex_);
            ++served_;
            served_changed_.notify_all();
          }
        }
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  // Writes the data into the requestor's property, or starts an increment transfer for data
  // larger than one request may carry.
  void send(Window requestor, Atom property, const ClipboardData& data) {
    const Atom type = atom(data.type.c_str());
    const std::size_t unit = unit_size(data.format);
    if (data.bytes.size() <= chunk_) {
      XChangeProperty(d_, requestor, property, type, data.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.bytes.data()),
                      static_cast<int>(data.bytes.size() / unit));
      return;
    }
    // The requestor deletes the property to ask for each next piece.
    XSelectInput(d_, requestor, PropertyChangeMask);
    long size = static_cast<long>(data.bytes.size() / unit * (data.format / 8));
    XChangeProperty(d_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back({requestor, property, type, data.format,
                          std::make_shared<const std::string>(data.bytes), 0, Clock::now()});
  }

  void continue_transfer(const XPropertyEvent& event) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (found == transfers_.end()) return;
    Transfer& transfer = *found;
    const std::size_t unit = unit_size(transfer.format);
    const std::size_t left = transfer.bytes->size() - transfer.offset;
    const std::size_t piece = std::min(left, chunk_ / unit * unit);
    XChangeProperty(
        d_, transfer.requestor, transfer.property, transfer.type, transfer.format, PropModeReplace,
        reinterpret_cast<const unsigned char*>(transfer.bytes->data() + transfer.offset),
        static_cast<int>(piece / unit));
    XFlush(d_);
    transfer.offset += piece;
    transfer.last = Clock::now();
    // The empty piece written once everything was sent ends the transfer.
    if (piece == 0) {
      const Window requestor = transfer.requestor;
      transfers_.erase(found);
      forget_requestor(requestor);
    }
  }

  void forget_requestor(Window requestor) {
    bool busy = std::any_of(transfers_.begin(), transfers_.end(),
                            [&](const Transfer& t) { return t.requestor == requestor; });
    if (!busy) XSelectInput(d_, requestor, NoEventMask);
  }

  void drop_idle_transfers() {
    const auto now = Clock::now();
    std::vector<Window> dropped;
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (now - t.last < kTransferIdle) return false;
      dropped.push_back(t.requestor);
      return true;
    });
    for (Window requestor : dropped)
      forget_requestor(requestor);
  }

  // Puts the user's copy back for a paste that answered before any app read its text, once a
  // late read has been waited out or the limit has passed; leaves a newer copy alone.
  void settle_pending() {
    if (!pending_) return;
    const auto now = Clock::now();
    const bool read = pending_->read_at && (now - *pending_->read_at >= kAfterLateRead ||
                                            now - *pending_->first_read_at >= kLateReadsLimit);
    if (!read && now < pending_->deadline) return;
    Pending pending = std::move(*pending_);
    pending_.reset();
    catch_up();
    if (!owned_ || changes_ != pending.expected) {
      core::log("clipboard", "the clipboard changed after the paste: the newer copy stays");
      return;
    }
    core::log("clipboard", "{}; the user's copy is back",
              read ? "an app read the pasted text late" : "no app read the pasted text in time");
    if (pending.saved.empty()) {
      disown();
    } else if (auto owned = own(std::move(pending.saved), false); !owned) {
      core::log("clipboard", "could not put the saved clipboard back: {}", owned.error().message());
    }
  }

  // --- the app the paste goes to -----------------------------------------------------------

  // The X client (connection) that made a resource, as the base of its ids.
  XID client_of(XID resource) const { return resource & client_mask_; }

  // Whether a request's window was made by the app the paste's chord went to. Clipboard
  // histories read every new copy as it appears, and some only a moment later: such a read is
  // no sign that the app has pasted.
  bool by_paste_app(Window requestor) const {
    return std::find(paste_clients_.begin(), paste_clients_.end(), client_of(requestor)) !=
           paste_clients_.end();
  }

  // Whether a read of `data` is kept from `requestor`: the text of a paste goes to its app alone.
  bool refused_to_others(const ClipboardData& data, Window requestor) {
    if (!transient_ || !only_paste_app_ || paste_clients_.empty()) return false;
    if (!is_text_target(data.target) || by_paste_app(requestor)) return false;
    if (!std::exchange(refusal_logged_, true))
      core::log("clipboard",
                "another program asked for the pasted text (a clipboard history?): "
                "refused, it is for the app the paste goes to");
    return true;
  }

  std::vector<unsigned long> cardinals(Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, window, property, 0, 1 << 16, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // The window that takes key presses now: the focus, or with the focus following the pointer
  // the innermost window under it.
  std::optional<Window> focused_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    const Window root = DefaultRootWindow(d_);
    if (focus == PointerRoot) {
      Window at = root;
      for (int depth = 0; depth < 64; ++depth) {
        Window root_back = None, child = None;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(d_, at, &root_back, &child, &rx, &ry, &x, &y, &mask) || child == None)
          break;
        at = child;
      }
      focus = at;
    }
    if (focus == None || focus == root) return std::nullopt;
    return focus;
  }

  // The X clients whose reads are the paste: those of the windows of `pid` the window manager
  // lists, or when there are none (or no pid was given) the client of the focused window.
  std::vector<XID> paste_clients(std::int32_t pid) {
    std::vector<XID> clients;
    if (pid > 0) {
      for (unsigned long window : cardinals(DefaultRootWindow(d_), client_list_, XA_WINDOW)) {
        auto owner = cardinals(static_cast<Window>(window), wm_pid_, XA_CARDINAL);
        const XID client = client_of(static_cast<XID>(window));
        if (!owner.empty() && static_cast<std::int32_t>(owner.front()) == pid &&
            std::find(clients.begin(), clients.end(), client) == clients.end())
          clients.push_back(client);
      }
    }
    if (clients.empty())
      if (auto focus = focused_window()) clients.push_back(client_of(*focus));
    return clients;
  }

  // --- saving --------------------------------------------------------------------------------

  std::optional<Property> take_property() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window_, transfer_property_, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success)
      return std::nullopt;
    Property property;
    property.type = type;
    property.format = format == 0 ? 8 : format;
    if (data != nullptr) {
      property.bytes.assign(reinterpret_cast<const char*>(data), count * unit_size(format));
      XFree(data);
    }
    return property;
  }

  // The owner's answer for one target, by the deadline; increments are collected.
  std::optional<Property> convert(Atom target, Clock::time_point deadline) {
    XDeleteProperty(d_, window_, transfer_property_);
    XConvertSelection(d_, clipboard_, target, transfer_property_, window_, CurrentTime);
    XFlush(d_);
    XEvent event;
    auto answered = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.selection == clipboard_ && e.xselection.target == target;
    };
    auto step_deadline = [&] { return std::min(deadline, Clock::now() + kConversionLimit); };
    if (!wait_for(answered, step_deadline(), event)) return std::nullopt;
    if (event.xselection.property == None) return std::nullopt;
    std::optional<Property> first = take_property();
    if (!first || first->type == None) return std::nullopt;
    if (first->type != incr_) return first;
    // Taking the INCR property deleted it, which asks the owner for the first piece.
    Property whole;
    auto piece_ready = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ &&
             e.xproperty.atom == transfer_property_ && e.xproperty.state == PropertyNewValue;
    };
    for (;;) {
      if (!wait_for(piece_ready, step_deadline(), event)) return std::nullopt;
      std::optional<Property> piece = take_property();
      if (!piece) return std::nullopt;
      if (piece->bytes.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      whole.bytes += piece->bytes;
    }
  }

  SavedClipboard save_now() {
    catch_up();
    if (owned_) return offered_;
    if (XGetSelectionOwner(d_, clipboard_) == None) return {};
    const auto deadline = Clock::now() + kSaveLimit;
    std::optional<Property> listed = convert(targets_, deadline);
    if (!listed || listed->format != 32) return {};
    std::vector<Atom> targets;
    for (std::size_t i = 0; i + sizeof(long) <= listed->bytes.size(); i += sizeof(long)) {
      long value = 0;
      std::memcpy(&value, listed->bytes.data() + i, sizeof value);
      const Atom target = static_cast<Atom>(value);
      if (std::find(targets.begin(), targets.end(), target) == targets.end())
        targets.push_back(target);
    }
    SavedClipboard saved;
    for (Atom target : targets) {
      if (Clock::now() >= deadline) break;
      std::string name = atom_name(target);
      if (name.empty() || skipped(name)) continue;
      std::optional<Property> data = convert(target, deadline);
      if (!data) continue;
      saved.push_back(
          {std::move(name), atom_name(data->type), data->format, std::move(data->bytes)});
    }
    return saved;
  }

  Display* d_;
  int xfixes_events_;
  Window window_ = 0;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, multiple_ = None;
  Atom transfer_property_ = None, clock_property_ = None;
  Atom client_list_ = None, wm_pid_ = None;
  XID client_mask_ = 0;
  std::size_t chunk_ = 64 * 1024;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;

  // Used on the helper thread only.
  SavedClipboard offered_;
  std::vector<Atom> offered_atoms_;
  bool owned_ = false;
  bool transient_ = false;
  Time owned_at_ = CurrentTime;
  // Requests stamped earlier than this are not the paste's.
  Time paste_from_ = CurrentTime;
  // The clients of the app the paste goes to; only their reads are the paste.
  std::vector<XID> paste_clients_;
  // The next transient write is for the paste's app alone; the current one is.
  bool only_paste_app_armed_ = false, only_paste_app_ = false;
  bool refusal_logged_ = false;
  std::int64_t changes_ = 0;
  std::vector<Transfer> transfers_;
  // The user's copy to put back after a paste nobody read in time.
  struct Pending {
    SavedClipboard saved;
    std::int64_t expected = 0;
    Clock::time_point deadline;
    std::optional<Clock::time_point> read_at;
    std::optional<Clock::time_point> first_read_at;
  };
  std::optional<Pending> pending_;

  std::mutex served_mutex_;
  std::condition_variable served_changed_;
  std::uint64_t served_ = 0;
};

}  // namespace

std::unique_ptr<platform::Clipboard> make_x11_clipboard() {
  Display* display = x11_session() ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr) {
    core::log("clipboard", "not an X11 session: pasting through the clipboard is unavailable");
    return platform::make_unavailable_clipboard();
  }
  int events = 0, errors = 0;
  if (!XFixesQueryExtension(display, &events, &errors)) {
    core::log("clipboard", "the X server has no XFixes: pasting through the clipboard is off");
    XCloseDisplay(display);
    return platform::make_unavailable_clipboard();
  }
  return std::make_unique<X11Clipboard>(display, events);
}

}  // namespace linux_x11
