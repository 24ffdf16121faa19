// The real program's menu-bar item, read and used from outside as a panel does: with a watcher
// on the bus its menu switches the floating bar and "Quit" ends the program with status 0 and
// nothing printed; without one it says so once, and starting the program again brings a hidden
// bar back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tray_desktop/status_notifier.h"
#include "core/file.h"
#include "support/child_process.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

const std::string kNoHostLine =
    "[tray] no StatusNotifier host on the session bus and no system tray; the tray icon is not "
    "shown. Its menu opens with a right click on the floating bar; start the program again to "
    "bring a hidden bar back\n";

class TrayProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : programs_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  fs::path data_dir() const { return home_.data_home() / "com.marrowlight.computer"; }

  // Starts the program with its output in `output`, its backend at `api_url`.
  pid_t start(const fs::path& output, const std::string& api_url = "http://127.0.0.1:9") {
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
    const pid_t pid = test::start_child(
        {.argv = {program.string()},
         // The page prints the update statuses it gets.
         .environment = {{"MARROWLIGHT_API_URL", api_url}, {"MARROWLIGHT_SHELL_PROBE", "events"}},
         .output = output});
    programs_.push_back(pid);
    return pid;
  }

  // The exit status of `pid` once it ends, at most `bound`; -1 when it did not end normally.
  static int wait_exit(pid_t pid, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Waits until `read` gives `expected`, at most 60 s (the program starts a web view first).
  static std::string eventually(const std::function<std::string()>& read,
                                const std::string& expected) {
    std::string last;
    test::wait_until(
        [&] {
          last = read();
          return last == expected;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    return last;
  }

  std::string bar_visible_setting() {
    const std::string text = read_file(data_dir() / "floating-bar.json");
    if (text.find("\"visible\": true") != std::string::npos) return "true";
    if (text.find("\"visible\": false") != std::string::npos) return "false";
    return "none";
  }

  // Signed in as "acct-7" with the setup guide done, the bar switched off: the page settles on
  // the idle bar, which then follows the bar's switch. The backend answers from `backend`.
  void sign_in_with_the_bar_hidden(test::FakeBackend& backend,
                                   test::FakeOnboardingBackend& onboarding) {
    fs::create_directories(data_dir() / "users" / "acct-7");
    ASSERT_TRUE(core::write_private_file(data_dir() / "session", "tok-tray"));
    ASSERT_TRUE(core::write_private_file(data_dir() / "active-account", "acct-7"));
    ASSERT_TRUE(core::write_private_file(data_dir() / "floating-bar.json", "{\"visible\": false}"));
    onboarding.keep_setup_done();
    backend.on("GET", "/api/computer/me",
               test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
  }

  // Whether the main window is on screen, as the X server says.
  static std::string main_window_shown() {
    return test::run_command("xdotool search --onlyvisible --name '^Marrowlight Computer$' 2>&1")
                   .trimmed()
                   .empty()
               ? "hidden"
               : "shown";
  }

  // Whether the main window stays as `expected` for two seconds (the page's own requests done).
  static std::string main_window_stays(const std::string& expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      const std::string now = main_window_shown();
      if (now != expected) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return expected;
  }

  test::TempHome home_;
  std::vector<pid_t> programs_;
};

// A bar the user hid, on a desktop that shows no tray icon: the next start used to show no window
// at all (only a second start brought the bar back). A start there now switches the bar on.
TEST_F(TrayProgram, WithoutAHostAStartShowsTheBarItsUserHid) {
  test::FakeBackend backend;
  test::FakeOnboardingBackend onboarding(backend);
  sign_in_with_the_bar_hidden(backend, onboarding);
  const fs::path output = home_.root() / "program.out";
  start(output, backend.url());
  ASSERT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), "probe events ready")); },
                 "1"),
      "1")
      << read_file(output);
  EXPECT_EQ(eventually(main_window_shown, "shown"), "shown") << read_file(output);
  EXPECT_EQ(main_window_stays("shown"), "shown");
  EXPECT_EQ(bar_visible_setting(), "true");
  EXPECT_EQ(count_of(read_file(output),
                     "[tray] no tray icon is shown, so the hidden floating bar is switched on\n"),
            1u)
      << read_file(output);
}

