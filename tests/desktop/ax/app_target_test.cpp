// Finding the app an element-tool call targets: by name, id or pid, by launching it, or the app
// in front; and the focus and app list of a run's first message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ax/app_target.h"
#include "ax/element.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"

namespace {

using namespace std::chrono_literals;
using platform::RunningApp;

constexpr const char* kNotInstalled =
    " isn't installed as an app. If it's a website, open its web address in the browser "
    "instead.";

class AppTargeting : public ::testing::Test {
 protected:
  AppTargeting() {
    core::set_log_sink([this](core::LogStream, const std::string& line) { log_.push_back(line); });
    fake_.add_app(11, "notesd", "org.example.Notes", false);
    fake_.add_app(12, "Notes", "org.example.Notes");
    fake_.add_app(13, "ote");
    fake_.add_app(14, "Chromium", "chromium");
    fake_.add_app(4242, "helper", std::nullopt, false);
    fake_.add_app(1000, "Marrowlight");
  }
  ~AppTargeting() override { core::set_log_sink({}); }

  core::Result<ax::AppTarget> find(std::string_view text,
                                   const std::atomic<bool>* running = nullptr,
                                   bool background = false) {
    ax::Desktop desktop = fake_.desktop();
    return ax::find_app(desktop, text, running, background);
  }

  test::FakeClock clock_;
  test::FakeDesktop fake_{clock_};
  std::vector<std::string> log_;
};

TEST_F(AppTargeting, NamesIdsAndPidsFindRunningAppsInPassOrder) {
  struct Case {
    const char* text;
    std::int32_t pid;
  };
  const Case cases[] = {
      {"  Notes ", 12},           // exact name, trimmed and lower-cased
      {"ORG.EXAMPLE.NOTES", 12},  // the id in any case: the regular app before the daemon
      {"notesd", 11},             // pass 2: a background process by its exact name
      {"ote", 13},                // an exact name beats a part of another name
      {"chrom", 14},              // pass 3: part of a name
      {"4242", 4242},             // a pid, whatever the kind of process
      {"+4242", 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto found = find(c.text);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->pid, c.pid);
  }
  EXPECT_TRUE(fake_.events().empty());
}

TEST_F(AppTargeting, PickAppLeavesIdsOutOfThePartialPass) {
  std::vector<ax::AppTarget> apps = {{"Mail", "org.example.Post", {}, 1, true}};
  EXPECT_EQ(ax::pick_app(apps, "post"), std::nullopt);
  EXPECT_EQ(ax::pick_app(apps, "ai")->pid, 1);
  EXPECT_EQ(ax::pick_app(apps, "")->pid, 1);
}

TEST_F(AppTargeting, PidsOfZeroAndBelowAreNamesNotProcesses) {
  // kill(-1, 0) would say "alive" for every process; such texts never reach a pid lookup.
  fake_.add_app(0, "zero", std::nullopt, false);
  for (const char* text : {"0", "-1", "-4242"}) {
    SCOPED_TRACE(text);
    auto found = find(text);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(), std::string(text) + kNotInstalled);
  }
}

TEST_F(AppTargeting, AnAppThatIsNotInstalledFailsAtOnceWithTheTextAsWritten) {
  auto found = find(" Paint ");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), std::string(" Paint ") + kNotInstalled);
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"launch Paint"}));
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(AppTargeting, AnInstalledAppIsLaunchedAndPolledUntilItRuns) {
  fake_.installed["Editor"] = {RunningApp{"Editor", "org.example.Editor", std::nullopt, 77, true},
                               3};
  auto found = find("Editor");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, 77);
  EXPECT_EQ(log_, (std::vector<std::string>{"[ax] launched Editor in the background"}));
  // Four polls, then the front is read once the window manager has placed the window.
  std::vector<core::Clock::Duration> sleeps(4, 250ms);
  sleeps.push_back(200ms);
  EXPECT_EQ(clock_.sleeps(), sleeps);
}

