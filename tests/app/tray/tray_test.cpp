// The menu-bar item's rules against a tray in memory: the menu it is made with, what it shows for
// each run and bar state as the program's events arrive, the sign-out entry following the
// sign-in events, and what each menu choice and icon event reaches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "bridge/event_listeners.h"
#include "core/file.h"
#include "support/fake_tray.h"
#include "support/recording_event_sink.h"
#include "tray/tray.h"

namespace tray {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The main window as the bar drives it: a panel that can be shown and hidden.
class FakeWindow final : public floating_bar::BarWindow {
 public:
  // Every answer but visibility is fixed: one window, one panel, one 1280x800 screen at scale 1.0,
  // so nothing a test sees depends on the machine it runs on.
  bool exists() const override { return true; }
  void set_size(double, double) override {}
  void set_position(double, double) override {}
  bool has_panel() const override { return true; }
  bool panel_visible() const override { return visible; }
  void show(bool) override { visible = true; }
  void hide() override { visible = false; }
  double scale_factor() const override { return 1.0; }
  std::optional<std::pair<int, int>> outer_size() const override { return std::pair{280, 40}; }
  std::expected<void, std::string> start_drag() override { return {}; }
  std::vector<floating_bar::Display> displays() const override {
    return {{floating_bar::display_key("Screen", 1280, 800), {0, 0, 1280, 800}, {0, 0, 1280, 800}}};
  }
  // Whether the panel is on screen, which is not the bar's saved switch: loading the bar leaves
  // this false even when the switch is on, and the tests read the switch through is_visible().
  bool visible = false;
};

// An App wired to fakes. An event emitted through app_->events is both recorded in windows_ and
// handed to listeners_, where a successful build() has registered the tray; what the tray then
// does to its item lands in fake_->log. SetUp leaves bar and backend unset, so a test calls
// with_bar, and with_backend if sign-in matters, before build_item.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running side by side out of one another's
    // settings and session files.
    dir_ = fs::temp_directory_path() /
           ("tray-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run could hold a floating-bar.json, and the tests that count on
    // no settings file would then start from its value.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app_->tray = fake_;
    // The sink and app_->listeners must share one listeners_ object; otherwise build() would
    // register where no emitted event arrives.
    app_->events = std::make_shared<bridge::ListeningEventSink>(windows_, listeners_);
    app_->listeners = listeners_;
    app_->bar_window = std::make_shared<floating_bar::BarWindowSlot>();
    auto window = std::make_unique<FakeWindow>();
    // Taken before the move, since the slot owns the window from then on; the raw pointer stays
    // good while the slot keeps it.
    window_ = window.get();
    app_->bar_window->set(std::move(window));
    // The three hooks only note that they were reached, in order, so a test can tell one menu
    // choice from another through calls_.
    app_->sign_out = [this] { calls_.push_back("sign out"); };
    app_->check_updates = [this] { calls_.push_back("check updates"); };
    app_->quit = [this] { calls_.push_back("quit"); };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The bar with its switch as saved; no file means switched on.
  void with_bar(std::optional<bool> visible) {
    const fs::path file = dir_ / "floating-bar.json";
    // With none, nothing is written and nothing removed: a file already in dir_ stays and would be
    // loaded, so the state without a file needs an empty dir_.
    if (visible) {
      // The doubled braces are literal ones for fmt, so true is saved as {"visible": true}. A
      // failed ASSERT leaves this helper but not the test that called it.
      ASSERT_TRUE(core::write_private_file(file, fmt::format("{{\"visible\": {}}}", *visible)));
    }
    app_->bar = floating_bar::FloatingBar::load(file, [](auto, auto) {});
  }
  void with_backend(bool signed_in) {
    const fs::path session = dir_ / "session";
    // Signed in means a session file holding a token. Passing false does not delete a file written
    // earlier, so going from signed in to signed out needs dir_ emptied between.
    if (signed_in) {
      ASSERT_TRUE(core::write_private_file(session, "tok-tray"));
    }
    app_->backend = std::make_shared<backend::Backend>("http://127.0.0.1:9", session);
  }
  void build_item() {
    ASSERT_TRUE(build(app_).has_value());
    // Both records are emptied after the build, so what a test reads next comes from its own
    // events and choices and not from setup or an earlier round.
    fake_->log->take();
    windows_->clear();
  }
  // The payload is JSON text passed on as it stands, so the string "true" has to be given with its
  // own quotes and differs from the bare value true.
  void emit(std::string_view event, std::string payload) {
    (void)app_->events->emit(event, std::move(payload));
  }
  // Passing app_->events lets the tray learn of the switch as it does in the program, through an
  // event and not a direct call. The bar must have been loaded first.
  void set_bar(bool visible) { app_->bar->set_visible(*window_, *app_->events, visible); }

  fs::path dir_;
  std::shared_ptr<test::FakeTray> fake_ = std::make_shared<test::FakeTray>();
  std::shared_ptr<test::RecordingEventSink> windows_ = std::make_shared<test::RecordingEventSink>();
  std::shared_ptr<bridge::EventListeners> listeners_ = std::make_shared<bridge::EventListeners>();
  std::shared_ptr<App> app_ = std::make_shared<App>();
  // Not owned; the slot in app_->bar_window holds the window.
  FakeWindow* window_ = nullptr;
  std::vector<std::string> calls_;
};

// One line per menu entry: "id|text|enabled", a separator as "-".
std::vector<std::string> menu_lines(const platform::TraySpec& spec) {
  std::vector<std::string> lines;
  // Order matters to the callers, which compare the whole list, so a moved entry fails just as a
  // missing one does.
  for (const auto& entry : spec.menu)
    lines.push_back(
        entry.separator ? "-" : entry.id + "|" + entry.text + "|" + (entry.enabled ? "on" : "off"));
  return lines;
}

struct MadeCase {
  std::optional<bool> saved_visible;  // none: no settings file
  std::optional<bool> signed_in;      // none: no backend state
  // The text names what choosing the entry would do, so a bar switched on reads "Hide". The on or
  // off at the end follows the sign-in, not the bar.
  std::string toggle;
  std::string sign_out;
};

TEST_F(TrayTest, IsMadeWithTheMenuForTheBarAndTheSignInAtStart) {
  const std::vector<MadeCase> cases = {
      {std::nullopt, true, "toggle-bar|Hide floating bar|on", "sign-out|Sign out|on"},
      // Signed out, the window shows the sign-in card and no bar to switch.
      {true, false, "toggle-bar|Hide floating bar|off", "sign-out|Sign out|off"},
      {false, true, "toggle-bar|Show floating bar|on", "sign-out|Sign out|on"},
      {false, std::nullopt, "toggle-bar|Show floating bar|off", "sign-out|Sign out|off"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const MadeCase& c = cases[i];
    // Without this the session file from the first round would still be there in the second, which
    // expects to be signed out.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    with_bar(c.saved_visible);
    // Dropped so that the round with no sign-in value runs without a backend; the expected menu
    // then matches being signed out.
    app_->backend = nullptr;
    if (c.signed_in) with_backend(*c.signed_in);
    // Called directly and not through build_item, which would empty the log that the last check of
    // the round needs to see.
    ASSERT_TRUE(build(app_).has_value());
    const platform::TraySpec& spec = fake_->item->spec();
    EXPECT_EQ(spec.id, "main");
    EXPECT_EQ(spec.tooltip, "Marrowlight Computer");
    EXPECT_THAT(menu_lines(spec),
                ElementsAre("open|Show Marrowlight Computer|on", c.toggle,
                            "check-updates|Check for updates|on", c.sign_out, "-", "quit|Quit|on"));
    // Made with no title and nothing changed yet.
    EXPECT_THAT(fake_->log->take(), IsEmpty());
  }
}

TEST_F(TrayTest, AFailureToMakeTheItemComesBackAndRegistersNothing) {
  with_bar(std::nullopt);
  fake_->fail_with = "no panel";
  auto built = build(app_);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), "no panel");
  // No state is left behind, so a caller can tell from it that the tray was not made.
  EXPECT_EQ(app_->state, nullptr);
  emit("agent:started", "null");
  emit("auth:changed", "true");
  // The bar still switches without a tray; the empty log below shows that none of the three events
  // found a tray listener.
  set_bar(false);
  EXPECT_THAT(fake_->log->take(), IsEmpty());
}

