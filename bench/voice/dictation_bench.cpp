// Dictated text into the GTK fixture's entry on a private desktop: live typing speed (characters
// per second until the entry reads the text exactly), next to `xdotool type` of the same text, for
// two texts of 200 characters: one with characters off the keymap (which xdotool maps onto a spare
// key for each), and one of plain ASCII (which both type from the keymap as it is); and the time
// from release to the insertion done for a 200-character text that is pasted, next to the fixed
// 250 ms wait a paste used to take. One line per figure; the median of seven runs, each side by
// side in turn (ours, xdotool, ours, xdotool, ...), but of three for the text off the keymap:
// xdotool remaps a key for each such character and types about twenty a second, so each of its
// runs takes ten seconds and more under load. With --benchmark_min_time below 0.1 (a brief run)
// each figure is one run.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
pid_t g_fixture = 0;
// How the fixture ended, when it ended during the run: every wait after that is cut short, where
// each used to run to its bound (30 s) and seven runs took many minutes for nothing.
std::optional<int> g_fixture_ended;

bool fixture_gone() {
  int status = 0;
  if (!g_fixture_ended && ::waitpid(g_fixture, &status, WNOHANG) == g_fixture)
    g_fixture_ended = status;
  return g_fixture_ended.has_value();
}

std::string entry_text() {
  std::ifstream in(g_out);
  std::string text;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("entry Grid note: ")) text = line.substr(17);
  return text;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30000ms) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && !fixture_gone()) {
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

// The same length in plain ASCII: words, capitals, digits and punctuation, all on a US keymap.
std::string plain_text() {
  std::string text;
  const std::vector<std::string> words = {"Patient", "reports",  "cough",   "for",
                                          "3",       "days,",    "no",      "fever",
                                          "(BP",     "120/80);", "recheck", "Monday."};
  for (std::size_t i = 0; text.size() < 200; ++i)
    text += words[i % words.size()] + " ";
  return text.substr(0, 200);
}

// Live typing of `text` in updates as a speech service commits them (a few words at a time) and
// `xdotool type` of it, in turn: characters per second of each, whether each read back exactly.
struct TypingRun {
  double ours = 0, xdotool = 0;
  bool exact = true, anchor_exact = true;
};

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
  int runs = 7, off_keymap_runs = 3;
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kMinTime = "--benchmark_min_time=";
    if (std::strncmp(argv[i], kMinTime, std::strlen(kMinTime)) == 0 &&
        std::atof(argv[i] + std::strlen(kMinTime)) < 0.1)
      runs = off_keymap_runs = 1;
  }
  std::string pattern = "/tmp/dictation-bench-XXXXXX";
  fs::path dir = ::mkdtemp(pattern.data());
  g_out = dir / "grid.out";
  pid_t fixture = ::fork();
  g_fixture = fixture;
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

    auto typing_run = [&](const std::string& text) {
      const double characters = static_cast<double>(core::scalar_count(text));
      std::vector<std::string> updates;
      for (std::size_t end = 0; end < text.size();) {
        end = text.find(' ', std::min(text.size(), end + 30));
        if (end == std::string::npos) end = text.size();
        updates.push_back(text.substr(0, end));
      }
      TypingRun run;
      clear_entry();
      auto inserter = dictation_inject::RealtimeInserter::create(
          desktop, dictation_inject::frontmost_target(*desktop.workspace));
      auto start = Clock::now();
      for (const auto& update : updates)
        inserter->on_committed(update);
      run.exact = wait_for([&] { return entry_text() == text; });
      run.ours = characters / seconds_since(start);
      (void)rt::block_on(runtime, inserter->release_action(text));

      clear_entry();
      std::ofstream(dir / "text") << text;
      start = Clock::now();
      (void)std::system(("xdotool type --delay 0 --file " + (dir / "text").string()).c_str());
      run.anchor_exact = wait_for([&] { return entry_text() == text; }, 10000ms);
      run.xdotool = characters / seconds_since(start);
      return run;
    };

    const std::string text = dictated_text(), plain = plain_text();
    std::vector<double> ours, xdotool, ours_plain, xdotool_plain, paste, paste_shown;
    bool exact = true;
    for (int i = 0; i < runs && !fixture_gone(); ++i) {
      if (i < off_keymap_runs) {
        const TypingRun mixed = typing_run(text);
        ours.push_back(mixed.ours);
        xdotool.push_back(mixed.xdotool);
        exact = exact && mixed.exact;
      }
      const TypingRun ascii = typing_run(plain);
      ours_plain.push_back(ascii.ours);
      xdotool_plain.push_back(ascii.xdotool);
      exact = exact && ascii.exact;

      clear_entry();
      const auto start = Clock::now();
      auto done = dictation_inject::inject_text_at_focus(desktop, text);
      paste.push_back(seconds_since(start) * 1000.0);
      exact = done.has_value() && wait_for([&] { return entry_text() == text; }) && exact;
      paste_shown.push_back(seconds_since(start) * 1000.0);
    }
    if (fixture_gone()) break;
    const char* unread = exact ? "" : " [TEXT DID NOT READ BACK EXACTLY]";
    std::printf(
        "dictation live typing, characters off the keymap: %.0f characters/s (xdotool type --delay "
        "0: %.0f/s; ratio %.2f)%s\n",
        median(ours), median(xdotool), median(ours) / median(xdotool), unread);
    std::printf(
        "dictation live typing, plain ASCII: %.0f characters/s (xdotool type --delay 0: %.0f/s; "
        "ratio %.2f)%s\n",
        median(ours_plain), median(xdotool_plain), median(ours_plain) / median(xdotool_plain),
        unread);
    std::printf(
        "dictation paste of 200 characters, release to done: %.0f ms (entry shows it at %.0f ms; "
        "fixed 250 ms wait: ratio %.2f)\n",
        median(paste), median(paste_shown), median(paste) / 250.0);
    status = exact ? 0 : 1;
  } while (false);
  if (fixture_gone()) {
    const int ended = *g_fixture_ended;
    std::fprintf(stderr, "the fixture ended during the run (%s %d): no figure\n",
                 WIFSIGNALED(ended) ? "signal" : "exit status",
                 WIFSIGNALED(ended) ? WTERMSIG(ended) : WEXITSTATUS(ended));
    status = 1;
  } else {
    ::kill(fixture, SIGTERM);
    ::waitpid(fixture, nullptr, 0);
  }
  fs::remove_all(dir);
  return status;
}