// A window manager may give a new window the front whatever it was asked. In Background mode
// the front goes back to the window the user had; in computer mode it stays; the log says which.
// Where in Background mode the app keeps the front, the model is told so with the app.
TEST_F(AppTargeting, ALaunchedAppThatTakesTheFrontGivesItBackInBackgroundMode) {
  struct Case {
    const char* what;
    bool background;
    std::optional<std::int32_t> front_before;
    std::int32_t front_after;
    std::vector<std::string> events;
    std::string log;
    std::optional<std::string> note;
  } cases[] = {
      {"Background mode",
       true,
       12,
       12,
       {"launch Editor", "activate 12 5"},
       "[ax] launched Editor; the window manager brought it to the front, and the window in "
       "front before it was given the front back (Background mode)",
       std::nullopt},
      {"Background mode, the window in front before refuses the front",
       true,
       13,
       77,
       {"launch Editor", "activate 13 0"},
       "[ax] launched Editor; the window manager brought it to the front, and the window in "
       "front before it could not be given the front back (Background mode)",
       "Editor came to the front as it started, and the window in front before it could not be "
       "given the front back."},
      {"Background mode, nothing in front before",
       true,
       std::nullopt,
       77,
       {"launch Editor"},
       "[ax] launched Editor; the window manager brought it to the front and no window was in "
       "front before it to give the front back to (Background mode)",
       "Editor came to the front as it started; no other window was in front to give the front "
       "back to."},
      {"computer mode",
       false,
       12,
       77,
       {"launch Editor"},
       "[ax] launched Editor; the window manager brought it to the front",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeDesktop fake{clock_};
    fake.add_app(12, "Notes");  // 13 is no app this desktop can give the front to
    fake.front = c.front_before;
    fake.front_windows[12] = 5;
    fake.installed["Editor"] = {RunningApp{"Editor", {}, {}, 77, true}, 1, true};
    ax::Desktop desktop = fake.desktop();
    log_.clear();
    auto found = ax::find_app(desktop, "Editor", nullptr, c.background);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, 77);
    EXPECT_EQ(found->front_note, c.note);
    EXPECT_EQ(fake.front, c.front_after);
    EXPECT_EQ(fake.events(), c.events);
    EXPECT_EQ(log_, std::vector<std::string>{c.log});
  }
}

// Before an app is called not installed, what runs is looked at: LibreOffice is "soffice" on
// the accessibility bus while its entries name it "LibreOffice Writer"; a script's Tk window is
// known by its title only and is not on the bus. Both are found, nothing is launched.
TEST_F(AppTargeting, AnAppIsFoundByItsNameOnTheBusOrItsWindowsTitle) {
  auto office = fake_.add_app(50, "LibreOffice Writer", "libreoffice-writer");
  fake_.set(office, "AXTitle", std::string("soffice"));
  fake_.apps.push_back(RunningApp{"Tk", std::nullopt, std::nullopt, 60, true});
  fake_.window_titles["Ward intake"] = 60;
  struct Case {
    const char* text;
    std::int32_t pid;
  } cases[] = {{"soffice", 50}, {"SOFFICE ", 50}, {"Ward intake", 60}, {" ward INTAKE", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto found = find(c.text);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->pid, c.pid);
  }
  EXPECT_TRUE(fake_.events().empty());
  auto missing = find("Ward");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), std::string("Ward") + kNotInstalled);
}

TEST_F(AppTargeting, ALaunchThatNeverShowsGivesUpAfterTenSeconds) {
  fake_.installed["Editor"] = {RunningApp{"Editor", {}, {}, 77, true}, 1000};
  auto found = find("Editor");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(),
            "Editor was opened but hasn't finished launching; try again in a moment");
  EXPECT_EQ(clock_.sleeps(), std::vector<core::Clock::Duration>(40, 250ms));
}

TEST_F(AppTargeting, AStopEndsTheLaunchWaitOnTheBlockingPool) {
  fake_.installed["Editor"] = {RunningApp{"Editor", {}, {}, 77, true}, 1000};
  auto running = std::make_shared<std::atomic<bool>>(true);
  int listings = 0;
  fake_.on_list = [&] {
    if (++listings == 3) running->store(false);
  };
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto found =
      rt::block_on(runtime, ax::find_app_async(runtime, fake_.desktop(), "Editor", running));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "stopped");
  EXPECT_EQ(clock_.sleeps().size(), 2u);
}