struct ShowCase {
  bool working;
  bool visible;
  std::vector<std::string> lines;
};

// Each state is reached through the events the program sends, from the bar switched on and no
// run; the lines are what the item was last told.
TEST_F(TrayTest, ShowsWorkOnlyWhileARunIsActiveBehindAHiddenBar) {
  const std::vector<ShowCase> cases = {
      {false,
       false,
       {"text toggle-bar Show floating bar", "title none", "tooltip Marrowlight Computer"}},
      {false,
       true,
       {"text toggle-bar Hide floating bar", "title none", "tooltip Marrowlight Computer"}},
      {true,
       true,
       {"text toggle-bar Hide floating bar", "title none", "tooltip Marrowlight Computer"}},
      {true,
       false,
       {"text toggle-bar Show floating bar", "title Working\u2026",
        "tooltip Marrowlight Computer \u2014 Working\u2026"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const ShowCase& c = cases[i];
    // A copy keeps the fake tray, the window slot and the hooks, while the run state and listeners
    // are replaced below, so a run started in one round cannot count as active in the next.
    app_ = std::make_shared<App>(*app_);
    app_->state = nullptr;
    // Fresh listeners, with a sink made over them, keep the tray listeners of earlier rounds from
    // hearing this round's events.
    listeners_ = std::make_shared<bridge::EventListeners>();
    app_->listeners = listeners_;
    app_->events = std::make_shared<bridge::ListeningEventSink>(windows_, listeners_);
    with_bar(std::nullopt);
    build_item();
    if (c.working) emit("agent:started", "null");
    set_bar(c.visible);
    auto lines = fake_->log->take();
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // list.
    ASSERT_GE(lines.size(), 3u);
    // A refresh writes three lines: toggle text, title, tooltip. When working, agent:started adds
    // three before those of set_bar, so the last three are the final state.
    EXPECT_THAT(std::vector(lines.end() - 3, lines.end()), ::testing::ElementsAreArray(c.lines));
  }
}

TEST_F(TrayTest, FollowsARunAndTheBarThroughTheirEvents) {
  with_bar(std::nullopt);
  build_item();
  // A run starting while the bar is shown changes neither title nor tooltip.
  emit("agent:started", "null");
  EXPECT_THAT(fake_->log->take(), ElementsAre("text toggle-bar Hide floating bar", "title none",
                                              "tooltip Marrowlight Computer"));
  // The run is still active, so hiding the bar is what brings up the working title and tooltip.
  set_bar(false);
  EXPECT_THAT(fake_->log->take(),
              ElementsAre("text toggle-bar Show floating bar", "title Working\u2026",
                          "tooltip Marrowlight Computer \u2014 Working\u2026"));
  // An updater message lasts until the end of the run refreshes the item.
  set_tooltip(*app_, "Marrowlight Computer \u2014 2.0.0 installs after the current task");
  emit("agent:stopped", "null");
  // The first line is the updater's own write, the other three the refresh. The bar is still
  // hidden here, so the title goes away because the run ended.
  EXPECT_THAT(
      fake_->log->take(),
      ElementsAre("tooltip Marrowlight Computer \u2014 2.0.0 installs after the current task",
                  "text toggle-bar Show floating bar", "title none",
                  "tooltip Marrowlight Computer"));
  EXPECT_FALSE(app_->state->working.load());
}

TEST_F(TrayTest, WithoutTheItemARefreshOnlyRewritesTheToggleText) {
  with_bar(std::nullopt);
  build_item();
  // Set after the build, so the menu exists but the item cannot be reached: of the three steps
  // below, the first two write the toggle text and set_tooltip writes nothing.
  fake_->hidden = true;
  emit("agent:started", "null");
  set_bar(false);
  set_tooltip(*app_, "Marrowlight Computer \u2014 up to date");
  EXPECT_THAT(fake_->log->take(), ElementsAre("text toggle-bar Hide floating bar",
                                              "text toggle-bar Show floating bar"));
}

TEST_F(TrayTest, SignOutAndTheBarSwitchAreEnabledOnlyByTheJsonValueTrue) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true},  {"false", false}, {"\"true\"", false}, {"1", false},
      {"null", false}, {"TRUE", false},  {" true", false},    {"{\"signedIn\":true}", false},
  };
  with_bar(std::nullopt);
  // The backend stays signed out throughout, yet "true" enables both entries, so it is the event's
  // payload that decides.
  with_backend(false);
  build_item();
  // Two lines are expected per payload even when nothing changes: "1" follows a payload that
  // already switched both off and still writes false twice.
  for (const auto& [payload, on] : cases) {
    SCOPED_TRACE(payload);
    emit("auth:changed", payload);
    const std::string state = on ? " true" : " false";
    // The sign-in event does not refresh the title or the tooltip.
    EXPECT_THAT(fake_->log->take(),
                ElementsAre("enabled toggle-bar" + state, "enabled sign-out" + state));
  }
  // As the program sends them.
  (void)app_->events->emit("auth:changed", true);
  // Emitting a bool has to arrive as the same text as the first case above, or a real sign-in
  // would leave both entries disabled.
  EXPECT_THAT(fake_->log->take(), ElementsAre("enabled toggle-bar true", "enabled sign-out true"));
}

