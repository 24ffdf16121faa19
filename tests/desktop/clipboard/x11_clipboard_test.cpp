// The X11 clipboard on a real desktop (run inside scripts/with-desktop): other programs (xclip,
// an owner written here, the GTK fixture) own and read the CLIPBOARD selection while a paste
// saves it, offers its text and puts the user's copy back.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/paste.h"
#include "core/text.h"
#include "keys/post.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_clipboard.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/wait_until.h"

// Last: X11's headers define macros (Always, None, Status) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ok = std::expected<void, computer::ComputerError>;

// What another program reads from the clipboard for one target, as raw bytes.
std::string read_clipboard(const std::string& target) {
  return test::run_command("timeout 10 xclip -o -selection clipboard -t '" + target +
                           "' 2>/dev/null")
      .output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An owner of the clipboard written here, with targets of our choosing; it answers requests on
// a thread of its own until it loses the selection or goes. Targets in `silent` are never
// answered, as by an owner that hangs.
class TestOwner {
 public:
  struct Target {
    std::string name;
    std::string type;
    int format = 8;
    std::string bytes;  // for format 32: the values as longs
  };

  explicit TestOwner(std::vector<Target> targets, std::set<std::string> silent = {})
      : targets_(std::move(targets)), silent_(std::move(silent)) {
    d_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_atom_ = XInternAtom(d_, "TARGETS", False);
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestOwner() {
    stop_ = true;
    thread_.join();
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }

  // The targets other programs asked for, in order.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  static std::string longs(std::vector<long> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(long));
  }

 private:
  void serve() {
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    char* name_c = XGetAtomName(d_, request.target);
    std::string name = name_c ? name_c : "";
    if (name_c) XFree(name_c);
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(name);
    }
    if (silent_.contains(name) || silent_.contains("*")) return;
    if (request.target == targets_atom_) {
      std::vector<long> atoms{static_cast<long>(targets_atom_)};
      for (const Target& t : targets_)
        atoms.push_back(static_cast<long>(XInternAtom(d_, t.name.c_str(), False)));
      XChangeProperty(d_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.property = request.property;
    } else {
      for (const Target& t : targets_) {
        if (t.name != name) continue;
        const std::size_t unit = t.format == 32 ? sizeof(long) : t.format / 8;
        XChangeProperty(d_, request.requestor, request.property,
                        XInternAtom(d_, t.type.c_str(), False), t.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.bytes.data()),
                        static_cast<int>(t.bytes.size() / unit));
        reply.property = request.property;
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  std::vector<Target> targets_;
  std::set<std::string> silent_;
  Display* d_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_atom_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// Asks the clipboard's owner for `target` from `requestor` of `d`, as apps do (not stamped),
// and returns the bytes it gave; "<refused>" or "<no answer>" otherwise. Events of other kinds
// that come meanwhile go to `other`.
std::string convert(Display* d, Window requestor, const std::string& target,
                    const std::function<void(XEvent&)>& other = {}) {
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom property = XInternAtom(d, "TEST_PASTE", False);
  XDeleteProperty(d, requestor, property);
  XConvertSelection(d, clipboard, XInternAtom(d, target.c_str(), False), property, requestor,
                    CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XPending(d) == 0) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 10);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != SelectionNotify || event.xselection.requestor != requestor) {
      if (other) other(event);
      continue;
    }
    if (event.xselection.property == None) return "<refused>";
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::string got = data != nullptr ? std::string(reinterpret_cast<char*>(data), count) : "";
    if (data != nullptr) XFree(data);
    return got;
  }
  return "<no answer>";
}

// The app a paste goes to: a client of its own whose shown window has the keyboard focus. Like
// most apps it asks for the clipboard from another, hidden window of its own; at once, or
// `delay` after it is told the chord came (a slow app).
class TargetApp {
 public:
  TargetApp() {
    d_ = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(d_);
    shown_ = XCreateSimpleWindow(d_, root, 40, 40, 300, 200, 0, 0, 0);
    requestor_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, shown_, StructureNotifyMask);
    XMapWindow(d_, shown_);
    XSync(d_, False);
    focused_ = test::wait_until([&] {
      XEvent event;
      while (XCheckTypedWindowEvent(d_, shown_, MapNotify, &event))
        mapped_ = true;
      if (!mapped_) return false;
      XSetInputFocus(d_, shown_, RevertToParent, CurrentTime);
      XSync(d_, False);
      Window focus = None;
      int revert = 0;
      XGetInputFocus(d_, &focus, &revert);
      return focus == shown_;
    });
  }
  ~TargetApp() {
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(d_, requestor_);
    XDestroyWindow(d_, shown_);
    XCloseDisplay(d_);
  }

  bool focused() const { return focused_; }

  std::string read(const std::string& target = "UTF8_STRING") {
    return convert(d_, requestor_, target);
  }

  void read_after(std::chrono::milliseconds delay) {
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      std::string got = read();
      std::lock_guard lock(mutex_);
      pasted_ = got;
    });
  }
  std::optional<std::string> pasted() {
    std::lock_guard lock(mutex_);
    return pasted_;
  }

 private:
  Display* d_ = nullptr;
  Window shown_ = 0, requestor_ = 0;
  bool mapped_ = false, focused_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::string> pasted_;
};