// Where a tray icon is shown the hidden bar stays hidden at start; the prompt's chord, which the
// bar's hide button names as a way back, brings it back: after Escape closes the prompt, the bar
// is on screen and switched on.
TEST_F(TrayProgram, ThePromptsChordBringsAHiddenBarBack) {
  test::Watcher watcher;
  ASSERT_TRUE(watcher.wait_line("ready", std::chrono::seconds(20)));
  test::FakeBackend backend;
  test::FakeOnboardingBackend onboarding(backend);
  sign_in_with_the_bar_hidden(backend, onboarding);
  const fs::path output = home_.root() / "program.out";
  start(output, backend.url());
  ASSERT_TRUE(watcher.wait_line("registered ", std::chrono::seconds(120), {}, "_main"))
      << read_file(output);
  ASSERT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), "probe events ready")); },
                 "1"),
      "1")
      << read_file(output);
  // This home has no local mark of a finished setup: the setup guide shows until the backend's
  // record says setup is done, as on a new machine, and then hides.
  EXPECT_EQ(eventually(main_window_shown, "hidden"), "hidden") << read_file(output);
  EXPECT_EQ(main_window_stays("hidden"), "hidden") << read_file(output);
  EXPECT_EQ(bar_visible_setting(), "false");

  ASSERT_EQ(test::run_command("xdotool key super+ctrl+space 2>&1").status, 0);
  ASSERT_EQ(eventually(main_window_shown, "shown"), "shown") << read_file(output);
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "true"), "true");
  // The prompt has the keyboard once it is in front; Escape closes it back to the bar.
  const auto prompt_focused = [] {
    std::string focused = test::run_command("xdotool getwindowfocus getwindowname 2>&1").trimmed();
    while (!focused.empty() && focused.back() == '\n')
      focused.pop_back();
    return focused == "Marrowlight Computer" ? std::string("focused") : focused;
  };
  ASSERT_EQ(eventually(prompt_focused, "focused"), "focused") << read_file(output);
  ASSERT_EQ(test::run_command("xdotool key Escape 2>&1").status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(eventually(main_window_shown, "shown"), "shown") << read_file(output);
  EXPECT_EQ(main_window_stays("shown"), "shown") << read_file(output);
  EXPECT_EQ(bar_visible_setting(), "true");
}

TEST_F(TrayProgram, ItsMenuSwitchesTheBarAndQuitEndsItQuietly) {
  test::Watcher watcher;
  ASSERT_TRUE(watcher.wait_line("ready", std::chrono::seconds(20)));
  // Signed in (a held session; the backend is never reached): the bar's switch is on.
  fs::create_directories(data_dir());
  ASSERT_TRUE(core::write_private_file(data_dir() / "session", "tok-tray"));
  const fs::path output = home_.root() / "program.out";
  const pid_t program = start(output);
  auto registered = watcher.wait_line("registered ", std::chrono::seconds(120), {}, "_main");
  ASSERT_TRUE(registered) << read_file(output);
  auto item = test::parse_registration(*registered);
  ASSERT_TRUE(item);

  // No title of its own while idle: the item is titled with the program's name.
  EXPECT_EQ(eventually(
                [&] {
                  return test::reply_text(
                      test::run_command(test::get_property(*item, "Title")).trimmed());
                },
                "Marrowlight Computer"),
            "Marrowlight Computer");
  EXPECT_EQ(test::reply_text(
                test::run_command(test::get_property(*item, "IconAccessibleDesc")).trimmed()),
            "Marrowlight Computer");
  // Not installed, so no icon theme has its icon: the program's own mark, from its cache folder.
  const std::string icon =
      test::reply_text(test::run_command(test::get_property(*item, "IconName")).trimmed());
  EXPECT_EQ(icon, (home_.cache_home() / "com.marrowlight.computer" / "tray-icon.png").string());
  EXPECT_EQ(read_file(icon),
            read_file(fs::path(test::source_dir()) / "packaging/com.marrowlight.computer.png"));
  const std::string menu_path =
      test::reply_text(test::run_command(test::get_property(*item, "Menu")).trimmed());
  const std::string layout =
      test::gdbus_call(*item, menu_path, "com.canonical.dbusmenu.GetLayout", "0 -1 '[]'");
  auto lines = test::parse_layout(test::run_command(layout).trimmed());
  // The indicator shows no tooltip: its text leads the menu, as a line that cannot be chosen.
  ASSERT_THAT(
      test::texts(lines),
      ::testing::ElementsAre("Marrowlight Computer (disabled)", "Show Marrowlight Computer",
                             "Hide floating bar", "Check for updates", "Sign out", "-", "Quit"));
  auto choose = [&](int id) {
    return test::run_command(test::gdbus_call(*item, menu_path, "com.canonical.dbusmenu.Event",
                                              std::to_string(id) + " clicked '<int32 0>' 0"))
        .status;
  };
  auto toggle_text = [&] {
    auto now = test::texts(test::parse_layout(test::run_command(layout).trimmed()));
    return now.size() > 2 ? now[2] : std::string("<no menu>");
  };

  // The bar is switched off (saved at once) and the entry's text follows its event.
  ASSERT_EQ(choose(lines[2].id), 0);
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "false"), "false");
  EXPECT_EQ(eventually(toggle_text, "Show floating bar"), "Show floating bar");
  ASSERT_EQ(choose(lines[2].id), 0);
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "true"), "true");
  EXPECT_EQ(eventually(toggle_text, "Hide floating bar"), "Hide floating bar");

  // The update check made at start fails here (no host is reachable) and says so; that line
  // must be written before the snapshot, however late a loaded machine gets to it.
  const std::string kCheckFailed = "[updater] check failed: ";
  EXPECT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), kCheckFailed)); }, "1"),
      "1")
      << read_file(output);

  // "Check for updates" with the bar hidden: the bar comes back to show what the check came to,
  // and the page gets the outcome.
  ASSERT_EQ(choose(lines[2].id), 0);
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "false"), "false");
  ASSERT_EQ(choose(lines[3].id), 0);
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "true"), "true");
  EXPECT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), kCheckFailed)); }, "2"),
      "2")
      << read_file(output);
  const std::string kShown =
      R"j([frontend] probe event updater:status {"state":"failed","text":"Could not check for updates: )j";
  EXPECT_EQ(eventually([&] { return std::to_string(count_of(read_file(output), kShown)); }, "1"),
            "1")
      << read_file(output);
  const std::string before = read_file(output);
  ASSERT_EQ(choose(lines[6].id), 0);
  EXPECT_EQ(wait_exit(program, std::chrono::seconds(60)), 0);
  EXPECT_EQ(read_file(output), before);
  EXPECT_EQ(count_of(before, kNoHostLine), 0u);
}

