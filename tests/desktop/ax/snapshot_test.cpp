// The snapshot of a native app's window read from the fake desktop: the exact text the model
// reads for every line rule, the notes, the reference numbering and the app preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ax/snapshot.h"
#include "core/log.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "ui_snapshot/snapshot.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;
using platform::AxPair;
using test::FakeDesktop;

std::string text_of(const ui_snapshot::Snapshot& snapshot) {
  return snapshot.render_page(1, ui_snapshot::kPageBudget);
}

class AxSnapshot : public ::testing::Test {
 protected:
  AxSnapshot() {
    core::set_log_sink([this](core::LogStream, const std::string& line) { log_.push_back(line); });
    app_ = fake_.add_app(42, "Notes", "org.example.Notes");
    target_ = ax::AppTarget{"Notes", "org.example.Notes", std::nullopt, 42, true};
  }
  ~AxSnapshot() override { core::set_log_sink({}); }

  ui_snapshot::Snapshot snapshot(bool computer_mode = false) {
    ax::Desktop desktop = fake_.desktop();
    auto result = ax::snapshot_app(desktop, state_, target_, computer_mode);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result.value_or(ui_snapshot::Snapshot{});
  }

  void frame(const AxElement& element, double x, double y, double w, double h) {
    fake_.set(element, "AXPosition", AxPair{x, y});
    fake_.set(element, "AXSize", AxPair{w, h});
  }

  test::FakeClock clock_;
  FakeDesktop fake_{clock_};
  AxElement app_;
  ax::AppTarget target_;
  ax::AxState state_;
  std::vector<std::string> log_;
};

TEST_F(AxSnapshot, EveryLineRuleGivesItsExactText) {
  AxElement window = fake_.add_window(app_, "Draft");
  AxElement label = fake_.add(window, "AXStaticText", {{"AXValue", std::string("Patient name")}});
  fake_.add(window, "AXTextField",
            {{"AXTitleUIElement", label}, {"AXValue", std::string("Jane")}, {"AXFocused", true}});
  fake_.add(window, "AXTextField",
            {{"AXPlaceholderValue", std::string("Search notes")}, {"AXValue", std::string()}});
  fake_.add(window, "AXTextField",
            {{"AXSubrole", std::string("AXSecureTextField")},
             {"AXTitle", std::string("Password")},
             {"AXValue", std::string("hunter2")}});
  fake_.add(window, "AXCheckBox", {{"AXTitle", std::string("Consent")}, {"AXValue", 1.0}});
  fake_.add(window, "AXCheckBox", {{"AXTitle", std::string("Mixed")}, {"AXValue", 2.0}});
  fake_.add(window, "AXCheckBox", {{"AXTitle", std::string("Off")}, {"AXValue", false}});
  fake_.add(window, "AXButton", {{"AXEnabled", false}});
  AxElement group = fake_.add(window, "AXGroup");
  fake_.add(group, "AXButton",
            {{"AXTitle", std::string("  ")}, {"AXDescription", std::string("Save")}});
  AxElement toolbar = fake_.add(window, "AXToolbar", {{"AXTitle", std::string("Format")}});
  fake_.add(toolbar, "AXRadioButton",
            {{"AXSubrole", std::string("AXTabButton")},
             {"AXTitle", std::string("Bold")},
             {"AXSelected", true},
             {"AXValue", 1.0}});
  fake_.add(window, "AXImage");
  fake_.add(window, "AXImage", {{"AXDescription", std::string("Logo")}});
  fake_.add(window, "AXHeading");
  AxElement scrollbar = fake_.add(window, "AXScrollBar");
  fake_.add(scrollbar, "AXButton", {{"AXTitle", std::string("Hidden")}});
  fake_.add(window, "AXMenuBar");
  fake_.add(window, "AXSlider", {{"AXTitle", std::string("Volume")}, {"AXValue", 0.5}});
  AxElement scroll = fake_.add(window, "AXScrollArea");
  frame(scroll, 0, 300, 800, 100);
  AxElement table = fake_.add(scroll, "AXTable", {{"AXTitle", std::string("Patients")}});
  frame(table, 0, 300, 800, 400);
  struct Row {
    double y;
    const char* first;
    const char* second;
  };
  for (const Row& r : {Row{300, "Ada", "1960"}, Row{500, "Bob", "1971"}}) {
    AxElement row = fake_.add(table, "AXRow");
    frame(row, 0, r.y, 800, 20);
    for (const char* cell_text : {r.first, r.second}) {
      AxElement cell = fake_.add(row, "AXCell");
      fake_.add(cell, "AXStaticText", {{"AXValue", std::string(cell_text)}});
    }
  }

  auto shot = snapshot();
  EXPECT_EQ(text_of(shot),
            "App: Notes — window Draft\n"
            "text \"Patient name\"\n"
            "[e1] textbox \"Patient name\" = \"Jane\" focused\n"
            "[e2] textbox \"Search notes\"\n"
            "[e3] password \"Password\"\n"
            "[e4] checkbox \"Consent\" checked\n"
            "[e5] checkbox \"Mixed\" mixed\n"
            "[e6] checkbox \"Off\" unchecked\n"
            "[e7] button disabled\n"
            "[e8] button \"Save\"\n"
            "toolbar \"Format\"\n"
            "  [e9] tab \"Bold\" checked selected\n"
            "image \"Logo\"\n"
            "heading\n"
            "[e10] slider \"Volume\" = \"0.5\"\n"
            "table \"Patients\"\n"
            "  [e11] row \"Ada | 1960\"\n"
            "-- off-screen --\n"
            "  [e12] row \"Bob | 1971\"");
  EXPECT_FALSE(shot.needs_screen);
  EXPECT_EQ(shot.key, "ax:42:" + std::to_string(std::hash<AxElement>{}(window)));
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("[ax] snapshot Notes (pid 42): 17 lines, 12 refs in "))
      << log_[0];
}