// A clipboard history as the desktops run them: a client of its own told of every new owner of
// the clipboard, that reads the new copy's text `delay` later and keeps what it read.
class HistoryReader {
 public:
  explicit HistoryReader(std::chrono::milliseconds delay) : delay_(delay) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    started.wait();
  }
  ~HistoryReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  void run(std::promise<void>& ready) {
    Display* d = XOpenDisplay(nullptr);
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    int events = 0, errors = 0;
    XFixesQueryExtension(d, &events, &errors);
    XFixesSelectSelectionInput(d, window, XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    ready.set_value();
    std::deque<std::chrono::steady_clock::time_point> due;
    auto note = [&](XEvent& event) {
      if (event.type != events + XFixesSelectionNotify) return;
      if (reinterpret_cast<XFixesSelectionNotifyEvent&>(event).owner != None)
        due.push_back(std::chrono::steady_clock::now() + delay_);
    };
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        note(event);
      }
      if (!due.empty() && std::chrono::steady_clock::now() >= due.front()) {
        due.pop_front();
        std::string got = convert(d, window, "UTF8_STRING", note);
        std::lock_guard lock(mutex_);
        read_.push_back(got);
        continue;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 5);
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
  }

  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> read_;
};

// A clipboard history nobody here wrote, run as a program of its own with a private home:
// GPaste's daemon (GNOME's; Debian's gpaste-2), which reads each new owner of the clipboard at
// once, or Parcellite, which reads the clipboard twice a second whoever owns it.
class RealHistory {
 public:
  enum class Kind { gpaste, parcellite };