// Signed out, the window shows the sign-in card and no bar: hiding the bar there changed nothing
// on screen yet saved it hidden, so the menu and the next start disagreed with the screen.
TEST_F(TrayProgram, SignedOutTheBarSwitchIsOff) {
  test::Watcher watcher;
  ASSERT_TRUE(watcher.wait_line("ready", std::chrono::seconds(20)));
  const fs::path output = home_.root() / "program.out";
  start(output);
  auto registered = watcher.wait_line("registered ", std::chrono::seconds(120), {}, "_main");
  ASSERT_TRUE(registered) << read_file(output);
  auto item = test::parse_registration(*registered);
  ASSERT_TRUE(item);
  const std::string menu_path =
      test::reply_text(test::run_command(test::get_property(*item, "Menu")).trimmed());
  const std::string layout =
      test::gdbus_call(*item, menu_path, "com.canonical.dbusmenu.GetLayout", "0 -1 '[]'");
  EXPECT_THAT(test::texts(test::parse_layout(test::run_command(layout).trimmed())),
              ::testing::ElementsAre("Marrowlight Computer (disabled)", "Show Marrowlight Computer",
                                     "Hide floating bar (disabled)", "Check for updates",
                                     "Sign out (disabled)", "-", "Quit"));
  EXPECT_EQ(bar_visible_setting(), "none");
}

TEST_F(TrayProgram, WithoutAHostAnotherStartBringsTheHiddenBarBack) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "floating-bar.json") << "{\"visible\": false}";
  const fs::path output = home_.root() / "program.out";
  start(output);
  EXPECT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), kNoHostLine)); }, "1"),
      "1")
      << read_file(output);

  const fs::path second_output = home_.root() / "second.out";
  const pid_t second = start(second_output);
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(60)), 0);
  EXPECT_EQ(read_file(second_output),
            "[app] Marrowlight Computer is already running; its window was brought to the front\n");
  EXPECT_EQ(eventually([&] { return bar_visible_setting(); }, "true"), "true");
  EXPECT_EQ(count_of(read_file(output), kNoHostLine), 1u);
}

TEST_F(TrayProgram, WithoutAHostTheMenuOpensOnTheBar) {
  const fs::path output = home_.root() / "program.out";
  const pid_t program = start(output);
  ASSERT_EQ(
      eventually([&] { return std::to_string(count_of(read_file(output), kNoHostLine)); }, "1"),
      "1")
      << read_file(output);
  const auto xdotool = [](const std::string& args) {
    return test::run_command("xdotool " + args + " 2>&1").trimmed();
  };
  // The bar is on screen before its page has drawn anything; the click waits for the sign-in card
  // drawn (the window's shape is what its page paints, or the whole window under a compositor).
  const auto card_drawn = [] {
    const std::string info =
        test::run_command("xwininfo -shape -name 'Marrowlight Computer' 2>/dev/null").trimmed();
    const auto at = info.find("Window shape extents:");
    if (at == std::string::npos) return std::string("hidden");
    const auto size = info.find_first_not_of(' ', at + 21);
    return info.compare(size, 11, "360x340+0+0") == 0 ? std::string("drawn") : std::string("blank");
  };
  EXPECT_EQ(eventually(card_drawn, "drawn"), "drawn");
  // The program's windows on screen; its menu is one more.
  const auto shown_windows = [&] {
    const std::string ids = xdotool("search --onlyvisible --class '^marrowlight-computer$'");
    return std::count(ids.begin(), ids.end(), '\n');
  };
  const auto before = shown_windows();
  // On the bar's label, away from its buttons.
  xdotool("search --onlyvisible --name '^Marrowlight Computer$' mousemove --window %1 80 20");
  xdotool("click 3");
  // Keys only once the menu is up (a loaded machine took more than half a second to show it):
  // it takes the keyboard, and from none chosen, Up picks the last entry.
  ASSERT_EQ(
      eventually([&] { return shown_windows() > before ? "menu shown" : "no menu"; }, "menu shown"),
      "menu shown")
      << read_file(output);
  xdotool("key Up Return");
  EXPECT_EQ(wait_exit(program, std::chrono::seconds(30)), 0) << read_file(output);
}

}  // namespace