// A toolkit that says an element is out of view spares its frame: the element is off screen
// whatever frame it has or lacks. Where the toolkit does not say, the frame decides as before.
TEST_F(AxSnapshot, AnElementItsToolkitSaysIsOutOfViewIsOffScreen) {
  AxElement window = fake_.add_window(app_, "Ward");
  AxElement list = fake_.add(window, "AXList", {{"AXTitle", std::string("Beds")}});
  struct Row {
    const char* text;
    std::optional<bool> shown;
    std::optional<double> y;  // its frame's top, when it has one
  };
  for (const Row& r :
       {Row{"Bed 1", true, 10}, Row{"Bed 2", false, std::nullopt}, Row{"Bed 3", false, 40},
        Row{"Bed 4", true, std::nullopt}, Row{"Bed 5", std::nullopt, 5000}}) {
    AxElement row = fake_.add(list, "AXRow");
    if (r.shown) fake_.set(row, std::string(platform::kShown), *r.shown);
    if (r.y) frame(row, 0, *r.y, 200, 20);
    fake_.add(row, "AXStaticText", {{"AXValue", std::string(r.text)}});
  }
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window Ward\n"
            "list \"Beds\"\n"
            "  [e1] row \"Bed 1\"\n"
            "  [e4] row \"Bed 4\"\n"
            "-- off-screen --\n"
            "  [e2] row \"Bed 2\"\n"
            "  [e3] row \"Bed 3\"\n"
            "  [e5] row \"Bed 5\"");
}

// A button that stays down once clicked (GTK 4 draws its toggle buttons as plain buttons) says so
// while it is down; the state means nothing on other roles.
TEST_F(AxSnapshot, AButtonThatStaysDownSaysItIsPressed) {
  AxElement window = fake_.add_window(app_, "Format");
  const std::string pressed("AXPressed");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Bold")}, {pressed, true}});
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Italic")}, {pressed, false}});
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Print")}});
  fake_.add(window, "AXRadioButton",
            {{"AXSubrole", std::string("AXTabButton")},
             {"AXTitle", std::string("Page 1")},
             {"AXValue", 1.0},
             {pressed, true}});
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window Format\n"
            "[e1] button \"Bold\" pressed\n"
            "[e2] button \"Italic\"\n"
            "[e3] button \"Print\"\n"
            "[e4] tab \"Page 1\" checked");
}

TEST_F(AxSnapshot, TextFieldWithoutTitleElementTakesItsPlaceholderEvenWhenBlank) {
  AxElement window = fake_.add_window(app_, "Form");
  AxElement blank_label = fake_.add(window, "AXStaticText", {{"AXValue", std::string(" ")}});
  fake_.add(window, "AXTextField",
            {{"AXTitleUIElement", blank_label}, {"AXPlaceholderValue", std::string("Date")}});
  fake_.add(window, "AXComboBox");
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window Form\n"
            "[e1] textbox \"Date\"\n"
            "[e2] combobox");
}

TEST_F(AxSnapshot, ANamelessFieldsTitleElementIsReadWithTheLevelsNotOneAtATime) {
  AxElement window = fake_.add_window(app_, "Form");
  AxElement name = fake_.add(window, "AXStaticText", {{"AXValue", std::string("Patient name")}});
  fake_.add(window, "AXTextField", {{"AXTitleUIElement", name}, {"AXValue", std::string("Jane")}});
  AxElement born = fake_.add(window, "AXStaticText", {{"AXTitle", std::string("Date of birth")}});
  fake_.add(window, "AXTextField", {{"AXTitleUIElement", born}});
  fake_.add(window, "AXTextArea", {{"AXPlaceholderValue", std::string("Notes")}});
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window Form\n"
            "text \"Patient name\"\n"
            "[e1] textbox \"Patient name\" = \"Jane\"\n"
            "text \"Date of birth\"\n"
            "[e2] textbox \"Date of birth\"\n"
            "[e3] textarea \"Notes\"");
  // What the window's elements are, what their lines need, then the two title elements' texts.
  EXPECT_EQ(fake_.bulk_reads(), 3u);
  EXPECT_EQ(fake_.single_reads(), 0u);
}

TEST_F(AxSnapshot, ReferencesStayAcrossObservesOfOneWindowAndRestartForAnother) {
  AxElement window = fake_.add_window(app_, "One");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("A")}});
  fake_.add(window, "AXButton", {{"AXTitle", std::string("B")}});
  EXPECT_EQ(text_of(snapshot()), "App: Notes — window One\n[e1] button \"A\"\n[e2] button \"B\"");

  // A new control between the two keeps the old numbers and takes the next one.
  AxElement added = fake_.add(window, "AXButton", {{"AXTitle", std::string("C")}});
  auto& children = fake_.node(window).children;
  std::rotate(children.begin() + 1, children.end() - 1, children.end());
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window One\n[e1] button \"A\"\n[e3] button \"C\"\n[e2] button \"B\"");
  EXPECT_EQ(ax::resolve_ref(state_, target_, "e3"), added);

  AxElement other = fake_.add_window(app_, "Two");
  fake_.add(other, "AXButton", {{"AXTitle", std::string("Z")}});
  fake_.set(app_, "AXFocusedWindow", other);
  EXPECT_EQ(text_of(snapshot()), "App: Notes — window Two\n[e1] button \"Z\"");
  EXPECT_FALSE(ax::resolve_ref(state_, target_, "e3").has_value());
}

