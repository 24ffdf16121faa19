// The X11 clipboard on a real desktop (run inside scripts/with-desktop): other programs (xclip,
// an owner written here, the GTK fixture) own and read the CLIPBOARD selection while a paste
// saves it, offers its text and puts the user's copy back.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Last: X11's headers define macros (Always, None, Status) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ok = std::expected<void, computer::ComputerError>;

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

// What another program reads from the clipboard for one target, as raw bytes.
std::string read_clipboard(const std::string& target) {
  std::string command = "timeout 10 xclip -o -selection clipboard -t '" + target + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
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
    ASSERT_TRUE(eventually([&] { return owner() != None && owner() != before; }))
        << "xclip did not take the clipboard";
  }

  // A paste whose chord is another program reading the text, as an app's paste does.
  Ok paste_read_by_xclip(const std::string& text, std::string* read = nullptr) {
    return clipboard::paste_text(*clipboard_, text, [&] {
      std::string got = read_clipboard("UTF8_STRING");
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
    return eventually([&] {
      std::ifstream in(out);
      for (std::string got; std::getline(in, got);)
        if (got == line) return true;
      return false;
    });
  };
  ASSERT_TRUE(eventually(
      [&] {
        auto front = services.workspace->frontmost_app();
        return front && front->pid == fixture;
      },
      30000ms))
      << "the fixture did not show its window";

  const std::string text = "Temp 38.2 °C; BP 120/80; all ✓";
  ASSERT_EQ(core::scalar_count(text), 30u);
  ASSERT_TRUE(clipboard::should_paste(text));
  auto pasted = clipboard::paste_text(*clipboard_, text, [&]() -> Ok {
    auto posted = keys::post::press_to_pid(*services.input, fixture, "ctrl+v",
                                           platform::Delivery::Foreground);
    if (!posted) return std::unexpected(computer::ComputerError::input(posted.error().message()));
    return {};
  });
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
    auto pasted = paste_read_by_xclip(std::string(25, 'p'), &read);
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
  std::string hint, plain, latin1;
  auto pasted = clipboard::paste_text(*clipboard_, text, [&] {
    targets = lines(read_clipboard("TARGETS"));
    hint = read_clipboard("x-kde-passwordManagerHint");
    plain = read_clipboard("text/plain;charset=utf-8");
    latin1 = read_clipboard("STRING");
    return Ok{};
  });
  ASSERT_TRUE(pasted) << pasted.error().display();
  EXPECT_EQ(targets, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING",
                                               "text/plain;charset=utf-8", "text/plain", "TEXT",
                                               "STRING", "x-kde-passwordManagerHint"}));
  EXPECT_EQ(hint, "secret");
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
    auto pasted = paste_read_by_xclip(std::string(30, 'q'));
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
  auto pasted = clipboard::paste_text(*clipboard_, std::string(30, 'c'), [&] {
    read_clipboard("UTF8_STRING");
    copy_with_xclip("copied during the paste");
    return Ok{};
  });
  ASSERT_TRUE(pasted) << pasted.error().display();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "copied during the paste");
}

// An app that is slow to paste: a client of its own that asks for the clipboard's text once
// `delay` has passed after it was told the chord came, and keeps what it got.
class LateReader {
 public:
  explicit LateReader(std::chrono::milliseconds delay) : delay_(delay) {}
  ~LateReader() {
    if (thread_.joinable()) thread_.join();
  }
  void chord_came() {
    thread_ = std::thread([this] {
      std::this_thread::sleep_for(delay_);
      Display* d = XOpenDisplay(nullptr);
      Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
      const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
      const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
      const Atom property = XInternAtom(d, "LATE_PASTE", False);
      XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
      XFlush(d);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      std::string got = "<no answer>";
      while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XPending(d) == 0) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        XNextEvent(d, &event);
        if (event.type != SelectionNotify) continue;
        got = "<refused>";
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                             &count, &after, &data);
          got = data != nullptr ? std::string(reinterpret_cast<char*>(data), count) : "";
          if (data != nullptr) XFree(data);
        }
        break;
      }
      XDestroyWindow(d, window);
      XCloseDisplay(d);
      std::lock_guard lock(mutex_);
      pasted_ = got;
    });
  }
  std::optional<std::string> pasted() {
    std::lock_guard lock(mutex_);
    return pasted_;
  }

 private:
  std::chrono::milliseconds delay_;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::string> pasted_;
};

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
  LateReader slow(1500ms);
  const auto started = std::chrono::steady_clock::now();
  auto pasted = clipboard::paste_text(
      *clipboard_, text,
      [&] {
        slow.chord_came();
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
  ASSERT_TRUE(eventually([&] { return slow.pasted().has_value(); }));
  EXPECT_EQ(*slow.pasted(), text);
  EXPECT_TRUE(eventually([] { return !offers_paste(); }));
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
  ASSERT_TRUE(eventually([] { return !offers_paste(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "the user's copy");

  auto unread = clipboard::paste_text(
      *clipboard_, std::string(30, 'u'), [] { return Ok{}; }, 300ms, 60s);
  ASSERT_FALSE(unread);
  std::string read;
  ASSERT_TRUE(paste_read_by_xclip(std::string(30, 'r'), &read));
  EXPECT_EQ(read, std::string(30, 'r'));
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "the user's copy");
}

}  // namespace
