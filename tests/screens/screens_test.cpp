// Runs the real program on an X server whose monitors the tests add, move and remove (Xorg with
// the dummy driver: outputs DUMMY0, DUMMY1 take modes through xrandr), under openbox, and reads
// from outside where its windows are: the floating bar's default and saved places, a drag that
// becomes the saved place, the bar following its monitor away and back, the panels on a main
// monitor away from 0,0, and the border letting clicks through to a program below it.
#include <fcntl.h>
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

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a fixed command line run through the shell.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Checks `ready` every 50 ms for at most `limit` (the display watcher looks every 2 s).
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const fs::path& out,
            int pass_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (pass_fd >= 0) ::dup2(pass_fd, 3);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

void stop(pid_t& pid) {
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
    // No resistance at monitor edges: a dragged window stops where the pointer leaves it.
    std::ofstream(dir_ / "rc.xml") << kOpenboxConfig;
    openbox_ = spawn({"openbox", "--config-file", (dir_ / "rc.xml").string()}, display_,
                     dir_ / "openbox.out");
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
    eventually(
        [&] {
          const std::string out = output();
          const auto at = out.find(marker);
          if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
          line = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
          return true;
        },
        60s);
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

std::string saved(const char* display, int x, int y) {
  return std::string(R"({
  "visible": true,
  "display": ")") +
         display + R"(",
  "anchors": {
    ")" + display +
         R"(": {
      "x": )" +
         std::to_string(x) +
         R"(.0,
      "y": )" +
         std::to_string(y) +
         R"(.0,
      "width": 360.0,
      "height": 340.0
    }
  }
})";
}

constexpr const char* kBar = "Marrowlight Computer";

// Without a saved place the bar (here the sign-in card, 360 x 340) sits 10 units in from the
// main monitor's top-right corner; a saved place is used; a file with a key given twice counts
// as no file.
TEST_F(Screens, TheBarStartsAtItsSavedPlaceOrTheDefaultCorner) {
  struct Case {
    const char* name;
    std::string file;
    const char* place;
  };
  const Case table[] = {
      {"no file", "", "910,10 360x340"},
      {"saved place", saved(kLeft, 100, 120), "100,120 360x340"},
      {"duplicate key",
       R"({"visible":true,"visible":true,"display":"DUMMY0@1280x800","anchors":{"DUMMY0@1280x800":{"x":100,"y":120,"width":360,"height":340}}})",
       "910,10 360x340"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_file());
    if (!c.file.empty()) {
      fs::create_directories(data_dir());
      std::ofstream(settings_file()) << c.file;
    }
    start_program();
    EXPECT_EQ(geometry_becomes(kBar, c.place), c.place) << output();
    stop(program_);
  }
}

// The page asks for the expanded chat's size (400 x 520, anchored): it grows from the default
// corner, its right edge kept 10 units in.
TEST_F(Screens, AnAnchoredRequestIsWhereTheWindowGoes) {
  start_program("bar");
  EXPECT_EQ(probe_findings(), R"({"reply":null})");
  EXPECT_EQ(geometry_becomes(kBar, "870,10 400x520"), "870,10 400x520");
  EXPECT_FALSE(fs::exists(settings_file()));  // placing the window is not a drag
}

// The page takes the screen without the program's panels while the border shows, and the help
// view's plain capture: both are JPEG captures, and the border shows again afterwards.
TEST_F(Screens, CapturesFromThePageLeaveTheBorderShowing) {
  start_program("captures");
  EXPECT_EQ(probe_findings(), R"({"excluding":"/9j/","help":"/9j/"})") << output();
  EXPECT_EQ(geometry_becomes("marrowlight-computer-border", "0,0 1280x800"), "0,0 1280x800");
}

// Dragging the card by its top strip moves the window through the window manager; where it
// ended is written once the drag has stopped, and the next start puts the bar there.
TEST_F(Screens, ADragBecomesTheSavedPlaceAndARestartRestoresIt) {
  start_program();
  ASSERT_EQ(geometry_becomes(kBar, "910,10 360x340"), "910,10 360x340") << output();
  ASSERT_FALSE(probe_findings().empty());  // the page is ready for the pointer
  drag(1090, 24, -300, 150);
  const auto [x, y] = settled_corner(kBar, "910,10 360x340");
  EXPECT_LT(x, 900);  // it followed the pointer (the window manager takes it a moment late)
  EXPECT_GT(y, 20);
  std::string file;
  eventually([&] { return (file = read_file(settings_file())) == saved(kLeft, x, y); });
  EXPECT_EQ(file, saved(kLeft, x, y));

  stop(program_);
  start_program();
  const std::string place = std::to_string(x) + "," + std::to_string(y) + " 360x340";
  EXPECT_EQ(geometry_becomes(kBar, place), place) << output();
}