// A tray without tooltips (the indicator's): the menu's first line, which cannot be chosen, says
// what the tooltip says, so a manual update check's outcome is seen; a refresh puts it back.
TEST_F(TrayTest, WithoutTooltipsTheMenuStartsWithTheTooltipsText) {
  // Set before build_item, because the extra status entry is part of the menu the item is made
  // with.
  fake_->tooltips = false;
  with_bar(std::nullopt);
  with_backend(true);
  build_item();
  EXPECT_THAT(menu_lines(fake_->item->spec()),
              ElementsAre("status|Marrowlight Computer|off", "open|Show Marrowlight Computer|on",
                          "toggle-bar|Hide floating bar|on", "check-updates|Check for updates|on",
                          "sign-out|Sign out|on", "-", "quit|Quit|on"));
  set_tooltip(*app_, "Marrowlight Computer \u2014 up to date");
  // The tooltip is still written as well; the status entry comes in addition to it and is written
  // first.
  EXPECT_THAT(fake_->log->take(), ElementsAre("text status Marrowlight Computer \u2014 up to date",
                                              "tooltip Marrowlight Computer \u2014 up to date"));
  emit("agent:stopped", "null");
  EXPECT_THAT(fake_->log->take(),
              ElementsAre("text toggle-bar Hide floating bar", "title none",
                          "text status Marrowlight Computer", "tooltip Marrowlight Computer"));
}