TEST_F(AxSnapshot, AReferenceFromAnotherAppsSnapshotIsUnknown) {
  AxElement window = fake_.add_window(app_, "One");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("A")}});
  snapshot();
  ax::AppTarget other{"Editor", std::nullopt, std::nullopt, 77, true};
  auto resolved = ax::resolve_ref(state_, other, "e1");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(),
            "unknown ref e1; take a fresh ui_snapshot and use a ref from it");
  EXPECT_TRUE(ax::resolve_ref(state_, target_, "e1").has_value());
}

TEST_F(AxSnapshot, AWalkStopsAfter2500ElementsWithTheTruncationNote) {
  AxElement window = fake_.add_window(app_, "Big");
  for (int i = 0; i < 3000; ++i)
    fake_.add(window, "AXStaticText", {{"AXValue", std::string("x")}});
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Late")}});
  auto shot = snapshot();
  EXPECT_EQ(shot.nodes.size(), 2500u);
  EXPECT_EQ(shot.note,
            "(Tree truncated after 2500 elements; scroll or target a smaller window for the "
            "rest.)");
  EXPECT_EQ(fake_.batched_reads(), 2500u);
}

TEST_F(AxSnapshot, AWholeLevelIsReadAtOnceAndNothingTheWalkWouldNotVisit) {
  AxElement window = fake_.add_window(app_, "Patients");
  AxElement list = fake_.add(window, "AXList", {{"AXTitle", std::string("Patients")}});
  for (const char* name : {"Ada", "Bo", "Cy"}) {
    AxElement row = fake_.add(list, "AXRow");
    fake_.add(row, "AXStaticText", {{"AXValue", std::string(name)}});
  }
  // The menu bar is left out with everything below it.
  AxElement bar = fake_.add(window, "AXMenuBar");
  for (int i = 0; i < 5; ++i)
    fake_.add(bar, "AXMenuItem", {{"AXTitle", std::string("Menu")}});
  auto shot = snapshot();
  EXPECT_EQ(text_of(shot),
            "App: Notes — window Patients\nlist \"Patients\"\n  [e1] row \"Ada\"\n  [e2] row "
            "\"Bo\"\n  [e3] row \"Cy\"");
  // One read per level below the window (the list and the bar, the rows, the rows' texts), and
  // one more for what the last level's lines need.
  EXPECT_EQ(fake_.bulk_reads(), 4u);
  EXPECT_EQ(fake_.batched_reads(), 8u);
}

TEST_F(AxSnapshot, ReadingAheadStopsWhereTheWalksLimitsDo) {
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&, const AxElement&)> build;
    std::size_t reads;
    std::string note;
  };
  const Case cases[] = {
      {"lines nested past the depth limit",
       [](FakeDesktop& fake, const AxElement& window) {
         AxElement parent = window;
         for (int i = 0; i < 70; ++i)
           parent = fake.add(parent, "AXGroup", {{"AXTitle", std::string("Level")}});
       },
       61, "(Tree truncated after 61 elements; scroll or target a smaller window for the rest.)"},
      {"the element limit reached in the second of two groups",
       [](FakeDesktop& fake, const AxElement& window) {
         for (int g = 0; g < 2; ++g) {
           AxElement group = fake.add(window, "AXGroup");
           for (int i = 0; i < 2000; ++i)
             fake.add(group, "AXStaticText", {{"AXValue", std::string("x")}});
         }
       },
       2500,
       "(Tree truncated after 2500 elements; scroll or target a smaller window for the rest.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeClock clock;
    FakeDesktop fake{clock};
    AxElement app = fake.add_app(42, "Notes", "org.example.Notes");
    c.build(fake, fake.add_window(app, "Deep"));
    ax::Desktop desktop = fake.desktop();
    ax::AxState state;
    auto shot = ax::snapshot_app(desktop, state, target_, false);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->note, c.note);
    EXPECT_EQ(fake.batched_reads(), c.reads);
  }
}

// A control read in one level whose place the next level's children push past the element limit
// is not looked at a second time (its value, states and frame): the walk never shows it.
TEST_F(AxSnapshot, ReadingAheadTakesNoSecondLookAtWhatTheLimitLeavesOut) {
  AxElement window = fake_.add_window(app_, "List");
  AxElement group = fake_.add(window, "AXGroup");
  for (int i = 0; i < 3000; ++i)
    fake_.add(group, "AXStaticText", {{"AXValue", std::string("x")}});
  AxElement late = fake_.add(window, "AXButton", {{"AXTitle", std::string("Late")}});
  int second_looks = 0;
  fake_.on_read = [&](const AxElement& element, std::string_view name) {
    if (element == late && name == "AXEnabled") ++second_looks;
  };
  auto shot = snapshot();
  EXPECT_EQ(
      shot.note,
      "(Tree truncated after 2500 elements; scroll or target a smaller window for the rest.)");
  EXPECT_EQ(second_looks, 0);
  EXPECT_EQ(text_of(shot).find("Late"), std::string::npos);
}

// A row the walk's time runs out inside shows none of its cells rather than some: its line would
// read as the whole row ("MRN 2" for "MRN 2 | Bo"), or as an empty one. The walk ends before it.
TEST_F(AxSnapshot, ARowTheTimeRunsOutInsideIsLeftOutWithWhatFollows) {
  AxElement window = fake_.add_window(app_, "Patients");
  AxElement list = fake_.add(window, "AXList", {{"AXTitle", std::string("Patients")}});
  for (const auto& [mrn, name] : {std::pair("MRN 1", "Ada"), {"MRN 2", "Bo"}, {"MRN 3", "Cy"}}) {
    AxElement row = fake_.add(list, "AXRow");
    AxElement first = fake_.add(row, "AXStaticText", {{"AXValue", std::string(mrn)}});
    fake_.add(row, "AXStaticText", {{"AXValue", std::string(name)}});
    if (std::string_view(mrn) == "MRN 2") fake_.node(first).read_delay = 1500ms;
  }
  auto shot = snapshot();
  EXPECT_EQ(text_of(shot),
            "App: Notes — window Patients\n(The read ran out of time after 10 elements; the "
            "elements it did not reach are not listed.)\nlist \"Patients\"\n  [e1] row \"MRN 1 | "
            "Ada\"");
}