  RealHistory(Kind kind, const fs::path& home) : kind_(kind), home_(home) {
    fs::create_directories(home_);
    pid_ = test::start_child({.argv = kind_ == Kind::gpaste
                                          ? std::vector<std::string>{kGPasteDaemon}
                                          : std::vector<std::string>{"parcellite", "-n"},
                              .environment = environment(),
                              .output = home_ / "history.log",
                              .own_group = true});
  }
  ~RealHistory() {
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  static bool installed(Kind kind) {
    return fs::exists(kind == Kind::gpaste ? kGPasteDaemon : "/usr/bin/parcellite");
  }

  // Whether its history holds `text` as one item.
  bool keeps(const std::string& text) {
    if (kind_ == Kind::parcellite) {
      // Written at every change: a header, then each item's length and bytes.
      std::ifstream in(home_ / ".local" / "share" / "parcellite" / "history", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
    }
    // Asked only once the daemon started here holds its name on the bus: before that the client
    // would have the bus start a second daemon (outside the private home), and of the two
    // racing for the name one fails.
    if (!named_ && !(named_ = test::run_command("dbus-send --session --print-reply "
                                                "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                                "org.freedesktop.DBus.NameHasOwner "
                                                "string:org.gnome.GPaste")
                                  .output.find("boolean true") != std::string::npos))
      return false;
    std::string command = "timeout 10 gpaste-client history --oneline 2>/dev/null";
    for (const auto& [name, value] : environment())
      command = name + "='" + value + "' " + command;
    // Each line is "<uuid>: <text>".
    for (const std::string& line : lines(test::run_command(command).output))
      if (auto at = line.find(": "); at != std::string::npos && line.substr(at + 2) == text)
        return true;
    return false;
  }
  std::string log() const {
    std::ifstream in(home_ / "history.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static constexpr const char* kGPasteDaemon = "/usr/libexec/gpaste/gpaste-daemon";
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"GSETTINGS_BACKEND", "memory"}};
  }

  Kind kind_;
  fs::path home_;
  pid_t pid_ = -1;
  bool named_ = false;  // the GPaste daemon holds its bus name
};

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    clipboard_atom_ = XInternAtom(display_, "CLIPBOARD", False);
    char pattern[] = "/tmp/clipboard-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Start from an empty clipboard: nobody owns it.
    XSetSelectionOwner(display_, clipboard_atom_, None, CurrentTime);
    XSync(display_, False);
    clipboard_ = linux_x11::make_x11_clipboard();
  }
  void TearDown() override {
    clipboard_.reset();
    for (pid_t pid : children_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    XCloseDisplay(display_);
    fs::remove_all(dir_);
  }

  Window owner() { return XGetSelectionOwner(display_, clipboard_atom_); }

  // Another program copies `text`: xclip owns the clipboard until someone else takes it.
  void copy_with_xclip(const std::string& text) {
    fs::path input = dir_ / ("copy-" + std::to_string(children_.size()));
    {
      std::ofstream out(input, std::ios::binary);
      out << text;
    }
    const Window before = owner();
    const pid_t pid =
        test::start_child({.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"},
                           .input = input,
                           .output = "/dev/null"});
    children_.push_back(pid);
    ASSERT_TRUE(test::wait_until([&] { return owner() != None && owner() != before; }))
        << "xclip did not take the clipboard";
  }

  // A paste whose chord makes the focused app read the text at once.
  Ok paste_read_by_app(const std::string& text, std::string* read = nullptr) {
    TargetApp app;
    EXPECT_TRUE(app.focused()) << "the app's window did not get the keyboard focus";
    return clipboard::paste_text(*clipboard_, text, [&] {
      std::string got = app.read();
      if (read) *read = got;
      return Ok{};
    });
  }

  Display* display_ = nullptr;
  Atom clipboard_atom_ = 0;
  fs::path dir_;
  std::vector<pid_t> children_;
  std::unique_ptr<platform::Clipboard> clipboard_;
};

