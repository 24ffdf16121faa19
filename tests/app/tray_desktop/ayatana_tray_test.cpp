// The tray over the Ayatana indicator on a private session bus, read from outside as a panel
// reads it: the registration with the watcher, the Title and the icon's description (the
// indicator has no ToolTip), the dbusmenu layout, a chosen entry and the host's activation of
// the icon, each delivered on the main thread; changes asked from other threads arrive.
#include <glib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <signal.h>
#include <sys/wait.h>

#include "app/tray_desktop/status_notifier.h"
#include "core/log.h"
#include "linux_tray/ayatana_tray.h"
#include "platform/main_thread.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace {

using ::testing::ElementsAre;

// Serves the bus and the toolkit while a command runs in another thread.
test::CommandResult run_serving(const std::string& command) {
  auto running = std::async(std::launch::async, [command] { return test::run_command(command); });
  while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return running.get();
}

void serve_a_while() {
  for (int i = 0; i < 20; ++i)
    if (!g_main_context_iteration(nullptr, FALSE)) break;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Asks `command` again until `read` of its answer is `expected`, at most 20 s (a busy machine
// delays the main loop; the answer itself is exact). Gives the last answer read.
std::string eventually(const std::string& command, const std::string& expected,
                       const std::function<std::string(const std::string&)>& read) {
  std::string last;
  test::wait_until(
      [&] {
        last = read(run_serving(command).trimmed());
        if (last == expected) return true;
        serve_a_while();
        return false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(0));
  return last;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts)
    out += (out.empty() ? "" : "|") + text;
  return out;
}

class AyatanaTrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::init_ui().has_value()); }

  void SetUp() override {
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override { core::set_log_sink(nullptr); }

  platform::TraySpec spec(std::string id) {
    platform::TraySpec spec;
    spec.id = std::move(id);
    spec.icon = "dialog-information";
    spec.tooltip = "Marrowlight Computer";
    spec.name = "Marrowlight Computer";
    spec.menu = {{"open", "Show Marrowlight Computer"},
                 {"toggle-bar", "Hide floating bar"},
                 {"sign-out", "Sign out", false},
                 {.separator = true},
                 {"quit", "Quit"}};
    spec.on_menu = [this](std::string_view id) {
      chosen_.push_back(std::string(id) + (main_thread_->is_current() ? " on main" : " elsewhere"));
    };
    spec.on_icon = [this](const platform::TrayIconEvent& event) {
      const auto* click = std::get_if<platform::TrayClick>(&event);
      icon_.push_back(click != nullptr && click->button == platform::TrayButton::left &&
                              click->state == platform::TrayButtonState::up
                          ? "left up"
                          : "other");
    };
    return spec;
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  std::shared_ptr<platform::MainThread> main_thread_ = platform::make_main_thread();
  std::vector<std::string> chosen_;
  std::vector<std::string> icon_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(AyatanaTrayTest, WithoutAWatcherSaysOnceThatNothingIsShown) {
  auto tray = linux_tray::make_ayatana_tray(main_thread_);
  ASSERT_TRUE(tray->make_item(spec("alone")).has_value());
  const std::string line =
      "[tray] no StatusNotifier host on the session bus and no system tray; the tray icon is not "
      "shown. Its menu opens with a right click on the floating bar; start the program again to "
      "bring a hidden bar back";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && log_lines().empty())
    serve_a_while();
  // A watcher coming and going again is not told twice.
  {
    test::Watcher watcher;
    ASSERT_TRUE(watcher.wait_line("ready", std::chrono::seconds(20), serve_a_while));
    ASSERT_TRUE(
        watcher.wait_line("registered ", std::chrono::seconds(20), serve_a_while, "_alone"));
  }
  for (int i = 0; i < 50; ++i)
    serve_a_while();
  EXPECT_THAT(log_lines(), ElementsAre(line));
  // The item is still there to be changed and found.
  EXPECT_NE(tray->find("alone"), nullptr);
  EXPECT_EQ(tray->find("main"), nullptr);
}

// Without a StatusNotifier host the indicator falls back to an icon for a system tray of the
// older kind: where one runs (trayer here) the icon is there, and the log says so.
TEST_F(AyatanaTrayTest, WithASystemTrayButNoWatcherSaysTheIconIsShownThere) {
  const pid_t trayer = test::start_child({.argv = {"trayer"}, .output = "/dev/null"});
  auto tray = linux_tray::make_ayatana_tray(main_thread_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && !tray->shown())
    serve_a_while();
  EXPECT_TRUE(tray->shown());
  ASSERT_TRUE(tray->make_item(spec("docked")).has_value());
  while (std::chrono::steady_clock::now() < end && log_lines().empty())
    serve_a_while();
  EXPECT_THAT(log_lines(), ElementsAre("[tray] no StatusNotifier host on the session bus; the "
                                       "tray icon is shown in the system tray (XEmbed), without "
                                       "its title"));
  ::kill(trayer, SIGTERM);
  ::waitpid(trayer, nullptr, 0);
  // Gone with the tray (once the server has seen it go), the icon is not shown any more.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < gone && tray->shown())
    serve_a_while();
  EXPECT_FALSE(tray->shown());
}

TEST_F(AyatanaTrayTest, APanelReadsTheItemAndItsMenuAndChoosesFromIt) {
  test::Watcher watcher;
  ASSERT_TRUE(watcher.wait_line("ready", std::chrono::seconds(20)));
  auto tray = linux_tray::make_ayatana_tray(main_thread_);
  auto made = tray->make_item(spec("main"));
  ASSERT_TRUE(made.has_value()) << made.error().display();
  ASSERT_FALSE(tray->make_item(spec("main")).has_value());
  auto registered =
      watcher.wait_line("registered ", std::chrono::seconds(20), serve_a_while, "_main");
  ASSERT_TRUE(registered);
  auto item = test::parse_registration(*registered);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->path.starts_with("/org/ayatana/NotificationItem/")) << item->path;

  // Made with no title of its own: where a panel shows it, the item is titled with the program's
  // name (not the binary's); the tooltip is the icon's description, as the indicator has none.
  const std::string no_title = "Marrowlight Computer";
  EXPECT_EQ(eventually(test::get_property(*item, "Title"), no_title, test::reply_text), no_title);
  EXPECT_EQ(
      test::reply_text(run_serving(test::get_property(*item, "IconAccessibleDesc")).trimmed()),
      "Marrowlight Computer");
  auto tooltip = run_serving(test::get_property(*item, "ToolTip"));
  EXPECT_NE(tooltip.status, 0);
  EXPECT_THAT(tooltip.trimmed(), ::testing::HasSubstr("ToolTip"));

  const std::string menu_path =
      test::reply_text(run_serving(test::get_property(*item, "Menu")).trimmed());
  const std::string layout =
      test::gdbus_call(*item, menu_path, "com.canonical.dbusmenu.GetLayout", "0 -1 '[]'");
  const auto layout_reply = run_serving(layout);
  auto lines = test::parse_layout(layout_reply.trimmed());
  SCOPED_TRACE(layout_reply.trimmed());
  EXPECT_THAT(test::texts(lines), ElementsAre("Show Marrowlight Computer", "Hide floating bar",
                                              "Sign out (disabled)", "-", "Quit"));
  ASSERT_EQ(lines.size(), 5u);

  // Changes asked from another thread reach the panel.
  std::thread([&] {
    (*made)->set_title("Working\u2026");
    (*made)->set_tooltip("Marrowlight Computer \u2014 Working\u2026");
    (*made)->menu_item("toggle-bar")->set_text("Show floating bar");
    (*made)->menu_item("sign-out")->set_enabled(true);
  }).join();
  EXPECT_EQ(eventually(test::get_property(*item, "Title"), "Working\u2026", test::reply_text),
            "Working\u2026");
  EXPECT_EQ(
      eventually(test::get_property(*item, "XAyatanaLabel"), "Working\u2026", test::reply_text),
      "Working\u2026");
  EXPECT_EQ(eventually(test::get_property(*item, "IconAccessibleDesc"),
                       "Marrowlight Computer \u2014 Working\u2026", test::reply_text),
            "Marrowlight Computer \u2014 Working\u2026");
  auto menu_texts = [](const std::string& reply) {
    return joined(test::texts(test::parse_layout(reply)));
  };
  EXPECT_EQ(
      eventually(layout, "Show Marrowlight Computer|Show floating bar|Sign out|-|Quit", menu_texts),
      "Show Marrowlight Computer|Show floating bar|Sign out|-|Quit");
  (*made)->set_title(std::nullopt);
  EXPECT_EQ(eventually(test::get_property(*item, "Title"), no_title, test::reply_text), no_title);
  EXPECT_EQ(eventually(test::get_property(*item, "XAyatanaLabel"), "", test::reply_text), "");
  EXPECT_EQ(tray->find("main"), *made);

  // A panel chooses "Quit", then "Show Marrowlight Computer"; the host activates the icon.
  auto choose = [&](int id) {
    return run_serving(test::gdbus_call(*item, menu_path, "com.canonical.dbusmenu.Event",
                                        std::to_string(id) + " clicked '<int32 0>' 0"));
  };
  EXPECT_EQ(choose(lines[4].id).status, 0);
  EXPECT_EQ(choose(lines[0].id).status, 0);
  run_serving(
      test::gdbus_call(*item, item->path, "org.kde.StatusNotifierItem.SecondaryActivate", "0 0"));
  for (int i = 0; i < 200 && (chosen_.size() < 2 || icon_.empty()); ++i)
    serve_a_while();
  EXPECT_THAT(chosen_, ElementsAre("quit on main", "open on main"));
  EXPECT_THAT(icon_, ElementsAre("left up"));
}

}  // namespace