// The bar's monitor is unplugged: the bar moves to the main monitor within a check or two; the
// saved place is kept, so plugging it back brings the bar back.
TEST_F(Screens, TheBarLeavesAnUnpluggedMonitorAndComesBack) {
  two_screens("DUMMY0");
  fs::create_directories(data_dir());
  std::ofstream(settings_file()) << saved(kRight, 100, 120);
  start_program();
  ASSERT_EQ(geometry_becomes(kBar, "1380,120 360x340"), "1380,120 360x340") << output();

  xrandr("--output DUMMY1 --off");
  EXPECT_EQ(geometry_becomes(kBar, "910,10 360x340"), "910,10 360x340");
  // The line follows the move it announces.
  EXPECT_TRUE(eventually([&] {
    return output().find("[floating-bar] Displays changed; moving to 910,10\n") !=
           std::string::npos;
  })) << output();

  two_screens("DUMMY0");
  EXPECT_EQ(geometry_becomes(kBar, "1380,120 360x340"), "1380,120 360x340");
  EXPECT_EQ(read_file(settings_file()), saved(kRight, 100, 120));
}

// A drag that ends across both monitors is saved on the one holding more of the window, pulled
// into it (its left edge on that monitor's left edge).
TEST_F(Screens, ADragAcrossTwoMonitorsIsSavedOnTheLargerPart) {
  two_screens("DUMMY0");
  start_program();
  ASSERT_EQ(geometry_becomes(kBar, "910,10 360x340"), "910,10 360x340") << output();
  ASSERT_FALSE(probe_findings().empty());  // the page is ready for the pointer
  drag(1090, 24, 240, 100);                // ends across the common edge
  const auto [x, y] = settled_corner(kBar, "910,10 360x340");
  ASSERT_LT(x, 1280);  // across the two monitors' common edge
  ASSERT_GT(x + 360, 1280);
  // The monitor with more of the window keeps it, its corner pulled inside that monitor.
  const std::string expected = x + 180 >= 1280 ? saved(kRight, 0, y) : saved(kLeft, 920, y);
  std::string file;
  eventually([&] { return (file = read_file(settings_file())) == expected; });
  EXPECT_EQ(file, expected);
}

// With the main monitor right of another, the border covers it and says its size, the voice
// panel is centred on it, and a click on the border's edge reaches the program below.
TEST_F(Screens, PanelsOnAMainMonitorAwayFromTheOriginAndClicksThroughTheBorder) {
  two_screens("DUMMY1");
  // Below everything the program will show: a window at the main monitor's left edge.
  helper_ = spawn({"xev", "-event", "button", "-geometry", "200x100+1280+600", "-name", "below"},
                  display_, home_.root() / "below.out");
  ASSERT_TRUE(eventually([&] { return !geometry("below").empty(); }));
  const std::string below = xdotool("search --name '^below$'");
  xdotool("windowactivate --sync " + below);
  ASSERT_EQ(xdotool("getactivewindow"), below);
  start_program("panels");
  EXPECT_EQ(probe_findings(),
            R"({"border":null,"voice":null,"dictation":[null,null],"voiceRunning":false})");
  EXPECT_NE(output().find("[app] Border panel sized to 1200x800\n"), std::string::npos) << output();
  EXPECT_EQ(geometry_becomes("Marrowlight Voice", "1730,250 300x300"), "1730,250 300x300");
  EXPECT_EQ(geometry_becomes(kBar, "2110,10 360x340"), "2110,10 360x340");
  EXPECT_EQ(geometry_becomes("marrowlight-computer-border", "1280,0 1200x800"), "1280,0 1200x800");
  const std::string border =
      output_of("xwininfo -display " + display_ + " -name marrowlight-computer-border");
  EXPECT_NE(border.find("Override Redirect State: yes"), std::string::npos) << border;

  // Kept above, on every desktop, out of the task bar, pager and window switching, and shown
  // without taking the focus from the window below.
  const std::string voice = output_of("xprop -display " + display_ +
                                      " -name 'Marrowlight Voice' _NET_WM_STATE _NET_WM_DESKTOP");
  for (const char* state :
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(voice.find(state), std::string::npos) << state << "\n" << voice;
  }
  EXPECT_NE(voice.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << voice;
  EXPECT_EQ(xdotool("getactivewindow"), below) << "a panel took the focus";

  // Inside the border's edge band, over the window below.
  xdotool("mousemove 1283 650 click 1");
  EXPECT_TRUE(eventually([&] {
    return read_file(home_.root() / "below.out").find("ButtonPress") != std::string::npos;
  })) << read_file(home_.root() / "below.out");
}

}  // namespace

namespace {

// Installing under a prefix puts the program, its menu entry (naming the installed program) and
// its icon where desktops look for them.
TEST(Install, TheProgramItsMenuEntryAndItsIconUnderThePrefix) {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
  test::TempHome home;
  const fs::path prefix = home.root() / "local";
  const std::string log =
      output_of("cmake --install '" + build.string() + "' --prefix '" + prefix.string() + "' 2>&1");
  const fs::path program = prefix / "bin" / "marrowlight-computer";
  ASSERT_TRUE(fs::exists(program)) << log;
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/64x64/apps/com.marrowlight.computer.png"));
  EXPECT_EQ(read_file(prefix / "share/applications/com.marrowlight.computer.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Marrowlight Computer\n"
            "GenericName=Desktop agent\n"
            "Comment=Carries out tasks on this computer for clinicians\n"
            "Exec=" +
                program.string() +
                "\n"
                "TryExec=" +
                program.string() +
                "\n"
                "Icon=com.marrowlight.computer\n"
                "Terminal=false\n"
                "Categories=Utility;Office;\n"
                "StartupNotify=false\n"
                "StartupWMClass=marrowlight-computer\n");
}

}  // namespace