TEST_F(X11Clipboard, APasteLandsInTheFixturesEntryAndTheUsersCopyComesBack) {
  copy_with_xclip("user's copy: Zoë Ñúñez, 患者");

  // The fixture starts with the patient name entry focused. It reads every new copy as it
  // appears, so the paste must tell its reading of our copy from the paste's.
  auto services = linux_x11::make_desktop_services();
  const fs::path out = dir_ / "fixture.out";
  const pid_t fixture = test::start_child(
      {.argv = {test::kAxFixture, "--rows", "5"}, .output = out, .errors_to_output = false});
  children_.push_back(fixture);
  auto reported = [&](const std::string& line) {
    return test::wait_until([&] {
      std::ifstream in(out);
      for (std::string got; std::getline(in, got);)
        if (got == line) return true;
      return false;
    });
  };
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto front = services.workspace->frontmost_app();
        return front && front->pid == fixture;
      },
      30000ms))
      << "the fixture did not show its window";

  const std::string text = "Temp 38.2 °C; BP 120/80; all ✓";
  ASSERT_EQ(core::scalar_count(text), 30u);
  ASSERT_TRUE(clipboard::should_paste(text));
  auto pasted = clipboard::paste_text(
      *clipboard_, text,
      [&]() -> Ok {
        auto posted = keys::post::press_to_pid(*services.input, fixture, "ctrl+v",
                                               platform::Delivery::Foreground);
        if (!posted)
          return std::unexpected(computer::ComputerError::input(posted.error().message()));
        return {};
      },
      clipboard::kRequestLimit, clipboard::kServeLimit, {}, fixture);
  ASSERT_TRUE(pasted) << pasted.error().display();
  EXPECT_TRUE(reported("entry Patient name: " + text)) << [&] {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The fixture reads every new copy as it appears: it saw ours, then the user's come back.
  EXPECT_TRUE(reported("copied: " + text));
  EXPECT_TRUE(reported("copied: user's copy: Zoë Ñúñez, 患者"));
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "user's copy: Zoë Ñúñez, 患者");
}

TEST_F(X11Clipboard, XclipCopiesComeBackWhateverTheirSize) {
  std::string large;
  for (int i = 0; large.size() < 1'500'000; ++i)
    large += "line " + std::to_string(i) + ": Zoë 患者\n";
  for (const std::string& copy : {std::string("small copy"), large}) {
    copy_with_xclip(copy);
    std::string read;
    auto pasted = paste_read_by_app(std::string(25, 'p'), &read);
    ASSERT_TRUE(pasted) << pasted.error().display();
    EXPECT_EQ(read, std::string(25, 'p'));
    const std::string back = read_clipboard("UTF8_STRING");
    EXPECT_EQ(back.size(), copy.size());
    EXPECT_TRUE(back == copy) << "the copy of " << copy.size() << " bytes came back changed";
  }
}

TEST_F(X11Clipboard, TheOfferedTextIsMarkedSecretAndReadableAsEveryTextTarget) {
  const std::string text = "Zoë Ñúñez, date of birth 1970-01-01";
  std::vector<std::string> targets;
  std::string hint, plain, latin1, elsewhere = "unread";
  TargetApp app;
  ASSERT_TRUE(app.focused());
  auto pasted = clipboard::paste_text(*clipboard_, text, [&] {
    // Another program sees what is offered and that it is secret, but not the text.
    targets = lines(read_clipboard("TARGETS"));
    hint = read_clipboard("x-kde-passwordManagerHint");
    elsewhere = read_clipboard("UTF8_STRING");
    plain = app.read("text/plain;charset=utf-8");
    latin1 = app.read("STRING");
    return Ok{};
  });
  ASSERT_TRUE(pasted) << pasted.error().display();
  EXPECT_EQ(targets, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING",
                                               "text/plain;charset=utf-8", "text/plain", "TEXT",
                                               "STRING", "x-kde-passwordManagerHint"}));
  EXPECT_EQ(hint, "secret");
  EXPECT_EQ(elsewhere, "");
  EXPECT_EQ(plain, text);
  EXPECT_EQ(latin1,
            "Zo\xeb \xd1\xfa\xf1"
            "ez, date of birth 1970-01-01");
  // The clipboard was empty before: it is empty again.
  EXPECT_EQ(owner(), static_cast<Window>(None));
}