TEST_F(AppTargeting, FrontmostLooksPastOurOwnWindows) {
  ax::Desktop desktop = fake_.desktop();
  EXPECT_EQ(ax::frontmost_app(desktop).error().message(), "no app is frontmost");

  fake_.front = 12;
  EXPECT_EQ(ax::frontmost_app(desktop)->pid, 12);

  fake_.front = 1000;
  fake_.window_list = {{1, 1000, true}, {2, 13, false}, {3, 0, true}, {4, 14, true}, {5, 12, true}};
  EXPECT_EQ(ax::frontmost_app(desktop)->pid, 14);

  const std::string only_us =
      "Marrowlight is in front and no other app has a window. Pass app to target one.";
  fake_.window_list = {{1, 1000, true}, {2, 13, false}};
  EXPECT_EQ(ax::frontmost_app(desktop).error().message(), only_us);
  // Only the first other window's process is tried.
  fake_.window_list = {{1, 999, true}, {5, 12, true}};
  EXPECT_EQ(ax::frontmost_app(desktop).error().message(), only_us);
  fake_.window_list_readable = false;
  EXPECT_EQ(ax::frontmost_app(desktop).error().message(), only_us);
}

// Where no app can be read (Wayland, no display), every lookup answers with the missing access:
// "not installed" or "no app is frontmost" would send the model looking for another app.
TEST_F(AppTargeting, WithoutAReadableDesktopEveryLookupAnswersThePermissionText) {
  auto unavailable = platform::make_unavailable_workspace();
  ax::Desktop desktop{fake_, *unavailable, fake_, clock_};
  for (const char* text : {"Notes", "12", "Editor", ""}) {
    auto found = ax::find_app(desktop, text);
    ASSERT_FALSE(found.has_value()) << text;
    EXPECT_EQ(found.error().message(), ax::kPermissionMessage) << text;
  }
  EXPECT_EQ(ax::frontmost_app(desktop).error().message(), ax::kPermissionMessage);
  EXPECT_EQ(ax::focus_context(desktop), std::nullopt);
  // No launch was waited for.
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(AppTargeting, RunningAppNamesLeaveOutUsDaemonsAndChromeFamilyBrowsers) {
  ax::Desktop desktop = fake_.desktop();
  EXPECT_EQ(ax::running_app_names(desktop), (std::vector<std::string>{"Notes", "ote"}));
}

TEST_F(AppTargeting, ChromeFamilyIsDecidedByTheExactEntryId) {
  for (const char* id :
       {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium",
        "chromium-browser", "microsoft-edge", "brave-browser", "com.google.Chrome",
        "org.chromium.Chromium", "com.brave.Browser", "com.microsoft.Edge"})
    EXPECT_TRUE((ax::AppTarget{"x", id, {}, 1, true}.is_chromium_browser())) << id;
  for (const char* id : {"Chromium", "chromium.desktop", "firefox-esr"})
    EXPECT_FALSE((ax::AppTarget{"x", id, {}, 1, true}.is_chromium_browser())) << id;
  EXPECT_FALSE((ax::AppTarget{"chromium", {}, {}, 1, true}.is_chromium_browser()));
}

TEST_F(AppTargeting, FocusContextGivesTheTrimmedWindowTitleOnlyWhenReadable) {
  ax::Desktop desktop = fake_.desktop();
  EXPECT_EQ(ax::focus_context(desktop), std::nullopt);

  fake_.front = 12;
  EXPECT_EQ(ax::focus_context(desktop), (ax::FocusContext{"Notes", std::nullopt}));

  auto app = *fake_.application(12);
  auto window = fake_.add_window(app, "  Visit notes  ");
  EXPECT_EQ(ax::focus_context(desktop), (ax::FocusContext{"Notes", "Visit notes"}));

  fake_.set(window, "AXTitle", std::string("   "));
  EXPECT_EQ(ax::focus_context(desktop), (ax::FocusContext{"Notes", std::nullopt}));

  fake_.set(window, "AXTitle", std::string("Visit"));
  fake_.accessibility_trusted = false;
  EXPECT_EQ(ax::focus_context(desktop), (ax::FocusContext{"Notes", std::nullopt}));
}

TEST_F(AppTargeting, FocusedWindowFallsBackToMainThenTheFirstListedWindow) {
  auto app = *fake_.application(12);
  auto first = fake_.add_window(app, "A");
  auto second = fake_.add_window(app, "B");
  fake_.node(app).attributes.erase("AXFocusedWindow");
  EXPECT_EQ(ax::focused_window(fake_, app), first);
  fake_.set(app, "AXMainWindow", second);
  EXPECT_EQ(ax::focused_window(fake_, app), second);
  fake_.set(app, "AXFocusedWindow", first);
  EXPECT_EQ(ax::focused_window(fake_, app), first);
}

}  // namespace
