// Runs the real program on an X server whose monitors the tests add, move and remove (Xorg with
// the dummy driver: outputs DUMMY0, DUMMY1 take modes through xrandr), under openbox, and reads
// from outside where its windows are: the floating bar's default and saved places, a drag that
// becomes the saved place, the bar following its monitor away and back, the panels on a main
// monitor away from 0,0, and the border letting clicks through to a program below it.
#include "app/screens/screens_fixture.h"

namespace {

using namespace screens;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// The window hidden by the card's own "Hide", another start shows it where it was: a hidden
// window shown plainly is placed anew by the window manager.
TEST_F(Screens, AnotherStartBringsTheHiddenWindowBackAtItsPlace) {
  fs::create_directories(data_dir());
  std::ofstream(settings_file()) << saved(kLeft, 100, 120);
  start_program("hide");
  ASSERT_EQ(geometry_becomes(kBar, "100,120 360x340"), "100,120 360x340") << output();
  ASSERT_EQ(probe_findings(), R"({"hidden":true})") << output();
  ASSERT_EQ(geometry_becomes(kBar, ""), "") << output();

  const fs::path program =
      fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
  pid_t second = spawn({program.string()}, display_, home_.root() / "second.out");
  int status = -1;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << read_file(home_.root() / "second.out");
  EXPECT_EQ(geometry_becomes(kBar, "100,120 360x340"), "100,120 360x340") << output();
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
  // Whichever moved the bar (the display watch, or a placement the page asked for after the
  // unplug), the first to see the change says where it went, once.
  const std::string kMoved = "[floating-bar] Displays changed; moving to 910,10\n";
  EXPECT_TRUE(eventually([&] { return output().find(kMoved) != std::string::npos; })) << output();
  const std::string out = output();
  EXPECT_EQ(out.find(kMoved), out.rfind(kMoved)) << out;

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
  ASSERT_TRUE(eventually([&] { return !geometry("below").empty(); }))
      << "xev: " << read_file(home_.root() / "below.out")
      << "window manager: " << read_file(dir_ / "openbox.out");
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

// Push-to-talk held with the main monitor right of another: the voice panel opens centred on the
// main monitor, as every other panel does, not on the one at the desktop's origin.
TEST_F(Screens, PushToTalkOpensTheVoicePanelOnTheMainMonitor) {
  two_screens("DUMMY1");
  start_program();
  ASSERT_EQ(geometry_becomes(kBar, "2110,10 360x340"), "2110,10 360x340") << output();
  ASSERT_FALSE(probe_findings().empty());  // started: the chords are grabbed
  xdotool("keydown super+ctrl+c");
  EXPECT_EQ(geometry_becomes("Marrowlight Voice", "1730,250 300x300"), "1730,250 300x300")
      << output();
  xdotool("keyup super+ctrl+c");
}

}  // namespace

namespace {

// Installing under a prefix as the README says puts the program and its library (without their
// debugging symbols), its menu entry (naming the installed program) and its icon where desktops
// look for them, and the installed program finds its library.
TEST(Install, TheProgramItsMenuEntryAndItsIconUnderThePrefix) {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
  test::TempHome home;
  const fs::path prefix = home.root() / "local";
  const std::string log = output_of("cmake --install '" + build.string() + "' --prefix '" +
                                    prefix.string() + "' --strip 2>&1");
  const fs::path program = prefix / "bin" / "marrowlight-computer";
  ASSERT_TRUE(fs::exists(program)) << log;
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  const fs::path library = prefix / "lib/marrowlight-computer/libmarrowlight-computer.so";
  for (const fs::path& file : {program, library}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::is_regular_file(file)) << log;
    const std::string sections = output_of("readelf -S --wide '" + file.string() + "'");
    EXPECT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos);
    EXPECT_EQ(sections.find(".debug_"), std::string::npos);
  }
  // Its command line needs nothing of the build.
  EXPECT_EQ(output_of("'" + program.string() + "' --version"), "Marrowlight Computer 0.2.4\n");
  // A start runs the body from the installed library as far as its first check, of the backend
  // address (a build whose layers are shared libraries finds them in the build folder).
  EXPECT_EQ(output_of("LD_LIBRARY_PATH='" + build.string() +
                      "' MARROWLIGHT_API_URL='http://bad host' DISPLAY= '" + program.string() +
                      "' 2>&1; echo \"exit $?\""),
            "[app] MARROWLIGHT_API_URL is not a web address\nexit 101\n");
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
                "Categories=Utility;\n"
                "StartupNotify=false\n"
                "StartupWMClass=marrowlight-computer\n");
  // The desktop's own checker has nothing to say (two main categories showed the program twice
  // in some menus).
  EXPECT_EQ(output_of("desktop-file-validate '" +
                      (prefix / "share/applications/com.marrowlight.computer.desktop").string() +
                      "' 2>&1"),
            "");
}

}  // namespace