TEST_F(X11Clipboard, AnOwnerWithManyTargetsComesBackWithTheSameTargetsInOrder) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::vector<TestOwner::Target> targets = {
      {"text/html", "text/html", 8, "<b>Jane</b> Doe"},
      {"UTF8_STRING", "UTF8_STRING", 8, "Jane Doe"},
      {"image/png", "image/png", 8, png},
      {"application/x-numbers", "INTEGER", 32, TestOwner::longs({1, -2, 70000})},
      // Asking for these would make the owner act (delete its data, insert ours, hand its
      // data to a clipboard manager) or describe the owner rather than the data.
      {"DELETE", "NULL", 8, ""},
      {"MULTIPLE", "ATOM_PAIR", 32, ""},
      {"SAVE_TARGETS", "NULL", 8, ""},
      {"INSERT_SELECTION", "NULL", 8, ""},
      {"TIMESTAMP", "INTEGER", 32, TestOwner::longs({1})},
  };
  {
    TestOwner user(targets);
    auto pasted = paste_read_by_app(std::string(30, 'q'));
    ASSERT_TRUE(pasted) << pasted.error().display();
    EXPECT_EQ(user.asked(), (std::vector<std::string>{"TARGETS", "text/html", "UTF8_STRING",
                                                      "image/png", "application/x-numbers"}));
  }
  EXPECT_EQ(lines(read_clipboard("TARGETS")),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "text/html", "UTF8_STRING",
                                      "image/png", "application/x-numbers"}));
  EXPECT_EQ(read_clipboard("text/html"), "<b>Jane</b> Doe");
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "Jane Doe");
  EXPECT_EQ(read_clipboard("image/png"), png);
  auto saved = clipboard_->save();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[3], (platform::ClipboardData{"application/x-numbers", "INTEGER", 32,
                                               TestOwner::longs({1, -2, 70000})}));
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersDoesNotHangTheSave) {
  {
    TestOwner silent({{"UTF8_STRING", "UTF8_STRING", 8, "never sent"}}, {"*"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(clipboard_->save().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  {
    // Only one target hangs: the others are still saved.
    TestOwner partly(
        {{"text/html", "text/html", 8, "<i>x</i>"}, {"UTF8_STRING", "UTF8_STRING", 8, "x"}},
        {"text/html"});
    auto saved = clipboard_->save();
    EXPECT_EQ(saved, (platform::SavedClipboard{{"UTF8_STRING", "UTF8_STRING", 8, "x"}}));
  }
}

TEST_F(X11Clipboard, SomeoneCopyingDuringThePasteKeepsTheirCopy) {
  copy_with_xclip("the earlier copy");
  TargetApp app;
  ASSERT_TRUE(app.focused());
  auto pasted = clipboard::paste_text(*clipboard_, std::string(30, 'c'), [&] {
    app.read();
    copy_with_xclip("copied during the paste");
    return Ok{};
  });
  ASSERT_TRUE(pasted) << pasted.error().display();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "copied during the paste");
}

// Whether the clipboard holds the paste's offer (its targets carry the password managers'
// hint); asking for the targets alone is no read of the text.
bool offers_paste() {
  return read_clipboard("TARGETS").find("x-kde-passwordManagerHint") != std::string::npos;
}

// An app that reads after the paste stopped waiting gets the agent's text, never the user's
// copy; the model is told it is not known whether the text was typed; the user's copy comes
// back after that late read, well before the limit.
TEST_F(X11Clipboard, ASlowAppGetsThePastedTextAndTheUsersCopyComesBackAfter) {
  copy_with_xclip("the user's copy");
  const std::string text = "Allergies: penicillin (rash), latex";
  TargetApp slow;
  ASSERT_TRUE(slow.focused());
  const auto started = std::chrono::steady_clock::now();
  auto pasted = clipboard::paste_text(
      *clipboard_, text,
      [&] {
        slow.read_after(1500ms);
        return Ok{};
      },
      300ms, 60s);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().display(),
            "Input error: no app asked for the pasted text within 0.3 s, so it is not known "
            "whether it was typed; look at the field before typing it again. The text stays on "
            "the clipboard for a slow app to paste; the user's own copy comes back after it "
            "does, or after 60 s");
  EXPECT_TRUE(offers_paste());
  ASSERT_TRUE(test::wait_until([&] { return slow.pasted().has_value(); }));
  EXPECT_EQ(*slow.pasted(), text);
  EXPECT_TRUE(test::wait_until([] { return !offers_paste(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "the user's copy");
}

// Nobody reads: the text stays offered until the limit, then the user's copy comes back. A
// paste made meanwhile keeps the user's copy, not the earlier paste's text, to put back.
TEST_F(X11Clipboard, AnUnreadPasteKeepsItsTextOfferedUntilTheLimit) {
  copy_with_xclip("the user's copy");
  const auto started = std::chrono::steady_clock::now();
  // A request for the list of targets alone is not a paste.
  auto pasted = clipboard::paste_text(
      *clipboard_, std::string(30, 'n'),
      [&] {
        read_clipboard("TARGETS");
        return Ok{};
      },
      300ms, 2s);
  ASSERT_FALSE(pasted);
  EXPECT_TRUE(offers_paste());
  ASSERT_TRUE(test::wait_until([] { return !offers_paste(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "the user's copy");

  auto unread = clipboard::paste_text(
      *clipboard_, std::string(30, 'u'), [] { return Ok{}; }, 300ms, 60s);
  ASSERT_FALSE(unread);
  std::string read;
  ASSERT_TRUE(paste_read_by_app(std::string(30, 'r'), &read));
  EXPECT_EQ(read, std::string(30, 'r'));
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "the user's copy");
}

// A clipboard history reads every new copy, some at once and some a moment later; the app the
// paste goes to reads 1.5 s after the chord, or 5 s (an app busy with other work: its late read
// is the paste, not a failure). Only the app's read is the paste: the app gets the agent's text
// whichever read comes first, the user's copy comes back after it, not after the history's read,
// and the history never gets the text.
TEST_F(X11Clipboard, AClipboardHistorysReadIsNotTheAppsPaste) {
  struct Case {
    std::chrono::milliseconds history;
    std::chrono::milliseconds app;
  };
  const Case cases[] = {
      {0ms, 1500ms}, {700ms, 1500ms}, {2500ms, 1500ms}, {700ms, 5000ms}, {5500ms, 5000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("history reads " + std::to_string(c.history.count()) +
                 " ms after a copy, the app " + std::to_string(c.app.count()) +
                 " ms after the chord");
    HistoryReader history(c.history);
    const std::string user = "the user's copy, " + std::to_string(c.app.count());
    copy_with_xclip(user);
    ASSERT_TRUE(test::wait_until([&] { return history.read().size() == 1; }, 20000ms));
    TargetApp app;
    ASSERT_TRUE(app.focused());
    const std::string text = "Medication: amoxicillin 500 mg, " + std::to_string(c.history.count());
    auto pasted = clipboard::paste_text(*clipboard_, text, [&] {
      app.read_after(c.app);
      return Ok{};
    });
    if (c.app < clipboard::kRequestLimit) {
      EXPECT_TRUE(pasted) << pasted.error().display();
    } else {
      ASSERT_FALSE(pasted);
      EXPECT_EQ(pasted.error().display(),
                "Input error: " +
                    clipboard::unread_paste_text(clipboard::kRequestLimit, clipboard::kServeLimit));
    }
    ASSERT_TRUE(test::wait_until([&] { return app.pasted().has_value(); }, 20000ms));
    EXPECT_EQ(*app.pasted(), text);
    // The history has read both new copies since the user's, ours (refused, or already the
    // user's put back) and the user's put back.
    EXPECT_TRUE(test::wait_until([&] { return history.read().size() >= 3; }, 20000ms));
    EXPECT_TRUE(test::wait_until([] { return !offers_paste(); }, 20000ms));
    EXPECT_EQ(read_clipboard("UTF8_STRING"), user);
    const auto read = history.read();
    EXPECT_EQ(std::count(read.begin(), read.end(), text), 0);
  }
}

// Two pastes at once (a dictation and the agent's): the other's user copy, put back between this
// paste's choice of app and its text, leaves that text kept from everyone but the app.
TEST_F(X11Clipboard, ACopyPutBackBeforeThePastesTextLeavesTheTextForTheAppAlone) {
  TargetApp app;
  ASSERT_TRUE(app.focused());
  clipboard_->offer_next_only_to(0);
  clipboard_->write_items({{"UTF8_STRING", "UTF8_STRING", 8, "the other paste's user copy"}});
  const std::string text = "Medication: amoxicillin 500 mg";
  ASSERT_TRUE(clipboard_->write_transient_text(text));

  Display* other = XOpenDisplay(nullptr);
  const Window reader =
      XCreateSimpleWindow(other, DefaultRootWindow(other), -10, -10, 1, 1, 0, 0, 0);
  EXPECT_EQ(convert(other, reader, "UTF8_STRING"), "<refused>");
  XDestroyWindow(other, reader);
  XCloseDisplay(other);
  EXPECT_EQ(app.read(), text);
}

// The same beside real clipboard histories: the app reads 1.5 s after the chord or 5 s (a busy
// app), gets the agent's text either way, and the user's copy comes back
// after the app's read. Had the history's read counted as the paste, the user's copy would be
// back before the app reads. The history keeps the user's copy, never the agent's text.
class X11ClipboardBesideAHistory : public X11Clipboard,
                                   public ::testing::WithParamInterface<RealHistory::Kind> {};

TEST_P(X11ClipboardBesideAHistory, OnlyTheAppsReadIsThePaste) {
  if (!RealHistory::installed(GetParam())) GTEST_SKIP() << "needs scripts/install-deps";
  RealHistory history(GetParam(), dir_ / "history");
  // It is running once it keeps a copy: copies made before it watched the clipboard never are.
  bool running = false;
  for (int i = 0; i < 20 && !running; ++i) {
    copy_with_xclip("warming up " + std::to_string(i));
    running =
        test::wait_until([&] { return history.keeps("warming up " + std::to_string(i)); }, 1000ms);
  }
  ASSERT_TRUE(running) << history.log();

  for (const auto app_delay : {1500ms, 5000ms}) {
    SCOPED_TRACE("the app reads " + std::to_string(app_delay.count()) + " ms after the chord");
    const std::string user = "the user's copy, " + std::to_string(app_delay.count());
    copy_with_xclip(user);
    ASSERT_TRUE(test::wait_until([&] { return history.keeps(user); }, 20000ms));
    TargetApp app;
    ASSERT_TRUE(app.focused());
    const std::string text = "Medication: amoxicillin 500 mg, " + std::to_string(app_delay.count());
    auto pasted = clipboard::paste_text(*clipboard_, text, [&] {
      app.read_after(app_delay);
      return Ok{};
    });
    if (app_delay < clipboard::kRequestLimit) {
      EXPECT_TRUE(pasted) << pasted.error().display();
    } else {
      ASSERT_FALSE(pasted);
      EXPECT_EQ(pasted.error().display(),
                "Input error: " +
                    clipboard::unread_paste_text(clipboard::kRequestLimit, clipboard::kServeLimit));
    }
    ASSERT_TRUE(test::wait_until([&] { return app.pasted().has_value(); }, 20000ms));
    EXPECT_EQ(*app.pasted(), text);
    EXPECT_TRUE(test::wait_until([] { return !offers_paste(); }, 20000ms));
    EXPECT_EQ(read_clipboard("UTF8_STRING"), user);
    // Parcellite looks twice a second: a look at the restored copy shows it has had its chances.
    const std::string marker = "after the paste, " + std::to_string(app_delay.count());
    copy_with_xclip(marker);
    ASSERT_TRUE(test::wait_until([&] { return history.keeps(marker); }, 20000ms));
    EXPECT_FALSE(history.keeps(text));
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, X11ClipboardBesideAHistory,
                         ::testing::Values(RealHistory::Kind::gpaste,
                                           RealHistory::Kind::parcellite),
                         [](const auto& info) {
                           return std::string(
                               info.param == RealHistory::Kind::gpaste ? "GPaste" : "Parcellite");
                         });

}  // namespace