TEST_F(AxSnapshot, ASlowAppEndsTheWalkAfterTwoAndAHalfSeconds) {
  AxElement window = fake_.add_window(app_, "Slow");
  for (int i = 0; i < 5; ++i) {
    AxElement button = fake_.add(window, "AXButton", {{"AXTitle", std::string("B")}});
    fake_.node(button).read_delay = 1s;
  }
  auto shot = snapshot();
  EXPECT_EQ(shot.nodes.size(), 3u);
  EXPECT_EQ(shot.note,
            "(The read ran out of time after 3 elements; the elements it did not reach are not "
            "listed.)");
}

// A value the app did not give this time (its read failed, or the walk's time ran out before the
// second look at the element was answered) is unknown: the line shows no value and no tick, and
// the change report after an action does not list the element as changed.
class AxUnreadValues : public AxSnapshot {
 protected:
  AxUnreadValues() {
    AxElement window = fake_.add_window(app_, "Vitals");
    int value = 10;
    for (const char* title : {"Heart rate", "Oxygen", "Temperature", "Weight"}) {
      sliders_.push_back(fake_.add(window, "AXSlider",
                                   {{"AXTitle", std::string(title)}, {"AXValue", double(value)}}));
      value += 10;
    }
    fake_.add(window, "AXCheckBox", {{"AXTitle", std::string("Consent")}, {"AXValue", 1.0}});
    before_ = snapshot();
    EXPECT_EQ(text_of(before_),
              "App: Notes — window Vitals\n"
              "[e1] slider \"Heart rate\" = \"10\"\n"
              "[e2] slider \"Oxygen\" = \"20\"\n"
              "[e3] slider \"Temperature\" = \"30\"\n"
              "[e4] slider \"Weight\" = \"40\"\n"
              "[e5] checkbox \"Consent\" checked");
  }

  std::vector<AxElement> sliders_;
  ui_snapshot::Snapshot before_;
};

TEST_F(AxUnreadValues, AValueTheAppDidNotGiveIsUnknown) {
  fake_.set(sliders_[0], "AXValue", platform::AxUnread{});
  auto after = snapshot();
  EXPECT_EQ(text_of(after),
            "App: Notes — window Vitals\n"
            "[e1] slider \"Heart rate\"\n"
            "[e2] slider \"Oxygen\" = \"20\"\n"
            "[e3] slider \"Temperature\" = \"30\"\n"
            "[e4] slider \"Weight\" = \"40\"\n"
            "[e5] checkbox \"Consent\" checked");
  EXPECT_EQ(after.render_after_change(&before_, ui_snapshot::kPageBudget),
            "App: Notes — window Vitals\nNo change in the element tree.");
}

TEST_F(AxUnreadValues, StatesTheAppDidNotGiveAreUnknown) {
  fake_.set(sliders_[3], "AXEnabled", platform::AxUnread{});
  fake_.set(sliders_[3], "AXValue", 45.0);
  auto after = snapshot();
  // Its value was read: it shows, and it is a change; its states are not compared.
  EXPECT_EQ(text_of(after),
            "App: Notes — window Vitals\n"
            "[e1] slider \"Heart rate\" = \"10\"\n"
            "[e2] slider \"Oxygen\" = \"20\"\n"
            "[e3] slider \"Temperature\" = \"30\"\n"
            "[e4] slider \"Weight\" = \"45\"\n"
            "[e5] checkbox \"Consent\" checked");
  EXPECT_EQ(after.render_after_change(&before_, ui_snapshot::kPageBudget),
            "App: Notes — window Vitals\nChanges since the last snapshot:\n"
            "~ [e4] slider \"Weight\" = \"45\"");
}

TEST_F(AxUnreadValues, ValuesNotReadBeforeTheWalksTimeRanOutAreUnknown) {
  bool slow = true;
  fake_.on_read = [&](const AxElement& element, std::string_view name) {
    if (slow && element == sliders_[0] && name == "AXValue") {
      slow = false;
      clock_.advance(3s);
    }
  };
  auto after = snapshot();
  EXPECT_EQ(text_of(after),
            "App: Notes — window Vitals\n"
            "[e1] slider \"Heart rate\" = \"10\"\n"
            "[e2] slider \"Oxygen\"\n"
            "[e3] slider \"Temperature\"\n"
            "[e4] slider \"Weight\"\n"
            "[e5] checkbox \"Consent\"");
  EXPECT_EQ(after.render_after_change(&before_, ui_snapshot::kPageBudget),
            "App: Notes — window Vitals\nNo change in the element tree.");
  // Read in full again, a value that did change is reported.
  fake_.set(sliders_[1], "AXValue", 25.0);
  EXPECT_EQ(snapshot().render_after_change(&before_, ui_snapshot::kPageBudget),
            "App: Notes — window Vitals\nChanges since the last snapshot:\n"
            "~ [e2] slider \"Oxygen\" = \"25\"");
}