struct MenuCase {
  std::string id;
  std::vector<std::string> events;  // sent to the windows
  std::vector<std::string> calls;   // hooks reached
  // The bar's switch, not the panel. Each round starts with it on, so false marks the one entry
  // that changes it.
  bool visible_after;
};

TEST_F(TrayTest, EachMenuEntryReachesItsWork) {
  const std::vector<MenuCase> cases = {
      {"open", {"floating-bar:open null"}, {}, true},
      {"toggle-bar", {"floating-bar:visibility-changed false"}, {}, false},
      {"check-updates", {}, {"check updates"}, true},
      {"sign-out", {}, {"sign out"}, true},
      {"quit", {}, {"quit"}, true},
      {"Quit", {}, {}, true},
      {"", {}, {}, true},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.id);
    // The toggle-bar round saves the switch as off; left in place, that file would start the
    // check-updates round hidden, where true is expected.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    with_bar(std::nullopt);
    build_item();
    calls_.clear();
    fake_->choose(c.id);
    std::vector<std::string> sent;
    for (const auto& event : windows_->events())
      sent.push_back(event.name + " " + event.payload);
    // Compared even when empty, so an entry that reaches a hook must send the windows nothing. The
    // ids "Quit" and "" show that matching is exact and an unknown id does nothing.
    EXPECT_EQ(sent, c.events);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(app_->bar->is_visible(), c.visible_after);
  }
}

TEST_F(TrayTest, TheToggleSwitchesTheBarBackAndItsTextFollowsTheEvent) {
  with_bar(false);
  build_item();
  fake_->choose("toggle-bar");
  EXPECT_TRUE(app_->bar->is_visible());
  // Loaded anew from the file, so this proves the choice was saved and not just held in memory.
  EXPECT_TRUE(
      floating_bar::FloatingBar::load(dir_ / "floating-bar.json", [](auto, auto) {})->is_visible());
  // Exactly three lines: the choice leads to one refresh, brought about by the bar's event.
  EXPECT_THAT(fake_->log->take(), ElementsAre("text toggle-bar Hide floating bar", "title none",
                                              "tooltip Marrowlight Computer"));
}

struct ClickCase {
  platform::TrayIconEvent event;
  // Names without payloads, unlike the menu cases.
  std::vector<std::string> events;
};

TEST_F(TrayTest, OnlyALeftClickReleasedTogglesTheBar) {
  using platform::TrayButton;
  using platform::TrayButtonState;
  const std::vector<ClickCase> cases = {
      {platform::TrayClick{TrayButton::left, TrayButtonState::up}, {"floating-bar:open"}},
      {platform::TrayClick{TrayButton::left, TrayButtonState::down}, {}},
      {platform::TrayClick{TrayButton::right, TrayButtonState::up}, {}},
      {platform::TrayClick{TrayButton::middle, TrayButtonState::up}, {}},
      {platform::TrayDoubleClick{TrayButton::left}, {}},
      {platform::TrayPointer{}, {}},
  };
  with_bar(std::nullopt);
  build_item();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Emptied per case, so the open event from the first row cannot be mistaken for the work of a
    // later one.
    windows_->clear();
    fake_->icon(cases[i].event);
    EXPECT_EQ(windows_->names(), cases[i].events);
  }
  // With the chat expanded (anchored) and its panel shown, the same click collapses it.
  app_->bar->apply(*window_, {360, 600, floating_bar::Placement::anchored}, false, true);
  // Drops anything sent while the chat was being expanded, leaving just the clicks' events.
  windows_->clear();
  // Two clicks give two collapse events because a click merely asks: the recording sink does not
  // act on the request, so the chat is still expanded at the second.
  fake_->icon(platform::TrayClick{TrayButton::left, TrayButtonState::up});
  fake_->icon(platform::TrayClick{TrayButton::left, TrayButtonState::up});
  EXPECT_THAT(windows_->names(), ElementsAre("floating-bar:collapse", "floating-bar:collapse"));
}

}  // namespace
}  // namespace tray
