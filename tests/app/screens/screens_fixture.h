// The desktop the screens tests run the program on: an X server whose monitors the tests add,
// move and remove (Xorg with the dummy driver: outputs DUMMY0, DUMMY1 take modes through xrandr),
// under openbox, and the helpers that start the program and read its windows from outside.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace screens {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a fixed command line run through the shell.
inline std::string output_of(const std::string& command) {
  return test::run_command(command).output;
}

// Checks `ready` every 50 ms for at most `limit` (the display watcher looks every 2 s).
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  return test::wait_until(ready, limit, 50ms);
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::string& display,
                   const fs::path& out, int pass_fd = -1) {
  std::vector<std::pair<std::string, std::string>> environment;
  if (!display.empty()) environment.emplace_back("DISPLAY", display);
  return test::start_child({.argv = argv,
                            .environment = std::move(environment),
                            .output = out,
                            .append = true,
                            .fd3 = pass_fd,
                            .own_group = true});
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

constexpr const char* kXorgConf = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";

constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
</openbox_config>
)";

// The keys the program gives the two monitors (their output names; the sizes in points).
constexpr const char* kLeft = "DUMMY0@1280x800";
constexpr const char* kRight = "DUMMY1@1200x800";

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/screens-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "conf.d");
    std::ofstream(dir_ / "xorg.conf") << kXorgConf;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xorg_ = spawn({"Xorg", "-displayfd", "3", "-config", (dir_ / "xorg.conf").string(),
                   "-configdir", (dir_ / "conf.d").string(), "-noreset", "-nolisten", "tcp",
                   "-logfile", (dir_ / "xorg.log").string()},
                  "", dir_ / "xorg.out", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xorg did not start:\n" << read_file(dir_ / "xorg.log");
    display_ = ":" + number;
    xrandr("--newmode 1200x800 79.5 1200 1272 1392 1584 800 803 813 838 -hsync +vsync");
    xrandr("--addmode DUMMY1 1200x800");
    // The window manager starts on the desktop the tests begin with.
    xrandr("--output DUMMY1 --off --output DUMMY0 --mode 1280x800 --pos 0x0 --primary");
    // No resistance at monitor edges: a dragged window stops where the pointer leaves it.
    std::ofstream(dir_ / "rc.xml") << kOpenboxConfig;
    openbox_ = spawn({"openbox", "--config-file", (dir_ / "rc.xml").string()}, display_,
                     dir_ / "openbox.out");
    // Ready once it names itself on the root window: a window mapped before may wait unmapped.
    ASSERT_TRUE(eventually([] {
      return output_of("xprop -display " + display_ + " -root _NET_SUPPORTING_WM_CHECK")
                 .find("window id") != std::string::npos;
    })) << read_file(dir_ / "openbox.out");
  }

  static void TearDownTestSuite() {
    stop(openbox_);
    stop(xorg_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void SetUp() override { one_screen(); }

  void TearDown() override {
    stop(program_);
    stop(helper_);
  }

  static std::string xrandr(const std::string& args) {
    return output_of("xrandr -display " + display_ + " " + args + " 2>&1");
  }
  // DUMMY0 alone, 1280 x 800 at 0,0.
  static void one_screen() {
    xrandr("--output DUMMY1 --off --output DUMMY0 --mode 1280x800 --pos 0x0 --primary");
    ASSERT_TRUE(eventually([] { return monitors() == "+*DUMMY0 1280x800+0+0"; })) << monitors();
  }
  // DUMMY0 at 0,0 and DUMMY1 right of it; `primary` names the main one.
  static void two_screens(const std::string& primary) {
    xrandr(
        "--output DUMMY0 --mode 1280x800 --pos 0x0 --output DUMMY1 --mode 1200x800 --pos "
        "1280x0 --output " +
        primary + " --primary");
    const std::string expected = primary == "DUMMY0"
                                     ? "+*DUMMY0 1280x800+0+0;+DUMMY1 1200x800+1280+0"
                                     : "+*DUMMY1 1200x800+1280+0;+DUMMY0 1280x800+0+0";
    ASSERT_TRUE(eventually([&] { return monitors() == expected; })) << monitors();
    // The window manager has taken the new desktop in (until then it may leave a window it is
    // asked to map unmapped). Once in a while openbox misses a change of screens altogether and
    // keeps the old size: restarted, it reads the screens afresh.
    if (!eventually([] { return desktop_geometry() == "2480, 800"; }, 10s)) {
      output_of("DISPLAY=" + display_ + " openbox --restart 2>&1");
      ASSERT_TRUE(eventually([] { return desktop_geometry() == "2480, 800"; }))
          << desktop_geometry();
    }
  }
  static std::string desktop_geometry() {
    std::string out = output_of("xprop -display " + display_ + " -root _NET_DESKTOP_GEOMETRY");
    const auto at = out.find("= ");
    if (at == std::string::npos) return out;
    out = out.substr(at + 2);
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
  // The server's monitors as "+*NAME WxH+X+Y;...", the main one marked with "*".
  static std::string monitors() {
    std::istringstream lines(xrandr("--listmonitors"));
    std::string line;
    std::string list;
    std::getline(lines, line);  // "Monitors: N"
    while (std::getline(lines, line)) {
      char name[32] = {};
      int w = 0, h = 0, x = 0, y = 0;
      if (std::sscanf(line.c_str(), " %*d: %31s %d/%*dx%d/%*d+%d+%d", name, &w, &h, &x, &y) != 5)
        continue;
      if (!list.empty()) list += ";";
      list += std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h) + "+" +
              std::to_string(x) + "+" + std::to_string(y);
    }
    return list;
  }

  fs::path data_dir() const { return home_.data_home() / "com.marrowlight.computer"; }
  fs::path settings_file() const { return data_dir() / "floating-bar.json"; }
  std::string output() const { return read_file(home_.root() / "program.out"); }

  void start_program(const std::string& probe = "1") {
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
    ASSERT_TRUE(fs::exists(program)) << program;
    ::setenv("MARROWLIGHT_SHELL_PROBE", probe.c_str(), 1);
    std::ofstream(home_.root() / "program.out", std::ios::trunc).close();
    program_ =
        spawn({"dbus-run-session", "--", program.string()}, display_, home_.root() / "program.out");
  }

  // "x,y widthxheight" of the visible window with that exact title, as xdotool reads it; empty
  // while there is none.
  std::string geometry(const std::string& title) const {
    const std::string ids =
        output_of("DISPLAY=" + display_ + " xdotool search --onlyvisible --name '^" + title +
                  "$' 2>/dev/null");
    std::istringstream first(ids);
    std::string id;
    if (!(first >> id)) return {};
    const std::string shell =
        output_of("DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + id);
    auto field = [&shell](const std::string& name) {
      const auto at = shell.find(name + "=");
      return at == std::string::npos
                 ? std::string("?")
                 : shell.substr(at + name.size() + 1, shell.find('\n', at) - at - name.size() - 1);
    };
    return field("X") + "," + field("Y") + " " + field("WIDTH") + "x" + field("HEIGHT");
  }

  // Waits for the window to be at `expected`; gives where it ended.
  std::string geometry_becomes(const std::string& title, const std::string& expected,
                               std::chrono::milliseconds limit = 60s) const {
    std::string now;
    eventually([&] { return (now = geometry(title)) == expected; }, limit);
    return now;
  }

  // xdotool's output without its last line break.
  std::string xdotool(const std::string& args) const {
    std::string out = output_of("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Presses on the card's top strip at (x, y), moves the pointer by (dx, dy) in small steps and
  // releases it. The window manager takes the window once the page has asked for the drag, so
  // the window moves by a little less than the pointer; the tests read where it ended.
  void drag(int x, int y, int dx, int dy) const {
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    std::this_thread::sleep_for(300ms);  // the page sees the pointer over it before the press
    xdotool("mousedown 1");
    constexpr int kSteps = 20;
    for (int step = 1; step <= kSteps; ++step) {
      xdotool("mousemove " + std::to_string(x + dx * step / kSteps) + " " +
              std::to_string(y + dy * step / kSteps));
      std::this_thread::sleep_for(step == 1 ? 300ms : 20ms);
    }
    xdotool("mouseup 1");
  }

  // The window's top-left corner once it has left `from` and stopped moving: on a busy machine the
  // window manager takes the window a moment after the pointer has let go.
  std::pair<int, int> settled_corner(const std::string& title, const std::string& from) const {
    eventually([&] { return geometry(title) != from; });
    std::string last;
    std::string now = geometry(title);
    for (int i = 0; i < 100 && now != last; ++i) {
      std::this_thread::sleep_for(100ms);
      last = std::exchange(now, geometry(title));
    }
    int x = 0;
    int y = 0;
    std::sscanf(now.c_str(), "%d,%d", &x, &y);
    return {x, y};
  }

  std::string probe_findings(const std::string& marker = "[shell] probe: ") const {
    std::string line;
    const bool found = eventually(
        [&] {
          const std::string out = output();
          const auto at = out.find(marker);
          if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
          line = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
          return true;
        },
        60s);
    if (!found) ADD_FAILURE() << "no \"" << marker << "\" line; program output:\n" << output();
    return line;
  }

  static inline fs::path dir_;
  static inline pid_t xorg_ = -1;
  static inline pid_t openbox_ = -1;
  static inline std::string display_;
  test::TempHome home_;
  pid_t program_ = -1;
  pid_t helper_ = -1;
};

}  // namespace screens