TEST_F(AxSnapshot, AWindowWithoutAUsableTreeAsksForTheScreenInTheRunsWording) {
  struct Case {
    bool computer_mode;
    const char* ending;
  };
  for (const Case& c :
       {Case{true, "Use the computer tool with screenshots and coordinates for this app."},
        Case{false, "It needs the screen: call request_screen with a short reason."}}) {
    SCOPED_TRACE(c.computer_mode);
    test::FakeClock clock;
    FakeDesktop fake(clock);
    AxElement app = fake.add_app(9, "Remote");
    AxElement window = fake.add_window(app, "Session");
    AxElement group = fake.add(window, "AXGroup", {{"AXTitle", std::string("Desktop")}});
    fake.add(group, "AXUnknown");
    ax::AxState state;
    ax::Desktop desktop = fake.desktop();
    auto shot = ax::snapshot_app(desktop, state, {"Remote", {}, {}, 9, true}, c.computer_mode);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(text_of(*shot),
              std::string("App: Remote — window Session\n"
                          "This window exposes no usable accessibility tree (remote desktop, "
                          "Citrix, canvas or custom-drawn UI). ") +
                  c.ending + "\ngroup \"Desktop\"");
    EXPECT_TRUE(shot->needs_screen);
  }
}

TEST_F(AxSnapshot, AnAppWithoutWindowIsRevealedThenReportedWithTheNoWindowNote) {
  auto shot = snapshot();
  EXPECT_EQ(text_of(shot),
            "App: Notes\n"
            "This app has no open window to read. Open one with a menu action, e.g. ui_act menu "
            "\"File > New Window\".\n"
            "(no elements)");
  EXPECT_TRUE(shot.needs_screen);
  EXPECT_EQ(shot.key, "ax:42:0");
  // Not hidden, nothing minimised: the app is asked to open again, which fails here.
  EXPECT_EQ(fake_.events(),
            (std::vector<std::string>{"set /app AXManualAccessibility=true", "launch Notes"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{300ms}));
}

// A process that is not on the accessibility bus has nothing to read and is never opened again
// (that would start another copy of it): a window it shows, even a minimised one (brought back
// with the screen, left as it is in Background mode), has no usable tree; without a window it
// has none to read.
TEST_F(AxSnapshot, AnAppOffTheAccessibilityBusIsNeverOpenedAgain) {
  const std::string no_tree =
      "App: Viewer\n"
      "This window exposes no usable accessibility tree (remote desktop, Citrix, canvas or "
      "custom-drawn UI). It needs the screen: call request_screen with a short reason.\n"
      "(no elements)";
  const std::string no_tree_computer =
      "App: Viewer\n"
      "This window exposes no usable accessibility tree (remote desktop, Citrix, canvas or "
      "custom-drawn UI). Use the computer tool with screenshots and coordinates for this app.\n"
      "(no elements)";
  const std::string no_window =
      "App: Viewer\n"
      "This app has no open window to read. Open one with a menu action, e.g. ui_act menu "
      "\"File > New Window\".\n"
      "(no elements)";
  struct Case {
    const char* what;
    std::vector<platform::WindowInfo> windows;
    bool hidden;
    std::string text;
    std::vector<std::string> events;
    bool computer_mode = false;
  } cases[] = {
      {"a window", {{7, 1000, true}, {8, 77, true}}, false, no_tree, {}},
      {"a minimised window", {}, true, no_tree, {}},
      {"a minimised window, with the screen", {}, true, no_tree_computer, {"unhide 77"}, true},
      {"only a panel", {{8, 77, false}}, false, no_window, {}},
      {"no window", {{7, 1000, true}}, false, no_window, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeClock clock;
    FakeDesktop fake{clock};
    fake.apps.push_back(
        platform::RunningApp{"Viewer", "viewer", "/usr/share/applications/v", 77, true});
    fake.installed["/usr/share/applications/v"] = {fake.apps.back(), 0};
    fake.installed["Viewer"] = {fake.apps.back(), 0};
    fake.window_list = c.windows;
    if (c.hidden) fake.hidden.insert(77);
    fake.on_unhide = [&](std::int32_t) { fake.window_list.push_back({9, 77, true}); };
    ax::AxState state;
    ax::Desktop desktop = fake.desktop();
    const ax::AppTarget viewer{"Viewer", "viewer", "/usr/share/applications/v", 77, true};
    for (int call = 0; call < 2; ++call) {
      auto shot = ax::snapshot_app(desktop, state, viewer, c.computer_mode);
      ASSERT_TRUE(shot.has_value());
      EXPECT_EQ(text_of(*shot), c.text);
      EXPECT_TRUE(shot->needs_screen);
    }
    std::vector<std::string> events = {"set  AXManualAccessibility=true"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(fake.events(), events);
    EXPECT_EQ(clock.sleeps(), std::vector<core::Clock::Duration>{});
  }
}

// Fields without a name or a linked label take the text beside them: on their row to the left,
// else just above, with no other field between; a text names one field at most, and one far
// away or below names none.
TEST_F(AxSnapshot, NamelessFieldsAreNamedByTheTextBesideThem) {
  AxElement window = fake_.add_window(app_, "Form");
  frame(window, 0, 0, 800, 600);
  struct Piece {
    const char* role;
    const char* text;
    double x, y, w, h;
  };
  // Listed field first, as a grid lists its cells.
  for (const Piece& p :
       {Piece{"AXTextField", "", 120, 10, 200, 24}, Piece{"AXStaticText", "Ward", 10, 14, 60, 16},
        Piece{"AXDateField", "", 120, 50, 200, 150}, Piece{"AXStaticText", "Born", 10, 110, 60, 16},
        Piece{"AXStaticText", "Allergies", 400, 220, 80, 16},
        Piece{"AXTextArea", "", 400, 240, 200, 60}, Piece{"AXTextField", "", 120, 400, 200, 24},
        Piece{"AXStaticText", "Footer", 10, 500, 60, 16},
        // Two texts and two steppers on one row: the nearer text names the first, and the other
        // is not taken across the first stepper.
        Piece{"AXStaticText", "Dose", 10, 440, 40, 16},
        Piece{"AXStaticText", "Unit", 60, 440, 40, 16},
        Piece{"AXIncrementor", "", 120, 436, 100, 24},
        Piece{"AXIncrementor", "", 240, 436, 100, 24}}) {
    AxElement element = fake_.add(window, p.role);
    if (std::string_view(p.role) == "AXStaticText")
      fake_.set(element, "AXValue", std::string(p.text));
    frame(element, p.x, p.y, p.w, p.h);
  }
  EXPECT_EQ(text_of(snapshot()),
            "App: Notes — window Form\n"
            "[e1] textbox \"Ward\"\n"
            "text \"Ward\"\n"
            "[e2] datefield \"Born\"\n"
            "text \"Born\"\n"
            "text \"Allergies\"\n"
            "[e3] textarea \"Allergies\"\n"
            "[e4] textbox\n"
            "text \"Footer\"\n"
            "text \"Dose\"\n"
            "text \"Unit\"\n"
            "[e5] stepper \"Unit\"\n"
            "[e6] stepper");
}

// An app whose last window closed with it (a dialog answered) is no longer running: that is
// what the read says, with no menu to open a window with.
TEST_F(AxSnapshot, AnAppThatEndedSaysSoAndNamesNoMenu) {
  fake_.apps.clear();
  auto shot = snapshot();
  EXPECT_EQ(text_of(shot),
            "App: Notes\nThis app is no longer running; its windows have closed.\n(no elements)");
}

// An app on the accessibility bus that lists no window there while the window server shows one
// is silent on the bus: it is not opened again, which would start a second copy.
TEST_F(AxSnapshot, AnAppSilentOnTheBusIsNotOpenedAgain) {
  fake_.window_list = {{5, 42, true}};
  for (int call = 0; call < 2; ++call) {
    auto shot = snapshot();
    EXPECT_EQ(text_of(shot),
              "App: Notes\nThis window exposes no usable accessibility tree (remote desktop, "
              "Citrix, canvas or custom-drawn UI). It needs the screen: call request_screen with "
              "a short reason.\n(no elements)");
    EXPECT_TRUE(shot.needs_screen);
  }
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"set /app AXManualAccessibility=true"}));
}

