// Dictated text into the GTK fixture's entry on a private desktop: live typing speed (characters
// per second until the entry reads the text exactly), next to `xdotool type` of the same text, and
// the time from release to the insertion done for a 200-character text that is pasted, next to
// the fixed 250 ms wait a paste used to take. One line per figure; the median of five runs.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "dictation_inject/inserter.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/synthetic_input.h"
#include "linux_x11/x11_clipboard.h"
#include "rt/runtime.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path g_out;

std::string entry_text() {
  std::ifstream in(g_out);
  std::string text;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("entry Grid note: ")) text = line.substr(17);
  return text;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30000ms) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool line_seen(const std::string& wanted) {
  std::ifstream in(g_out);
  for (std::string line; std::getline(in, line);)
    if (line == wanted) return true;
  return false;
}

void clear_entry() {
  (void)std::system("xdotool key ctrl+a BackSpace");
  wait_for([] { return entry_text().empty(); });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Roughly what a speaker dictates: words with accents, a quote, a backslash and an emoji, 200
// characters.
std::string dictated_text() {
  std::string text;
  const std::vector<std::string> words = {"Patient",    "reports",   "café",   "naïve",
                                          "\"better\"", "C:\\notes", "😀",      "no",
                                          "fever",      "since",     "Monday,"};
  for (std::size_t i = 0; core::scalar_count(text) < 200; ++i)
    text += words[i % words.size()] + " ";
  return std::string(core::take_scalars(text, 200));
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::vector<char*> args{const_cast<char*>(test::kWithDesktop.c_str()), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(test::kWithDesktop.c_str(), args.data());
    std::perror("with-desktop");
    return 1;
  }
  core::set_log_sink([](core::LogStream, const std::string&) {});
  std::string pattern = "/tmp/dictation-bench-XXXXXX";
  fs::path dir = ::mkdtemp(pattern.data());
  g_out = dir / "grid.out";
  pid_t fixture = ::fork();
  if (fixture == 0) {
    int file = ::open(g_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    ::execl(test::kAxFixture.c_str(), test::kAxFixture.c_str(), "--grid",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 1;
  do {
    if (!wait_for([] { return line_seen("grid shown"); })) break;
    Display* x = XOpenDisplay(nullptr);
    const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
    XCloseDisplay(x);
    (void)std::system(("xdotool mousemove " + std::to_string(w * 3 / 4) + " " +
                       std::to_string(h * 3 / 4) + " click 1")
                          .c_str());
    if (!wait_for([] { return line_seen("focus Grid note"); })) break;

    rt::Runtime runtime({.io_threads = 1, .blocking_threads = 2});
    auto services =
        std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
    dictation_inject::Desktop desktop;
    desktop.workspace = std::shared_ptr<platform::Workspace>(services, services->workspace.get());
    desktop.input = std::shared_ptr<platform::ProcessInput>(services, services->input.get());
    desktop.clipboard = linux_x11::make_x11_clipboard();
    desktop.input_trusted = linux_x11::synthetic_input_available;
    desktop.runtime = &runtime;

    const std::string text = dictated_text();
    const double characters = static_cast<double>(core::scalar_count(text));
    // Live typing in updates as a speech service commits them: a few words at a time.
    std::vector<std::string> updates;
    for (std::size_t end = 0; end < text.size();) {
      end = text.find(' ', std::min(text.size(), end + 30));
      if (end == std::string::npos) end = text.size();
      updates.push_back(text.substr(0, end));
    }
    std::vector<double> ours, xdotool, paste, paste_shown;
    bool exact = true, anchor_exact = true;
    std::string anchor_got;
    for (int i = 0; i < 5; ++i) {
      clear_entry();
      auto inserter = dictation_inject::RealtimeInserter::create(
          desktop, dictation_inject::frontmost_target(*desktop.workspace));
      auto start = Clock::now();
      for (const auto& update : updates)
        inserter->on_committed(update);
      exact = wait_for([&] { return entry_text() == text; }) && exact;
      ours.push_back(characters / seconds_since(start));
      (void)rt::block_on(runtime, inserter->release_action(text));

      clear_entry();
      std::ofstream(dir / "text") << text;
      start = Clock::now();
      (void)std::system(("xdotool type --delay 0 --file " + (dir / "text").string()).c_str());
      anchor_exact = wait_for([&] { return entry_text() == text; }, 10000ms) && anchor_exact;
      anchor_got = entry_text();
      xdotool.push_back(characters / seconds_since(start));

      clear_entry();
      start = Clock::now();
      auto done = dictation_inject::inject_text_at_focus(desktop, text);
      paste.push_back(seconds_since(start) * 1000.0);
      exact = done.has_value() && wait_for([&] { return entry_text() == text; }) && exact;
      paste_shown.push_back(seconds_since(start) * 1000.0);
    }
    const double typing = median(ours), anchor = median(xdotool);
    std::printf(
        "dictation live typing: %.0f characters/s (xdotool type --delay 0: %.0f/s; ratio %.2f)%s\n",
        typing, anchor, typing / anchor, exact ? "" : " [TEXT DID NOT READ BACK EXACTLY]");
    std::printf(
        "dictation paste of 200 characters, release to done: %.0f ms (entry shows it at %.0f ms; "
        "fixed 250 ms wait: ratio %.2f)\n",
        median(paste), median(paste_shown), median(paste) / 250.0);
    status = exact ? 0 : 1;
  } while (false);
  ::kill(fixture, SIGTERM);
  ::waitpid(fixture, nullptr, 0);
  fs::remove_all(dir);
  return status;
}
