/*
 * Drives a FloatingBar through a recording window, a hand-fired scheduler and a settings file of
 * the test's own, so that no real window or timer is involved. A test loads a bar from the file,
 * feeds it page requests, window moves or display changes, and then compares the window calls, the
 * settings in memory, the saves that wait and the file. Order matters: a move counts as the user's
 * placement after a drag has started, and a request or a display change ends that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/file.h"
#include "core/log.h"
#include "floating_bar/commands.h"
#include "floating_bar/floating_bar.h"
#include "support/recording_event_sink.h"

namespace floating_bar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The frame is used for the visible area too, so the default corner is measured from the screen's
// own edges: a bar 300 wide on a screen 1280 wide goes to x = 1280 - 10 - 300 = 970, y = 10.
Display screen(std::string name, Rect frame) {
  return {display_key(name, frame.width, frame.height), frame, frame};
}

const Display kLeft = screen("Acer", {0, 0, 1280, 1024});
const Display kRight = screen("DELL", {1280, 0, 1920, 1080});

// The main window as the bar's rules drive it; records what was asked of it.
class FakeWindow final : public BarWindow {
 public:
  bool exists() const override { return exists_; }
  void set_size(double w, double h) override { calls.push_back(fmt("size {}x{}", w, h)); }
  void set_position(double x, double y) override { calls.push_back(fmt("move {},{}", x, y)); }
  bool has_panel() const override { return panel; }
  bool panel_visible() const override { return visible; }
  // Visibility is really kept, not just logged, because later decisions of the bar read it back
  // through panel_visible().
  void show(bool focus) override {
    visible = true;
    calls.push_back(focus ? "show focused" : "show");
  }
  void hide() override {
    visible = false;
    calls.push_back("hide");
  }
  double scale_factor() const override { return scale; }
  std::optional<std::pair<int, int>> outer_size() const override { return size; }
  std::expected<void, std::string> start_drag() override { return {}; }
  std::vector<Display> displays() const override { return screens; }

  template <class... A>
  static std::string fmt(const char* f, A... a) {
    return fmt::format(fmt::runtime(f), a...);
  }

  bool exists_ = true;
  bool panel = true;
  bool visible = false;
  double scale = 1.0;
  std::optional<std::pair<int, int>> size = std::pair{300, 56};
  std::vector<Display> screens = {kLeft, kRight};
  std::vector<std::string> calls;
};

// Deferred saves wait here until the test fires them, in the order they were scheduled.
struct ManualScheduler {
  // Fired entries stay in the list, so an index keeps meaning the same save and the size counts
  // the saves scheduled so far.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  // The returned function holds this, so the ManualScheduler has to outlive the bars that use it
  // and must not be moved.
  Scheduler scheduler() {
    return [this](std::chrono::milliseconds d, std::function<void()> f) {
      pending.emplace_back(d, std::move(f));
    };
  }
  void fire(std::size_t index) { pending.at(index).second(); }
};

class FloatingBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("floating-bar-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    path_ = dir_ / "floating-bar.json";
    // The sink holds this, so TearDown has to take it out before the fixture is destroyed.
    core::set_log_sink([this](core::LogStream, const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    core::set_log_sink({});
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<FloatingBar> load() { return FloatingBar::load(path_, timers_.scheduler()); }
  std::string file() { return core::read_file(path_).value_or("<none>"); }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::vector<std::string> log_;
  ManualScheduler timers_;
  FakeWindow window_;
  test::RecordingEventSink events_;
};

// One bad value discards the whole file instead of just its own entry. The broken objects also set
// visible to false, which differs from the default, so keeping the readable part of a damaged file
// would fail the comparison.
TEST_F(FloatingBarTest, SettingsFilesThatLoadAsDefaults) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"only empty anchors", R"({"anchors": {}})"},
      {"display is a number", R"({"display": 3, "visible": false})"},
      {"an anchor lacks its height",
       R"({"visible": false, "anchors": {"A@1x1": {"x": 1, "y": 2, "width": 3}}})"},
      {"a duplicate key", R"({"visible": false, "visible": false})"},
      {"not JSON", "visible=false"},
  };
  for (const auto& [name, text] : files) {
    ASSERT_TRUE(core::write_private_file(path_, text));
    EXPECT_EQ(load()->prefs(), Prefs{}) << name;
  }
  std::filesystem::remove(path_);
  EXPECT_EQ(load()->prefs(), Prefs{}) << "no file";
}

TEST_F(FloatingBarTest, WritesTheFileInItsFixedFormAndDropsUnknownKeys) {
  ASSERT_TRUE(core::write_private_file(path_, R"({"theme": "dark", "visible": true})"));
  auto bar = load();
  bar->set_visible(window_, events_, false);
  // The text is compared whole, so key order, two-space indent, the null display and the missing
  // final newline belong to the form.
  EXPECT_EQ(file(), "{\n  \"visible\": false,\n  \"display\": null,\n  \"anchors\": {}\n}");
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// With the bar placement the setting decides unless reveal overrides it; with the anchored
// placement and the setting off, the window just keeps the state it had.
TEST_F(FloatingBarTest, ApplyShowsOrHidesByPlacementAndSetting) {
  struct Case {
    std::string name;
    bool visible_setting;
    Placement placement;
    bool panel_visible;
    bool reveal;
    std::string last_call;
  };
  const std::vector<Case> cases = {
      {"bar, switched off: hidden", false, Placement::bar, true, false, "hide"},
      {"bar, switched off, revealed: shown", false, Placement::bar, false, true, "show"},
      {"anchored, switched off, on screen: stays", false, Placement::anchored, true, false, "show"},
      {"anchored, switched off, hidden: stays hidden", false, Placement::anchored, false, false,
       "hide"},
      {"bar, switched on: shown", true, Placement::bar, false, false, "show"},
  };
  for (const auto& c : cases) {
    auto bar = load();
    // The new bar has had no request yet, so this only stores the setting; visibility and the log
    // are prepared afterwards so that apply() starts from the case's own state.
    bar->set_visible(window_, events_, c.visible_setting);
    window_.visible = c.panel_visible;
    window_.calls.clear();
    bar->apply(window_, {400, 520, c.placement}, false, c.reveal);
    EXPECT_EQ(window_.calls.back(), c.last_call) << c.name;
  }
}

TEST_F(FloatingBarTest, ApplySizesAndMovesAndFocusesOnRequest) {
  auto bar = load();
  bar->apply(window_, {300, 56, Placement::bar}, true, false);
  EXPECT_THAT(window_.calls, ElementsAre("size 300x56", "move 970,10", "show focused"));

  window_.calls.clear();
  window_.panel = false;  // before the window has become a panel: placed, not shown or hidden
  bar->apply(window_, {300, 56, Placement::bar}, false, false);
  EXPECT_THAT(window_.calls, ElementsAre("size 300x56", "move 970,10"));

  window_.calls.clear();
  // A request made while there is no window leaves no trace: last_state() below is still the
  // earlier 300x56 request, not 400x520.
  window_.exists_ = false;
  bar->apply(window_, {400, 520, Placement::centered}, false, false);
  EXPECT_THAT(window_.calls, IsEmpty());
  EXPECT_EQ(bar->last_state(), (WindowState{300, 56, Placement::bar}));
}

// Before the page's first request the bar goes on screen at its place, unfocused, and only when
// it is to be shown; the page's own request is still the first state the bar keeps.
TEST_F(FloatingBarTest, AtStartTheBarShowsAtItsPlaceBeforeThePageAsks) {
  struct Case {
    std::string name;
    std::string settings;  // the file's text; empty: no file
    bool panel;
    bool panel_visible;
    std::vector<std::string> calls;
  };
  // The default x is 1280 - 10 - 280 = 990; the saved one is the right screen's 1280 plus 100. An
  // empty list means no call at all, not even a size or move.
  const std::vector<Case> cases = {
      {"no settings: the default corner", "", true, false, {"size 280x40", "move 990,10", "show"}},
      {"a saved place on the right screen",
       R"({"display": "DELL@1920x1080", "anchors":
        {"DELL@1920x1080": {"x": 100, "y": 200, "width": 280, "height": 40}}})",
       true,
       false,
       {"size 280x40", "move 1380,200", "show"}},
      {"switched off: stays hidden", R"({"visible": false})", true, false, {}},
      {"not yet a panel: untouched", "", false, false, {}},
      {"already on screen: untouched", "", true, true, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    if (!c.settings.empty()) {
      ASSERT_TRUE(core::write_private_file(path_, c.settings));
    }
    auto bar = load();
    window_.panel = c.panel;
    window_.visible = c.panel_visible;
    window_.calls.clear();
    bar->show_at_start(window_, {280, 40, Placement::bar});
    EXPECT_EQ(window_.calls, c.calls) << c.name;
    EXPECT_EQ(bar->last_state(), std::nullopt) << c.name;
  }
}

TEST_F(FloatingBarTest, OnlyMovesAfterADragStartBecomeTheAnchor) {
  auto bar = load();
  bar->on_moved(window_, 100, 100);  // the window manager's own placement
  EXPECT_EQ(bar->prefs(), Prefs{});
  EXPECT_THAT(timers_.pending, IsEmpty());

  ASSERT_TRUE(bar->start_window_drag(window_));
  bar->on_moved(window_, 100, 200);
  // The size comes from outer_size(); x and y are relative to the screen, which for kLeft at 0,0
  // equals the window's own position.
  EXPECT_EQ(bar->prefs().anchors.at(kLeft.key), (Rect{100, 200, 300, 56}));

  bar->apply(window_, {400, 520, Placement::anchored}, false, false);  // expanding is ours
  bar->on_moved(window_, 500, 500);
  EXPECT_EQ(bar->prefs().anchors.at(kLeft.key), (Rect{100, 200, 300, 56}));
}

TEST_F(FloatingBarTest, ADragAcrossTwoScreensRecordsTheLargerOverlapClamped) {
  auto bar = load();
  // on_moved() and outer_size() give physical pixels while screens and anchors are in units, so
  // both position and size are halved here.
  window_.scale = 2.0;
  window_.size = std::pair{600, 112};  // 300 x 56 units
  ASSERT_TRUE(bar->start_window_drag(window_));
  // x 1200..1500 units: 80 on the left screen, 220 on the right; y above the top edge.
  bar->on_moved(window_, 2400, -40);
  auto prefs = bar->prefs();
  EXPECT_EQ(prefs.display, kRight.key);
  // Relative to the right screen the window is at x = 2400 / 2 - 1280 = -80 and y = -40 / 2 = -20;
  // both are raised to 0.
  EXPECT_EQ(prefs.anchors.at(kRight.key), (Rect{0, 0, 300, 56}));  // clamped into the right screen

  bar->on_moved(window_, -2000, 0);  // off every screen: nothing recorded, a save still planned
  EXPECT_EQ(bar->prefs(), prefs);
  EXPECT_EQ(timers_.pending.size(), 2u);
}

// Each move schedules its own save and nothing is cancelled; a save that fires after a newer move
// has come writes nothing, so the last one alone reaches the file.
TEST_F(FloatingBarTest, TenMovesWriteOnce400msAfterTheLast) {
  auto bar = load();
  ASSERT_TRUE(bar->start_window_drag(window_));
  for (int i = 0; i < 10; ++i)
    bar->on_moved(window_, 10 * i, 20);
  ASSERT_EQ(timers_.pending.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(timers_.pending[i].first, std::chrono::milliseconds(400));
    timers_.fire(i);
  }
  EXPECT_FALSE(std::filesystem::exists(path_)) << "an earlier move's save wrote";
  timers_.fire(9);
  auto restarted = load();
  EXPECT_EQ(restarted->prefs().anchors.at(kLeft.key), (Rect{90, 20, 300, 56}));
  EXPECT_EQ(restarted->prefs().display, kLeft.key);
}

TEST_F(FloatingBarTest, ScreensChangingMoveTheBarAndBringItBack) {
  ASSERT_TRUE(core::write_private_file(
      path_,
      R"({"display": "DELL@1920x1080", "anchors": {"DELL@1920x1080": {"x": 100, "y": 50, "width": 300, "height": 56}}})"));
  auto bar = load();
  bar->apply(window_, {300, 56, Placement::bar}, false, false);
  EXPECT_EQ(window_.calls.at(1), "move 1380,50");

  window_.calls.clear();
  bar->reposition(window_, {kLeft, kRight});  // nothing changed
  EXPECT_THAT(window_.calls, IsEmpty());

  // reposition() goes by the list it is given; window_.displays() still reports both screens. With
  // the saved screen gone the bar takes the default corner of the first one, and no size or show
  // call is made.
  bar->reposition(window_, {kLeft});  // the bar's screen unplugged
  EXPECT_THAT(window_.calls, ElementsAre("move 970,10"));
  EXPECT_THAT(log_, ElementsAre("[floating-bar] Displays changed; moving to 970,10"));
  // display keeps naming the absent screen, and that is what lets the next call find the old place
  // again.
  EXPECT_EQ(bar->prefs().display, kRight.key) << "the unplugged screen's place is kept";

  window_.calls.clear();
  bar->reposition(window_, {kLeft, kRight});  // plugged back
  EXPECT_THAT(window_.calls, ElementsAre("move 1380,50"));
}

// When screens change, the window may be moved without the user, so moves after reposition() must
// not become the anchor, even though a drag had started before.
TEST_F(FloatingBarTest, ADisplayChangeEndsTheDragRecording) {
  auto bar = load();
  ASSERT_TRUE(bar->start_window_drag(window_));
  bar->reposition(window_, {kLeft});
  bar->on_moved(window_, 100, 100);
  EXPECT_EQ(bar->prefs(), Prefs{});
}

TEST_F(FloatingBarTest, SwitchingTheBar) {
  auto bar = load();
  bar->set_visible(window_, events_, false);  // before any request: only saved and announced
  EXPECT_THAT(window_.calls, IsEmpty());
  EXPECT_THAT(events_.payloads("floating-bar:visibility-changed"), ElementsAre("false"));
  EXPECT_FALSE(load()->is_visible());

  // The setting is off by now, and an anchored request then keeps the window as it is, so it has
  // to be on screen beforehand to stay there.
  window_.visible = true;
  bar->apply(window_, {400, 520, Placement::anchored}, false, false);  // the chat is open
  window_.calls.clear();
  bar->set_visible(window_, events_, false);
  EXPECT_THAT(window_.calls, IsEmpty()) << "an expanded window stays";
  bar->apply(window_, {300, 56, Placement::bar}, false, false);  // collapsing hides it
  EXPECT_EQ(window_.calls.back(), "hide");

  window_.calls.clear();
  // Switching on replays the last request kept by apply(), here the 300x56 bar, and shows it
  // without focus.
  bar->set_visible(window_, events_, true);
  EXPECT_THAT(window_.calls, ElementsAre("size 300x56", "move 970,10", "show"));
}

// The tray asks for a collapse in one case, an anchored window on screen; in the others it asks to
// open, even if the bar is already visible.
TEST_F(FloatingBarTest, TrayToggleCollapsesOnlyAnExpandedVisibleWindow) {
  auto bar = load();
  bar->toggle_from_tray(window_, events_);  // no request yet
  window_.visible = true;
  bar->apply(window_, {300, 56, Placement::bar}, false, false);
  bar->toggle_from_tray(window_, events_);  // bar placement, visible
  bar->apply(window_, {400, 520, Placement::anchored}, false, false);
  bar->toggle_from_tray(window_, events_);
  window_.visible = false;
  bar->toggle_from_tray(window_, events_);
  EXPECT_THAT(events_.names(), ElementsAre("floating-bar:open", "floating-bar:open",
                                           "floating-bar:collapse", "floating-bar:open"));
}

// The switch saves at once on the caller's thread while a drag's save runs on the runtime: the
// file must end with the latest settings, whole.
TEST_F(FloatingBarTest, TwoWritersLeaveTheLatestSettingsWhole) {
  auto bar = load();
  ASSERT_TRUE(bar->start_window_drag(window_));
  // Queues 200 saves before the thread starts. The saver walks pending without a lock, so nothing
  // may be scheduled while it runs.
  for (int i = 0; i < 200; ++i)
    bar->on_moved(window_, i, 10);
  std::thread saver([&] {
    for (auto& [delay, task] : timers_.pending)
      task();
  });
  // Ends with i = 49, which switches the bar off, so false is the setting that must survive in the
  // file.
  for (int i = 0; i < 50; ++i)
    bar->set_visible(window_, events_, i % 2 == 0);
  saver.join();
  auto text = core::read_file(path_);
  ASSERT_TRUE(text);
  auto written = read_prefs(*text);
  ASSERT_TRUE(written) << *text;
  EXPECT_EQ(*written, bar->prefs());
}

// A window reached by its label for a drag: says which label was dragged.
class LabelledWindow final : public BarWindow {
 public:
  LabelledWindow(std::string label, std::vector<std::string>& drags)
      : label_(std::move(label)), drags_(drags) {}
  bool exists() const override { return true; }
  void set_size(double, double) override {}
  void set_position(double, double) override {}
  bool has_panel() const override { return true; }
  bool panel_visible() const override { return true; }
  void show(bool) override {}
  void hide() override {}
  double scale_factor() const override { return 1.0; }
  std::optional<std::pair<int, int>> outer_size() const override { return std::pair{300, 56}; }
  std::expected<void, std::string> start_drag() override {
    drags_.push_back(label_);
    return {};
  }
  std::vector<Display> displays() const override { return {kLeft}; }

 private:
  std::string label_;
  // Refers to the test's list, so that windows made later for a label report into the same place;
  // the list has to outlive them.
  std::vector<std::string>& drags_;
};

// "start_window_drag" moves the window whose page asked; only a drag of the main window makes its
// later moves the bar's new place.
TEST_F(FloatingBarTest, AWindowDragMovesTheWindowThatAsked) {
  struct Case {
    std::optional<std::string> asking;
    std::vector<std::string> dragged;
    bool bar_placed;
  };
  const std::vector<Case> cases = {
      {"voice", {"voice"}, false},
      {"dictation", {"dictation"}, false},
      {"main", {"main"}, true},
      {std::nullopt, {"main"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asking.value_or("none"));
    // The saves planned by on_moved() are not fired in this test, so no file appears and each case
    // starts without an anchor.
    auto bar = load();
    std::vector<std::string> drags;
    auto slot = std::make_shared<BarWindowSlot>();
    slot->set(std::make_unique<LabelledWindow>("main", drags));
    // The first function tells which label asked, the second makes a window for it. Both refer to
    // variables of this loop pass, so the slot must not be used after it.
    slot->set_asking([&] { return c.asking; },
                     [&](std::string_view label) {
                       return std::make_unique<LabelledWindow>(std::string(label), drags);
                     });
    bridge::CommandRegistry work;
    register_commands(work, bar, slot, std::make_shared<test::RecordingEventSink>());
    EXPECT_TRUE(work.invoke_blocking("start_window_drag", core::Json::object()));
    EXPECT_EQ(drags, c.dragged);
    // Reports a move of the main window; it becomes an anchor only if the command started the
    // recording, which a drag of voice or dictation must not do.
    bar->on_moved(slot->window(), 100, 200);
    EXPECT_EQ(bar->prefs().anchors.contains(kLeft.key), c.bar_placed);
  }
}

}  // namespace
}  // namespace floating_bar