// A toolkit that joins the accessibility bus a while after showing its window (GTK 4, on a busy
// machine): a read of an app started moments ago waits for it, until the app is 10 s old; an app
// that has run longer is not waited for.
TEST_F(AxSnapshot, AYoungAppThatShowsAWindowIsWaitedForUntilItJoinsTheBus) {
  struct Case {
    std::chrono::seconds age;
    std::chrono::milliseconds joins_after;
    std::string text;
    std::chrono::milliseconds waited;
  };
  const std::string silent =
      "App: Notes\nThis window exposes no usable accessibility tree (remote desktop, Citrix, "
      "canvas or custom-drawn UI). It needs the screen: call request_screen with a short "
      "reason.\n(no elements)";
  const std::vector<Case> cases = {
      {2s, 3000ms, "App: Notes — window Chart\n[e1] button \"OK\"", 3000ms},
      {2s, 9000ms, silent, 8000ms},
      {60s, 3000ms, silent, 0ms},
  };
  fake_.add(fake_.add_window(app_, "Chart"), "AXButton", {{"AXTitle", std::string("OK")}});
  fake_.window_list = {{5, 42, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.age.count()) + " s old");
    state_ = {};
    const auto read_at = clock_.now();
    fake_.started_at[42] = read_at - c.age;
    fake_.joins_bus_at[42] = read_at + c.joins_after;
    EXPECT_EQ(text_of(snapshot()), c.text);
    EXPECT_EQ(clock_.now() - read_at, c.waited);
  }
}

TEST_F(AxSnapshot, AHiddenAppIsUnhiddenAndItsWindowRead) {
  fake_.hidden.insert(42);
  fake_.on_unhide = [this](std::int32_t) {
    AxElement window = fake_.add_window(app_, "Back");
    fake_.add(window, "AXButton", {{"AXTitle", std::string("OK")}});
  };
  EXPECT_EQ(text_of(snapshot(true)), "App: Notes — window Back\n[e1] button \"OK\"");
  EXPECT_EQ(fake_.events(),
            (std::vector<std::string>{"set /app AXManualAccessibility=true", "unhide 42"}));
  EXPECT_NE(std::find(log_.begin(), log_.end(), "[ax] revealed a window for Notes"), log_.end());
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{300ms}));
}

// Restoring a minimised window brings it to the front (the window manager raises what it
// restores): in Background mode the windows stay minimised, and the log and the note say why.
TEST_F(AxSnapshot, InBackgroundModeAHiddenAppStaysHiddenAndTheNoteSaysWhy) {
  fake_.hidden.insert(42);
  fake_.on_unhide = [this](std::int32_t) { fake_.add_window(app_, "Back"); };
  auto shot = snapshot(false);
  EXPECT_EQ(text_of(shot),
            "App: Notes\n"
            "This app's windows are minimised. In Background mode they stay so, since restoring "
            "one would bring the app to the front. It needs the screen: call request_screen with "
            "a short reason.\n"
            "(no elements)");
  EXPECT_TRUE(shot.needs_screen);
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"set /app AXManualAccessibility=true"}));
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "[ax] Notes (pid 42): its windows are minimised and stay so: the window "
                      "manager brings a window it restores to the front (Background mode)"),
            log_.end());
}

// A window opened again by the desktop may take the front: in Background mode it is given back
// to the window the user had; with the screen it stays in front.
TEST_F(AxSnapshot, InBackgroundModeAWindowOpenedAgainGivesTheFrontBack) {
  for (bool computer_mode : {false, true}) {
    SCOPED_TRACE(computer_mode ? "computer mode" : "Background mode");
    test::FakeClock clock;
    FakeDesktop fake{clock};
    AxElement notes = fake.add_app(42, "Notes");
    fake.add_app(7, "Mail");
    fake.front = 7;
    fake.front_windows[7] = 70;
    fake.installed["Notes"] = {platform::RunningApp{"Notes", {}, {}, 42, true}, 0};
    fake.on_launch = [&](std::string_view) {
      fake.add(fake.add_window(notes, "Again"), "AXButton", {{"AXTitle", std::string("OK")}});
      fake.front = 42;
    };
    ax::AxState state;
    ax::Desktop desktop = fake.desktop();
    auto shot = ax::snapshot_app(desktop, state, target_, computer_mode);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(text_of(*shot), "App: Notes — window Again\n[e1] button \"OK\"");
    std::vector<std::string> events = {"set /app AXManualAccessibility=true", "launch Notes"};
    if (!computer_mode) events.push_back("activate 7 70");
    EXPECT_EQ(fake.events(), events);
    EXPECT_EQ(fake.front, computer_mode ? 42 : 7);
  }
}

// A read waiting for a young app to join the bus asks nothing more once the run is stopped.
TEST_F(AxSnapshot, AStoppedRunEndsTheWaitForAYoungAppAtOnce) {
  fake_.add_window(app_, "Chart");
  fake_.window_list = {{5, 42, true}};
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    state_ = {};
    const auto read_at = clock_.now();
    fake_.started_at[42] = read_at - 1s;
    fake_.joins_bus_at[42] = read_at + 5s;
    std::atomic<bool> running{!stopped};
    ax::Desktop desktop = fake_.desktop();
    desktop.running = &running;
    auto shot = ax::snapshot_app(desktop, state_, target_, false);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(clock_.now() - read_at, stopped ? 0ms : 5000ms);
  }
}

TEST_F(AxSnapshot, AChromeFamilyTreeIsReReadUntilItStopsGrowingOnlyOnItsFirstSnapshot) {
  AxElement window = fake_.add_window(app_, "Page");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Reload")}});
  target_.bundle_id = "chromium";
  // The page's tree fills in over the first two re-reads.
  int walks = 0;
  fake_.on_read = [&](const AxElement& element, std::string_view name) {
    if (element == window && name == "AXChildren" && ++walks >= 2 && walks <= 3)
      fake_.add(window, "AXLink", {{"AXTitle", std::string("Link ") + std::to_string(walks)}});
  };
  auto shot = snapshot();
  EXPECT_EQ(walks, 4);
  EXPECT_EQ(text_of(shot),
            "App: Notes — window Page\n[e1] button \"Reload\"\n[e2] link \"Link 2\"\n[e3] link "
            "\"Link 3\"");
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"set /app AXManualAccessibility=true",
                                                      "set /app AXEnhancedUserInterface=true"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{250ms, 250ms, 250ms}));

  snapshot();
  EXPECT_EQ(walks, 5);
  EXPECT_EQ(fake_.events().size(), 2u);
}

TEST_F(AxSnapshot, AChromeFamilyTreeThatNeverGrowsIsReadSevenTimes) {
  AxElement window = fake_.add_window(app_, "Page");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Reload")}});
  target_.bundle_id = "google-chrome";
  snapshot();
  EXPECT_EQ(clock_.sleeps(), std::vector<core::Clock::Duration>(6, 250ms));
  EXPECT_EQ(fake_.batched_reads(), 7u);
}

TEST_F(AxSnapshot, WithoutPermissionNothingIsRead) {
  fake_.accessibility_trusted = false;
  ax::Desktop desktop = fake_.desktop();
  auto result = ax::snapshot_app(desktop, state_, target_, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Marrowlight needs Accessibility permission (turn on the accessibility bus).");
  EXPECT_TRUE(fake_.events().empty());
}

// The read after an input is the app's once it has handled it. GTK runs a button's click 250 ms
// after the request (a calculator's display showed each click's digit one click late), and a
// read may race the app's redraw (a box read unchecked for one read while it stayed checked): the
// target is read until two reads agree, the later begun at least the quiet time after the input,
// and while nothing differs from what the model saw, until the limit.
TEST_F(AxSnapshot, TheReadAfterAnInputIsTheAppsOnceItHasHandledIt) {
  AxElement window = fake_.add_window(app_, "Calculator");
  AxElement display = fake_.add(
      window, "AXTextField", {{"AXTitle", std::string("Display")}, {"AXValue", std::string("0")}});
  AxElement box =
      fake_.add(window, "AXCheckBox", {{"AXTitle", std::string("Keep history")}, {"AXValue", 1.0}});
  const ui_snapshot::Snapshot before = snapshot();
  const std::string unchanged =
      "App: Notes — window Calculator\n"
      "[e1] textbox \"Display\" = \"0\"\n"
      "[e2] checkbox \"Keep history\" checked";
  ASSERT_EQ(text_of(before), unchanged);
  const std::string seven =
      "App: Notes — window Calculator\n"
      "[e1] textbox \"Display\" = \"7\"\n"
      "[e2] checkbox \"Keep history\" checked";
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> shows_at;  // when the display shows 7
    int racing_read;  // the read of the box, from 1, that finds it unchecked; 0 none
    std::string text;
    std::chrono::milliseconds at_least, at_most;  // the time the reads take
  } cases[] = {
      {"an effect 250 ms late", 250ms, 0, seven, 300ms, 400ms},
      {"an effect at once", 0ms, 0, seven, ax::kInputQuiet, 200ms},
      {"an effect at once, one read racing the redraw", 0ms, 1, seven, ax::kInputQuiet, 250ms},
      {"a read racing the redraw after a late effect", 250ms, 6, seven, 300ms, 450ms},
      {"no effect", std::nullopt, 0, unchanged, ax::kInputLimit, ax::kInputLimit + 100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.set(display, "AXValue", std::string("0"));
    const auto input = clock_.now();
    int box_reads = 0;
    fake_.on_read = [&](const AxElement& element, std::string_view name) {
      if (element == display && name == "AXValue" && c.shows_at &&
          clock_.now() - input >= *c.shows_at)
        fake_.set(display, "AXValue", std::string("7"));
      if (element == box && name == "AXValue")
        fake_.set(box, "AXValue", ++box_reads == c.racing_read ? 0.0 : 1.0);
    };
    ax::Desktop desktop = fake_.desktop();
    auto after = ax::snapshot_after_input(desktop, state_, target_, false, &before);
    fake_.on_read = nullptr;
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(text_of(*after), c.text);
    EXPECT_GE(clock_.now() - input, c.at_least);
    EXPECT_LE(clock_.now() - input, c.at_most);
  }
}

// An input that closed the app's window: the read that finds no window has tried to bring one up
// (asking the desktop to open the app again) and is not repeated.
TEST_F(AxSnapshot, AReadAfterAnInputThatFindsNoWindowIsNotRepeated) {
  AxElement window = fake_.add_window(app_, "Draft");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Close")}});
  const ui_snapshot::Snapshot before = snapshot();
  fake_.set(app_, "AXFocusedWindow", platform::AxValue{});
  fake_.set(app_, "AXWindows", std::vector<AxElement>{});
  ax::Desktop desktop = fake_.desktop();
  auto after = ax::snapshot_after_input(desktop, state_, target_, false, &before);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(text_of(*after),
            "App: Notes\n"
            "This app has no open window to read. Open one with a menu action, e.g. ui_act menu "
            "\"File > New Window\".\n"
            "(no elements)");
  EXPECT_EQ(fake_.events(),
            (std::vector<std::string>{"set /app AXManualAccessibility=true", "launch Notes"}));
}

}  // namespace

// A dialog the input opened comes up a moment after it and takes the front: the read after the
// input waits for it, reads it and names it; the read after that names nothing, since the model
// has seen it. A window that opens behind the front one is named too.
TEST_F(AxSnapshot, AWindowTheInputOpenedIsNamedInTheReadAfterIt) {
  AxElement window = fake_.add_window(app_, "Draft");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Close")}});
  AxElement dialog = fake_.add_window(app_, "Save");
  fake_.add(dialog, "AXButton", {{"AXTitle", std::string("Cancel")}});
  fake_.set(app_, "AXWindows", std::vector<AxElement>{window});
  const ui_snapshot::Snapshot before = snapshot();
  const auto input = clock_.now();
  bool opened = false;
  fake_.on_read = [&](const AxElement&, std::string_view) {
    if (opened || clock_.now() - input < 300ms) return;
    opened = true;
    fake_.set(app_, "AXWindows", std::vector<AxElement>{window, dialog});
    fake_.set(app_, "AXFocusedWindow", dialog);
  };
  ax::Desktop desktop = fake_.desktop();
  auto after = ax::snapshot_after_input(desktop, state_, target_, false, &before);
  fake_.on_read = nullptr;
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_TRUE(opened);
  EXPECT_LT(clock_.now() - input, ax::kInputLimit);
  EXPECT_EQ(text_of(*after),
            "App: Notes — window Save\n"
            "A new window of this app opened: \"Save\".\n"
            "[e1] button \"Cancel\"");
  auto again = ax::snapshot_after_input(desktop, state_, target_, false, &*after);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(text_of(*again), "App: Notes — window Save\n[e1] button \"Cancel\"");

  AxElement untitled = fake_.add(app_, "AXWindow");
  fake_.set(app_, "AXWindows", std::vector<AxElement>{window, dialog, untitled});
  auto behind = ax::snapshot_after_input(desktop, state_, target_, false, &*again);
  ASSERT_TRUE(behind.has_value());
  EXPECT_EQ(text_of(*behind),
            "App: Notes — window Save\n"
            "A new window of this app opened: (untitled).\n"
            "[e1] button \"Cancel\"");
}

// A pop-up that comes up empty and gets its text a moment later (Firefox's message for a form
// sent with empty required fields): the read after the input is the one with the text.
TEST_F(AxSnapshot, APopUpThatComesUpEmptyIsReadWithItsText) {
  AxElement window = fake_.add_window(app_, "Form");
  fake_.add(window, "AXButton", {{"AXTitle", std::string("Submit")}});
  // Not there yet: a group of nothing, and a text without words.
  AxElement alert = fake_.add(window, "AXGroup");
  AxElement message = fake_.add(alert, "AXStaticText", {{"AXValue", std::string()}});
  const ui_snapshot::Snapshot before = snapshot();
  const auto input = clock_.now();
  int stage = 0;
  fake_.on_read = [&](const AxElement&, std::string_view) {
    if (stage == 0 && clock_.now() - input >= 100ms) {
      stage = 1;
      fake_.set(alert, "AXRole", std::string("AXDialog"));
    } else if (stage == 1 && clock_.now() - input >= 400ms) {
      stage = 2;
      fake_.set(message, "AXValue", std::string("Please fill out this field."));
    }
  };
  ax::Desktop desktop = fake_.desktop();
  auto after = ax::snapshot_after_input(desktop, state_, target_, false, &before);
  fake_.on_read = nullptr;
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(text_of(before), "App: Notes — window Form\n[e1] button \"Submit\"");
  EXPECT_EQ(text_of(*after),
            "App: Notes — window Form\n"
            "[e1] button \"Submit\"\n"
            "dialog\n"
            "  text \"Please fill out this field.\"");
  EXPECT_LT(clock_.now() - input, ax::kInputLimit);
}
