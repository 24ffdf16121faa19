// The accessibility driver on a real desktop (run inside scripts/with-desktop): our GTK fixture
// read through AT-SPI, found by its .desktop name, id and pid and launched when absent, revealed
// when minimised, captured without the window over it; a Chromium page prepared on its first
// snapshot; and a Wayland session answered with the permission text.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "ax/driver.h"
#include "ax/element.h"
#include "ax/snapshot.h"
#include "core/clock.h"
#include "core/codec.h"
#include "core/log.h"
#include "linux_x11/desktop_services.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/own_window.h"
#include "support/pyatspi.h"
#include "support/run_command.h"
#include "support/wait_until.h"
#include "ui_snapshot/snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFixtureName = "Marrowlight Fixture";

// Starts a program in its own process group; a quiet one writes nowhere.
pid_t spawn(std::vector<std::string> args, bool quiet = false) {
  return test::start_child(
      {.argv = std::move(args), .output = quiet ? "/dev/null" : "", .own_group = true});
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// The processes of this desktop (their DISPLAY is this test's) whose process name is `comm`:
// other tests beside this one run the same programs on desktops of their own.
int copies_here(const std::string& comm) {
  const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
  int copies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream name(entry.path() / "comm");
    std::string got;
    if (!std::getline(name, got) || got != comm) continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');)
      if (variable == display) ++copies;
  }
  return copies;
}

// A window's name as the window manager shows it (_NET_WM_NAME), quoted; empty when unreadable.
std::string window_name(std::uint64_t id) {
  std::string out =
      test::run_command("xprop -id " + std::to_string(id) + " _NET_WM_NAME 2>/dev/null").output;
  auto equals = out.find(" = ");
  if (equals == std::string::npos) return {};
  std::string name = out.substr(equals + 3);
  while (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// Counts the walks of a snapshot (each reads its window's children once outside the bulk reads,
// alone or with the window's other facts) and runs a hook before every bulk read of the tree.
class CountingAccessibility final : public platform::Accessibility {
 public:
  explicit CountingAccessibility(platform::Accessibility& inner) : inner_(inner) {}
  bool trusted() override { return inner_.trusted(); }
  std::optional<platform::AxElement> application(std::int32_t pid) override {
    return inner_.application(pid);
  }
  platform::AxValue attribute(const platform::AxElement& e, std::string_view name) override {
    if (name == "AXChildren") ++walks;
    return inner_.attribute(e, name);
  }
  std::vector<platform::AxValue> attributes(const platform::AxElement& e,
                                            std::span<const std::string> names) override {
    if (std::find(names.begin(), names.end(), "AXChildren") != names.end()) ++walks;
    return inner_.attributes(e, names);
  }
  std::vector<std::optional<std::vector<platform::AxValue>>> attributes_of(
      std::span<const platform::AxRead> reads, std::chrono::milliseconds within) override {
    bulk_size = reads.size();
    if (before_bulk_read) before_bulk_read();
    return inner_.attributes_of(reads, within);
  }
  std::int32_t set_bool(const platform::AxElement& e, std::string_view n, bool v) override {
    return inner_.set_bool(e, n, v);
  }
  std::vector<std::string> action_names(const platform::AxElement& e) override {
    return inner_.action_names(e);
  }
  int walks = 0;
  std::size_t bulk_size = 0;  // the elements of the bulk read about to be made
  std::function<void()> before_bulk_read;

 private:
  platform::Accessibility& inner_;
};

class AxDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ax-desktop-XXXXXX";
    data_dir_ = ::mkdtemp(pattern);
    fs::create_directories(data_dir_ / "applications");
    fs::copy_file(fs::path(test::kFixtureDataDir) / "applications/marrowlight-fixture.desktop",
                  data_dir_ / "applications/marrowlight-fixture.desktop");
    ::setenv("XDG_DATA_DIRS", (data_dir_.string() + ":/usr/share").c_str(), 1);
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
    fs::remove_all(data_dir_);
  }

  void SetUp() override {
    core::set_log_sink([this](core::LogStream, const std::string& line) { log_.push_back(line); });
    fixture_ = start_fixture({});
  }
  void TearDown() override {
    core::set_log_sink({});
    for (pid_t pid : started_)
      stop(pid);
  }

  pid_t start_fixture(std::vector<std::string> args) {
    args.insert(args.begin(), test::kAxFixture.c_str());
    return start_app(std::move(args));
  }

  // Starts a program and waits until its window is on the accessibility bus.
  pid_t start_app(std::vector<std::string> args, bool quiet = false) {
    pid_t pid = spawn(args, quiet);
    started_.push_back(pid);
    bool ready = test::wait_until(
        [&] {
          auto app = services_->accessibility->application(pid);
          return app && ax::focused_window(*services_->accessibility, *app).has_value();
        },
        30s, 50ms);
    EXPECT_TRUE(ready) << args.front() << " did not show a window";
    return pid;
  }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }

  ax::AppTarget target(pid_t pid) {
    ax::Desktop d = desktop();
    auto found = ax::find_app(d, std::to_string(pid));
    EXPECT_TRUE(found.has_value());
    return found.value_or(ax::AppTarget{});
  }

  std::string observe(ax::AxState& state, const ax::AppTarget& app, bool computer_mode = false) {
    ax::Desktop d = desktop();
    auto shot = ax::snapshot_app(d, state, app, computer_mode);
    EXPECT_TRUE(shot.has_value()) << shot.error().message();
    return shot ? shot->render_page(1, 1 << 20) : std::string();
  }

  bool logged(std::string_view start) {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
  }

  static inline fs::path data_dir_;
  static inline linux_x11::DesktopServices* services_ = nullptr;
  pid_t fixture_ = 0;
  std::vector<pid_t> started_;
  std::vector<std::string> log_;
};

// The reference of the first line matching `pattern` (a line without its "[eN] " part).
std::string ref_of(const std::string& text, const std::string& pattern) {
  std::smatch match;
  std::regex line("\\[(e\\d+)\\] " + pattern + "(?: = \"[^\"]*\")?(?: [a-z]+)*\\n");
  if (std::regex_search(text, match, line)) return match[1];
  return {};
}

// The lines of a rendered snapshot without their indentation and "[eN] " parts.
std::vector<std::string> plain_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  static const std::regex ref("^ *(\\[e\\d+\\] )?");
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, ref, ""));
  return lines;
}

// Whether `wanted` appears in `lines` as consecutive lines.
bool has_run(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

// What python3-pyatspi, a reader nobody here wrote, prints for the app of `pid`: `body` runs
// with `app` (its application object) and `states(o)` (its state names) at hand.
std::string pyatspi(pid_t pid, const std::string& body) {
  const std::string script =
      "import pyatspi, sys, time\n"
      "def states(o):\n"
      "    return [pyatspi.stateToString(s) for s in o.getState().getStates()]\n"
      // A box's states in the snapshot's words.
      "def box_words(o):\n"
      "    s = states(o)\n"
      "    w = ['mixed'] if 'indeterminate' in s else []\n"
      "    w += ['checked'] if 'checked' in s else ([] if w else ['unchecked'])\n"
      "    w += [] if ('enabled' in s or 'sensitive' in s) else ['disabled']\n"
      "    return ' '.join(w)\n"
      "app = next(a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == " +
      std::to_string(pid) + ")\n" + body;
  return test::pyatspi(script, {}, test::PyatspiErrors::in_answer).output;
}

// The words after the name of each snapshot line (`checkbox "A" mixed disabled`), a line each.
std::string state_words(const std::vector<std::string>& lines) {
  std::string words;
  for (const auto& line : lines)
    words += line.substr(line.find("\" ") + 2) + "\n";
  return words;
}

TEST_F(AxDesktop, TheFormReadsWithItsControlsRolesNamesAndStates) {
  ax::AxState state;
  std::string text = observe(state, target(fixture_));
  EXPECT_TRUE(text.starts_with("App: Marrowlight Fixture — window Intake form\n")) << text;
  EXPECT_NE(ref_of(text, "textbox \"Patient name\""), "") << text;
  EXPECT_NE(ref_of(text, "password \"Password\""), "") << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(ref_of(text, "checkbox \"Consent given\" checked"), "") << text;
  EXPECT_NE(ref_of(text, "button \"Save\""), "") << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\\[e\\d+\\] popup"))) << text;
  EXPECT_NE(ref_of(text, "row \"Row 1\""), "") << text;
  // The menu bar is left out; rows scrolled out of the list are listed after the marker.
  EXPECT_EQ(text.find("Export as PDF"), std::string::npos);
  auto marker = text.find("-- off-screen --");
  ASSERT_NE(marker, std::string::npos) << text;
  EXPECT_GT(text.find("row \"Row 200\""), marker);
  EXPECT_TRUE(logged("[ax] snapshot Marrowlight Fixture (pid " + std::to_string(fixture_) + "): "));
}

// gtk3-widget-factory (GTK's own demo) on its first page: a tree view of four columns and four
// rows, whose cells AT-SPI lists as the table's children, the first column a check box in each
// row; check and radio buttons of which some are half ticked (mixed) and some insensitive;
// toggle buttons; and notebooks whose first tab is the selected one.
TEST_F(AxDesktop, TheWidgetFactoryReadsItsTableAsRowsAndItsTogglesTabsAndHalfTicksAsTheyAre) {
  pid_t factory = start_app({"gtk3-widget-factory"}, true);
  ax::AxState state;
  std::string text = observe(state, target(factory));
  auto lines = plain_lines(text);
  // The header row, then one row per patient: each cell's text, the icon column (no text) left
  // out, the "Cool" column's check box under its row.
  EXPECT_TRUE(has_run(
      lines, {"row \"Cool | Icon | Name | Nick\"", "row \"Andrea | Cimi\"", "checkbox checked",
              "row \"Otto | chaotic\"", "checkbox unchecked", "row \"Orville | Redenbacher\"",
              "checkbox checked", "row \"Benjamin | Company\"", "checkbox checked"}))
      << text;
  EXPECT_NE(ref_of(text, "row \"Andrea \\| Cimi\""), "") << text;
  // The same ticks, as AT-SPI gives them to another reader.
  EXPECT_EQ(pyatspi(factory,
                    "t = pyatspi.findDescendant(app, lambda o: o.getRole() in "
                    "(pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)).queryTable()\n"
                    "for r in range(t.nRows):\n"
                    "    c = t.getAccessibleAt(r, 0)\n"
                    "    print('checked' if 'checked' in states(c) else 'unchecked')\n"),
            "checked\nunchecked\nchecked\nchecked\n");
  // The first and fourth of each set are half ticked: mixed, not checked. Only the first three
  // are insensitive: the fourth is sensitive but not "enabled", which GTK 3 drops from a
  // half-ticked box.
  const std::vector<std::string> radios = {
      "radio \"radiobutton\" mixed disabled",   "radio \"radiobutton\" unchecked disabled",
      "radio \"radiobutton\" checked disabled", "radio \"radiobutton\" mixed",
      "radio \"radiobutton\" unchecked",        "radio \"radiobutton\" checked"};
  const std::vector<std::string> boxes = {
      "checkbox \"checkbutton\" mixed disabled",   "checkbox \"checkbutton\" unchecked disabled",
      "checkbox \"checkbutton\" checked disabled", "checkbox \"checkbutton\" mixed",
      "checkbox \"checkbutton\" unchecked",        "checkbox \"checkbutton\" checked"};
  EXPECT_TRUE(has_run(lines, radios)) << text;
  EXPECT_TRUE(has_run(lines, boxes)) << text;
  // Another reader's states give the same words.
  std::string words = pyatspi(
      factory,
      "for role, name in ((pyatspi.ROLE_RADIO_BUTTON, 'radiobutton'), (pyatspi.ROLE_CHECK_BOX, "
      "'checkbutton')):\n"
      "    for o in pyatspi.findAllDescendants(app, lambda o: o.getRole() == role and o.name == "
      "name):\n"
      "        print(box_words(o))\n");
  EXPECT_EQ(words, state_words(radios) + state_words(boxes));
  EXPECT_TRUE(has_run(
      lines, {"checkbox \"togglebutton\" unchecked", "checkbox \"togglebutton\" unchecked disabled",
              "checkbox \"togglebutton\" checked", "checkbox \"togglebutton\" checked disabled"}))
      << text;
  EXPECT_TRUE(has_run(
      lines, {"tab \"page 1\" checked", "tab \"page 2\" unchecked", "tab \"page 3\" unchecked"}))
      << text;
  EXPECT_EQ(text.find("= \"1\""), std::string::npos) << text;
}

// A walk reads a table's toggle cells twice: their role first, their tick a level later. The
// reader remembers a cell's role for a while; when that ran out between the two reads, the tick
// was read as a plain cell's (no tick), and the change report said every ticked box of the table
// had been unchecked. The tick read after the remembered role ran out is the toolkit's, as
// another reader (pyatspi) reads it.
TEST_F(AxDesktop, ATableCellsTickReadAfterItsRememberedRoleRanOutIsItsTick) {
  pid_t factory = start_app({"gtk3-widget-factory"}, true);
  ax::AxState state;
  auto app = target(factory);
  std::string text = observe(state, app);
  std::vector<platform::AxRead> reads;
  // What the walk reads of a control on its second look.
  const std::vector<std::string> tick = {"AXValue",
                                         "AXEnabled",
                                         "AXFocused",
                                         "AXSelected",
                                         "AXPosition",
                                         "AXSize",
                                         std::string(platform::kShown),
                                         "AXPlaceholderValue",
                                         "AXPressed"};
  for (const char* row : {R"(row "Andrea \| Cimi")", R"(row "Otto \| chaotic")",
                          R"(row "Orville \| Redenbacher")", R"(row "Benjamin \| Company")"}) {
    // The row's check box is the line after it.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        text, match, std::regex(std::string(row) + "\n *\\[(e\\d+)\\] checkbox (un)?checked\n")))
        << row << "\n"
        << text;
    auto cell = ax::resolve_ref(state, app, match[1].str());
    ASSERT_TRUE(cell.has_value()) << text;
    reads.push_back(platform::AxRead{*cell, tick});
  }
  // Longer than the reader trusts a role it read (about one walk, 2.5 s).
  std::this_thread::sleep_for(3s);
  auto values = services_->accessibility->attributes_of(reads, 5000ms);
  std::string ticks;
  for (const auto& value : values) {
    ASSERT_TRUE(value.has_value());
    const double* number = std::get_if<double>(&value->front());
    ticks += number == nullptr ? "no tick\n" : *number == 1 ? "checked\n" : "unchecked\n";
  }
  EXPECT_EQ(ticks, pyatspi(factory,
                           "t = pyatspi.findDescendant(app, lambda o: o.getRole() in "
                           "(pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)).queryTable()\n"
                           "for r in range(t.nRows):\n"
                           "    c = t.getAccessibleAt(r, 0)\n"
                           "    print('checked' if 'checked' in states(c) else 'unchecked')\n"));
  EXPECT_EQ(ticks, "checked\nunchecked\nchecked\nchecked\n");
}

// A click on a half-ticked box flips the tick GTK 3 keeps under it (the box stays half ticked):
// the change report after it shows the box changed, where reading mixed as checked said "No
// change".
TEST_F(AxDesktop, AClickOnAMixedBoxIsAChangeInTheReport) {
  pid_t factory = start_app({"gtk3-widget-factory"}, true);
  ax::AxState state;
  auto app = target(factory);
  ax::Desktop d = desktop();
  // Read once the factory has given its first field the focus, which it does a moment after its
  // window shows: the report is then the click's alone.
  core::Result<ui_snapshot::Snapshot> before = ax::snapshot_app(d, state, app, false);
  EXPECT_TRUE(test::wait_until(
      [&] {
        before = ax::snapshot_app(d, state, app, false);
        return before && before->render_page(1, 1 << 20).find(" focused\n") != std::string::npos;
      },
      10s, 50ms));
  ASSERT_TRUE(before.has_value());
  // The first half-ticked box that is not disabled.
  std::string shown = before->render_page(1, 1 << 20);
  std::smatch first_usable_mixed;
  ASSERT_TRUE(std::regex_search(shown, first_usable_mixed,
                                std::regex(R"(\[(e\d+)\] checkbox "checkbutton" mixed\n)")))
      << shown;
  std::string ref = first_usable_mixed[1];
  // The fourth box is the first sensitive half-ticked one; another reader clicks it.
  EXPECT_EQ(pyatspi(factory,
                    "b = pyatspi.findAllDescendants(app, lambda o: o.getRole() == "
                    "pyatspi.ROLE_CHECK_BOX and o.name == 'checkbutton')[3]\n"
                    "b.queryAction().doAction(0)\n"
                    "time.sleep(0.3)\n"
                    "print(sorted(s for s in states(b) if s in ('checked', 'indeterminate')))\n"),
            "['checked', 'indeterminate']\n");
  auto after = ax::snapshot_app(d, state, app, false);
  ASSERT_TRUE(after.has_value());
  std::string report = after->render_after_change(&*before, ui_snapshot::kPageBudget);
  EXPECT_EQ(report, "App: Widget Factory\nChanges since the last snapshot:\n~ [" + ref +
                        "] checkbox \"checkbutton\" mixed checked");
}

// GTK 4 gives its widgets SENSITIVE and never ENABLED: gtk4-demo's buttons read as usable or
// not as another reader's SENSITIVE says (its Run button is insensitive until a demo that runs
// is chosen), and none of them has ENABLED.
TEST_F(AxDesktop, AGtk4AppsSensitiveControlsAreNotDisabled) {
  pid_t demo = start_app({"gtk4-demo"}, true);
  ax::AxState state;
  std::string text = observe(state, target(demo));
  auto lines = plain_lines(text);
  for (const char* line : {"button \"Search\"", "button \"Primary menu\"", "button \"Expand\"",
                           "button \"Run\" disabled"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << text;
  EXPECT_EQ(pyatspi(demo,
                    "b = pyatspi.findAllDescendants(app, lambda o: o.getRole() == "
                    "pyatspi.ROLE_PUSH_BUTTON)\n"
                    "for name in ('Search', 'Primary menu', 'Expand', 'Run'):\n"
                    "    print(name, sorted(set(s for o in b if o.name == name for s in states(o) "
                    "if s in ('enabled', 'sensitive'))))\n"
                    "print(any('enabled' in states(o) for o in b))\n"),
            "Search ['sensitive']\nPrimary menu ['sensitive']\nExpand ['sensitive']\nRun []\n"
            "False\n");
}

// A table of 10,000 rows (50,000 elements with its cells) is read up to the walk's limits, in
// bounded time, from its first row on, and says that it was cut short.
TEST_F(AxDesktop, ATenThousandRowTableIsReadUpToTheWalkLimitsAndSaysSo) {
  pid_t list = start_fixture({"--table", "10000"});
  ax::AxState state;
  auto app = target(list);
  auto started = std::chrono::steady_clock::now();
  std::string text = observe(state, app);
  auto took = std::chrono::steady_clock::now() - started;
  // The walk's 2.5 s, a last round of requests (each bounded at 1.5 s) and the reading of the app
  // and its window: a stall would take many times this.
  EXPECT_LT(took, 6s);
  auto lines = plain_lines(text);
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "App: Marrowlight Fixture — window Patient list");
  // The element limit (2,500) stops it, or on a busy machine the time limit a little earlier.
  std::smatch note;
  ASSERT_TRUE(std::regex_match(
      lines[1], note,
      std::regex(R"(\(Tree truncated after (\d+) elements; scroll or target a smaller window for )"
                 R"(the rest\.\))")))
      << lines[1];
  EXPECT_LE(std::stoi(note[1]), 2500);
  EXPECT_GE(std::stoi(note[1]), 500);
  EXPECT_EQ(lines[2], "row \"MRN | Patient | Ward | Bed\"");
  // The tree view has its first row selected, as GTK does when the view takes the focus.
  EXPECT_EQ(lines[3], "row \"MRN 1 | Patient 1 | Ward A | Bed 1\" selected");
  EXPECT_TRUE(has_run(lines, {"row \"MRN 2 | Patient 2 | Ward B | Bed 2\""})) << text;
  // Rows below the window's end are off screen.
  auto marker = std::find(lines.begin(), lines.end(), "-- off-screen --");
  ASSERT_NE(marker, lines.end()) << text;
  EXPECT_LT(std::find(lines.begin(), lines.end(), "row \"MRN 3 | Patient 3 | Ward A | Bed 3\""),
            marker);
  EXPECT_GT(
      std::find(lines.begin(), lines.end(), "row \"MRN 100 | Patient 100 | Ward B | Bed 100\""),
      marker);
  // The walk stops between rows: the last row shown has all its cells, as every other one.
  const std::regex whole_row(R"(row "MRN (\d+) \| Patient \1 \| Ward [AB] \| Bed \1"( selected)?)");
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (lines[i] == "-- off-screen --") continue;
    EXPECT_TRUE(std::regex_match(lines[i], whole_row)) << lines[i];
  }
}

// A table that shows its column headers begins with their row; one that hides them (a plain
// list) does not.
TEST_F(AxDesktop, ATablesHeaderRowIsThereOnlyWhenItsHeadersShow) {
  struct Case {
    const char* option;
    const char* header;
  };
  for (const Case& c :
       {Case{"--table", "[e1] row \"MRN | Patient | Ward | Bed\"\n"}, Case{"--bare-table", ""}}) {
    SCOPED_TRACE(c.option);
    pid_t list = start_fixture({c.option, "2"});
    ax::AxState state;
    std::string text = observe(state, target(list));
    const std::string first = c.header[0] ? "e2" : "e1";
    const std::string second = c.header[0] ? "e3" : "e2";
    EXPECT_EQ(text, "App: Marrowlight Fixture — window Patient list\n" + std::string(c.header) +
                        "[" + first + "] row \"MRN 1 | Patient 1 | Ward A | Bed 1\" selected\n[" +
                        second + "] row \"MRN 2 | Patient 2 | Ward B | Bed 2\"");
    stop(list);
  }
}

// A table row's frame spans its cells, also when the row is read alone by a program that has
// not walked the table (a hover or a click by the pointer on a row from an earlier snapshot).
TEST_F(AxDesktop, ATableRowsFrameSpansItsCellsWhenReadAlone) {
  pid_t list = start_fixture({"--table", "3"});
  ax::AxState state;
  auto app = target(list);
  std::string text = observe(state, app);
  std::vector<ax::AxElement> rows;
  for (const char* row : {R"(row "MRN 1 \| Patient 1 \| Ward A \| Bed 1")",
                          R"(row "MRN 2 \| Patient 2 \| Ward B \| Bed 2")"}) {
    auto element = ax::resolve_ref(state, app, ref_of(text, row));
    ASSERT_TRUE(element.has_value()) << text;
    rows.push_back(*element);
  }
  auto window =
      ax::focused_window(*services_->accessibility, *services_->accessibility->application(list));
  ASSERT_TRUE(window.has_value());
  auto window_frame = ax::frame(*services_->accessibility, *window);
  ASSERT_TRUE(window_frame.has_value());
  // A backend of its own, which has read nothing of the table.
  auto fresh = linux_x11::make_desktop_services();
  auto first = ax::frame(*fresh.accessibility, rows[0]);
  auto second = ax::frame(*fresh.accessibility, rows[1]);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Four columns side by side across most of the 640-pixel-wide window, one row under the other.
  EXPECT_GT(first->width, 200);
  EXPECT_LE(first->x + first->width, window_frame->x + window_frame->width);
  EXPECT_EQ(second->x, first->x);
  EXPECT_GE(second->y, first->y + first->height);
  EXPECT_LT(second->y, first->y + 2 * first->height);
  EXPECT_GE(first->y, window_frame->y);
}

TEST_F(AxDesktop, ARefFromOneObserveNamesTheSameWidgetInTheNext) {
  ax::AxState state;
  auto app = target(fixture_);
  std::string first = observe(state, app);
  std::string ref = ref_of(first, "button \"Save\"");
  ASSERT_NE(ref, "");
  auto element = ax::resolve_ref(state, app, ref);
  std::string second = observe(state, app);
  EXPECT_EQ(ref_of(second, "button \"Save\""), ref);
  EXPECT_EQ(ax::resolve_ref(state, app, ref), element);
}

TEST_F(AxDesktop, TheSecondWindowRestartsTheNumbering) {
  ax::AxState state;
  auto app = target(fixture_);
  observe(state, app);
  ::kill(fixture_, SIGUSR1);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto element = services_->accessibility->application(fixture_);
        auto window = ax::focused_window(*services_->accessibility, *element);
        return window && ax::label(*services_->accessibility, *window) == "Second window";
      },
      20s, 50ms));
  std::string text = observe(state, app);
  // The button may or may not have taken the focus by then.
  EXPECT_TRUE(std::regex_match(text, std::regex("App: Marrowlight Fixture — window Second window\n"
                                                "\\[e1\\] button \"Close second\"( focused)?")))
      << text;
}

TEST_F(AxDesktop, AHungAppDoesNotHoldTheSnapshotPastTheWalkLimitAndOneTimeOut) {
  struct Case {
    const char* name;
    bool hung_before;  // before the snapshot, else when the walk first reads the tree
    std::string text;
  };
  const Case cases[] = {
      // Its window shows, but its tree lists none: only the screen can show it.
      {"hung before the snapshot", true,
       "App: Frozen\nThis window exposes no usable accessibility tree (remote desktop, Citrix, "
       "canvas or custom-drawn UI). It needs the screen: call request_screen with a short "
       "reason.\n(no elements)"},
      {"hung during the walk", false,
       "App: Frozen — window Intake form\nThis window exposes no usable accessibility tree "
       "(remote desktop, Citrix, canvas or custom-drawn UI). It needs the screen: call "
       "request_screen with a short reason.\n(no elements)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name no installed app has, so revealing a window cannot start a second copy.
    ax::AppTarget frozen{"Frozen", {}, {}, fixture_, true};
    CountingAccessibility hanging(*services_->accessibility);
    ax::Desktop d{hanging, *services_->workspace, *services_->windows, core::real_clock()};
    ax::AxState state;
    auto read = [&] {
      auto shot = ax::snapshot_app(d, state, frozen, false);
      return shot ? shot->render_page(1, 1 << 20) : shot.error().message();
    };
    // Answering, it is read (again once the time it was given up for has passed).
    ASSERT_TRUE(test::wait_until(
        [&] { return read().starts_with("App: Frozen — window Intake form\n"); }, 10s, 50ms));
    bool stopped = false;
    auto hang = [&] {
      if (!stopped) ::kill(fixture_, SIGSTOP);
      stopped = true;
    };
    if (c.hung_before) hang();
    hanging.before_bulk_read = hang;
    auto started = std::chrono::steady_clock::now();
    std::string text = read();
    auto took = std::chrono::steady_clock::now() - started;
    ::kill(fixture_, SIGCONT);
    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(AxDesktop, FindAppKnowsTheFixtureByNameIdAndPid) {
  ax::Desktop d = desktop();
  for (std::string text :
       {std::string(kFixtureName), std::string("marrowlight-fixture"), std::to_string(fixture_)}) {
    SCOPED_TRACE(text);
    auto found = ax::find_app(d, text);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->pid, fixture_);
    EXPECT_EQ(found->name, kFixtureName);
    EXPECT_EQ(found->bundle_id, "marrowlight-fixture");
  }
}

// A clock that runs ahead of the real one by what a test adds: a walk's time limit passes when
// the test says, not when the machine is slow.
class AheadClock final : public core::Clock {
 public:
  Instant now() const override { return core::real_clock().now() + ahead; }
  SystemTime system_now() const override { return core::real_clock().system_now(); }
  Duration begin_sleep(Duration d) override { return d; }
  Duration ahead{};
};

// A read that runs out of time part-way through a table says so, and the change report against
// a whole read of the same table lists nothing as removed: the rows it did not reach are
// unknown. (Read whole again, the table is the same: the rows are all there.)
TEST_F(AxDesktop, ARereadThatRunsOutOfTimeReportsNoRowAsRemoved) {
  pid_t list = start_fixture({"--table", "60"});
  auto app = target(list);
  ax::AxState state;
  ax::Desktop d = desktop();
  auto whole = ax::snapshot_app(d, state, app, false);
  ASSERT_TRUE(whole.has_value());
  ASSERT_FALSE(whole->partial) << whole->render_page(1, 1 << 20);
  // Its last row is read.
  std::string listed = whole->render_page(1, 1 << 20);
  ASSERT_TRUE(listed.ends_with("\n[e61] row \"MRN 60 | Patient 60 | Ward B | Bed 60\"")) << listed;

  CountingAccessibility slow(*services_->accessibility);
  AheadClock clock;
  // The walk's time is up once the rows are read and before their cells are: the first read of
  // that many elements (60 rows of 4 cells).
  slow.before_bulk_read = [&] {
    if (slow.bulk_size >= 240) clock.ahead = std::chrono::seconds(3);
  };
  ax::Desktop slow_desktop{slow, *services_->workspace, *services_->windows, clock};
  auto cut = ax::snapshot_app(slow_desktop, state, app, false);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->partial);
  EXPECT_LT(cut->nodes.size(), whole->nodes.size());
  ASSERT_TRUE(cut->note.has_value());
  EXPECT_TRUE(std::regex_match(*cut->note,
                               std::regex(R"(\(The read ran out of time after \d+ elements; the )"
                                          R"(elements it did not reach are not listed\.\))")))
      << *cut->note;
  std::string report = cut->render_after_change(&*whole, ui_snapshot::kPageBudget);
  EXPECT_TRUE(
      report.starts_with("App: Marrowlight Fixture — window Patient list\n" + *cut->note + "\n"))
      << report;
  EXPECT_EQ(report.find("\n- "), std::string::npos) << report;
}

// gtk4-widget-factory joins the accessibility bus up to a second after its window shows. Read at
// once by the name it runs under, it is read whole: its half-ticked boxes mixed, its insensitive
// ones disabled, as another reader of its states finds them. A re-read cut short reports nothing
// as removed, and no read starts a second copy.
TEST_F(AxDesktop, AGtk4AppReadAsItsWindowShowsIsReadWholeWithItsMixedBoxes) {
  pid_t factory = spawn({"gtk4-widget-factory"}, true);
  started_.push_back(factory);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows && std::any_of(windows->begin(), windows->end(),
                                      [&](const auto& w) { return w.pid == factory && w.normal; });
      },
      30s, 50ms));
  ax::Desktop d = desktop();
  ax::AxState state;
  auto found = ax::find_app(d, "gtk4-widget-factory");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->pid, factory);
  auto whole = ax::snapshot_app(d, state, *found, false);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  const std::string text = whole->render_page(1, 1 << 20);
  EXPECT_TRUE(text.starts_with("App: " + found->name + " — window GTK Widget Factory\n")) << text;
  // GTK 4 gives its radio buttons the check box's role.
  std::vector<std::string> wanted;
  for (const std::string name : {"checkbutton", "radiobutton"})
    for (const std::string disabled : {"", " disabled"})
      for (const std::string state_word : {"checked", "unchecked", "mixed"})
        wanted.push_back("checkbox \"" + name + "\" " + state_word + disabled);
  // Each box's icon and label are its children, on lines of their own.
  std::vector<std::string> boxes;
  for (const std::string& line : plain_lines(text))
    if (line.starts_with("checkbox \"checkbutton\"") ||
        line.starts_with("checkbox \"radiobutton\""))
      boxes.push_back(line);
  EXPECT_EQ(boxes, wanted) << text;
  std::string words =
      pyatspi(factory,
              // The first box's siblings: a walk of the whole tree takes minutes on a busy
              // machine.
              "box = lambda o, name: o.getRole() == pyatspi.ROLE_CHECK_BOX and o.name == name\n"
              "for name in ('checkbutton', 'radiobutton'):\n"
              "    first = pyatspi.findDescendant(app, lambda o: box(o, name))\n"
              "    for o in [o for o in first.parent if box(o, name)]:\n"
              "        print(box_words(o))\n");
  EXPECT_EQ(words, state_words(wanted));

  // Read again with the walk's time up after its first few levels: what it did not reach is
  // unknown, not removed.
  CountingAccessibility slow(*services_->accessibility);
  AheadClock clock;
  int levels = 0;
  slow.before_bulk_read = [&] {
    if (++levels > 4) clock.ahead = std::chrono::seconds(3);
  };
  ax::Desktop slow_desktop{slow, *services_->workspace, *services_->windows, clock};
  auto cut = ax::snapshot_app(slow_desktop, state, *found, false);
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  EXPECT_TRUE(cut->partial);
  EXPECT_LT(cut->nodes.size(), whole->nodes.size());
  ASSERT_TRUE(cut->note.has_value());
  const std::string report = cut->render_after_change(&*whole, ui_snapshot::kPageBudget);
  EXPECT_TRUE(report.starts_with("App: " + found->name + " — window GTK Widget Factory\n" +
                                 *cut->note + "\n"))
      << report;
  EXPECT_TRUE(cut->note->starts_with("(The read ran out of time after ")) << *cut->note;
  EXPECT_EQ(report.find("\n- "), std::string::npos) << report;

  EXPECT_FALSE(logged("[ax] launched"));
  EXPECT_EQ(copies_here("gtk4-widget-fac"), 1);
}

// zenity's calendar dialog: the calendar is a field named by the label linked to it.
TEST_F(AxDesktop, ZenitysCalendarIsAFieldNamedByItsLabel) {
  pid_t zenity = start_app({"zenity", "--calendar", "--text=Pick a day"}, true);
  ax::AxState state;
  std::string text = observe(state, target(zenity));
  EXPECT_NE(ref_of(text, "datefield \"Calendar:\""), "") << text;
  // Another reader finds the same calendar, labelled by that label.
  EXPECT_EQ(pyatspi(zenity,
                    "c = pyatspi.findDescendant(app, lambda o: o.getRole() == "
                    "pyatspi.ROLE_CALENDAR)\n"
                    "print([r.getTarget(0).name for r in c.getRelationSet() if "
                    "r.getRelationType() == pyatspi.RELATION_LABELLED_BY])\n"),
            "['Calendar:']\n");
}

// zenity's form lists each field before its label and links none of them: each is named by the
// label on its row. Filled through those names, the form gives back, in its own output, each
// value in the field it was meant for.
TEST_F(AxDesktop, ZenitysFormFieldsAreNamedByTheLabelsBesideThem) {
  fs::path output = data_dir_ / "zenity-form.txt";
  pid_t zenity = test::start_child(
      {.argv = {"zenity", "--forms", "--text=Intake", "--add-entry=Name", "--add-password=Secret",
                "--add-calendar=Born", "--add-entry=Ward"},
       .output = output,
       .errors_to_output = false,
       .own_group = true});
  started_.push_back(zenity);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto app = services_->accessibility->application(zenity);
        return app && ax::focused_window(*services_->accessibility, *app).has_value();
      },
      30s, 50ms));
  ax::AxState state;
  auto app = target(zenity);
  std::string text = observe(state, app);
  for (const char* field :
       {"textbox \"Name\"", "password \"Secret\"", "datefield \"Born\"", "textbox \"Ward\""})
    EXPECT_NE(ref_of(text, field), "") << field << "\n" << text;
  for (const auto& [field, value] : {std::pair("textbox \"Name\"", "Ada Lovelace"),
                                     {"password \"Secret\"", "s3cret"},
                                     {"textbox \"Ward\"", "Ward 7"}}) {
    auto element = ax::resolve_ref(state, app, ref_of(text, field));
    ASSERT_TRUE(element.has_value()) << field;
    EXPECT_EQ(services_->accessibility->set_value(*element, "AXValue", std::string(value)),
              platform::ax_code::kSuccess)
        << field;
  }
  pyatspi(zenity,
          "pyatspi.findDescendant(app, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and "
          "o.name == 'OK').queryAction().doAction(0)\n");
  ASSERT_TRUE(
      test::wait_until([&] { return ::waitpid(zenity, nullptr, WNOHANG) == zenity; }, 20s, 50ms));
  std::string answer = test::run_command("cat " + output.string()).output;
  EXPECT_TRUE(std::regex_match(answer, std::regex("Ada Lovelace\\|s3cret\\|[^|]+\\|Ward 7\n")))
      << answer;
}

// Once a dialog is answered its app is gone: the read after says so, and names no menu to open
// another window with.
TEST_F(AxDesktop, AnAppWhoseDialogClosedIsReportedAsNoLongerRunning) {
  pid_t zenity = start_app({"zenity", "--calendar"}, true);
  ax::AxState state;
  auto app = target(zenity);
  std::string shown = observe(state, app);
  EXPECT_NE(ref_of(shown + "\n", "button \"OK\""), "") << shown;
  pyatspi(zenity,
          "pyatspi.findDescendant(app, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and "
          "o.name == 'OK').queryAction().doAction(0)\n");
  // It ends; not reaped yet, it still has a process entry.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return test::run_command("cut -d' ' -f3 /proc/" + std::to_string(zenity) +
                                 "/stat 2>/dev/null")
                   .output == "Z\n";
      },
      20s, 50ms));
  EXPECT_EQ(observe(state, app),
            "App: " + app.name +
                "\nThis app is no longer running; its windows have closed.\n(no elements)");
}

// The fixture's program running on another desktop (another session of this user, or another
// suite's desktop) is not the app here: it is launched all the same, and nothing of the other
// desktop's is touched.
TEST_F(AxDesktop, FindAppLaunchesTheFixtureWhenItIsNotRunning) {
  stop(fixture_);
  // As /proc shows another desktop's copy: a process of the same name started for another
  // display (a link named as the program, to a program that only waits).
  fs::path elsewhere = data_dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::path program = elsewhere / fs::path(test::kAxFixture).filename();
  fs::remove(program);
  fs::create_symlink("/usr/bin/sleep", program);
  pid_t other = spawn({"/usr/bin/env", "DISPLAY=:4242", program.string(), "60"}, true);
  ASSERT_TRUE(test::wait_until(
      [&] {
        return test::run_command("cat /proc/" + std::to_string(other) + "/comm 2>/dev/null")
                   .output == program.filename().string() + "\n";
      },
      10s, 50ms));
  ax::Desktop d = desktop();
  ASSERT_TRUE(test::wait_until(
      [&] { return !ax::pick_app(ax::running_apps(d), "marrowlight fixture"); }, 10s, 50ms));
  auto found = ax::find_app(d, kFixtureName);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  started_.push_back(found->pid);
  EXPECT_NE(found->pid, fixture_);
  EXPECT_NE(found->pid, other);
  // Openbox gives every new window the focus; the log says so rather than "in the background".
  EXPECT_TRUE(
      logged("[ax] launched Marrowlight Fixture; the window manager brought it to the front"));
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
  stop(other);
}

// With the screen a minimised window is brought back and read; in Background mode it stays
// minimised (restoring it would bring it to the front), as xprop reads its state.
TEST_F(AxDesktop, AMinimisedFixtureIsRevealedOnlyWithTheScreen) {
  ::kill(fixture_, SIGWINCH);
  ASSERT_TRUE(
      test::wait_until([&] { return services_->workspace->is_hidden(fixture_); }, 20s, 50ms));
  ax::AxState state;
  std::string text = observe(state, target(fixture_));
  EXPECT_EQ(text,
            "App: Marrowlight Fixture\n"
            "This app's windows are minimised. In Background mode they stay so, since restoring "
            "one would bring the app to the front. It needs the screen: call request_screen with "
            "a short reason.\n"
            "(no elements)");
  std::this_thread::sleep_for(500ms);
  const std::string hidden =
      test::run_command(
          "for w in $(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/,//g'); do "
          "xprop -id $w _NET_WM_PID _NET_WM_STATE; done")
          .output;
  EXPECT_NE(hidden.find("_NET_WM_PID(CARDINAL) = " + std::to_string(fixture_) +
                        "\n_NET_WM_STATE(ATOM) = _NET_WM_STATE_HIDDEN"),
            std::string::npos)
      << hidden;
  text = observe(state, target(fixture_), true);
  EXPECT_TRUE(text.starts_with("App: Marrowlight Fixture — window Intake form\n")) << text;
  EXPECT_TRUE(logged("[ax] revealed a window for Marrowlight Fixture"));
}

// xterm draws with Xlib and never joins the accessibility bus: its window is reported as one
// without a usable tree, and however often it is read, no second xterm is started.
TEST_F(AxDesktop, AnAppOffTheAccessibilityBusIsAWindowWithoutATreeAndNeverStartedAgain) {
  pid_t term = spawn({"xterm"}, true);
  started_.push_back(term);
  // The processes named xterm that show a window on this desktop.
  auto terminals = [&] {
    std::vector<std::int32_t> pids;
    for (const auto& window :
         services_->windows->windows().value_or(std::vector<platform::WindowInfo>{})) {
      std::string comm =
          test::run_command("cat /proc/" + std::to_string(window.pid) + "/comm 2>/dev/null").output;
      if (comm == "xterm\n") pids.push_back(window.pid);
    }
    return pids;
  };
  ASSERT_TRUE(test::wait_until([&] { return terminals().size() == 1; }, 20s, 50ms));
  ax::Desktop d = desktop();
  auto found = ax::find_app(d, "xterm");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->pid, term);
  ax::AxState state;
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(observe(state, *found),
              "App: XTerm\n"
              "This window exposes no usable accessibility tree (remote desktop, Citrix, canvas or "
              "custom-drawn UI). It needs the screen: call request_screen with a short reason.\n"
              "(no elements)");
  }
  // A second copy would show its window well within this time.
  std::this_thread::sleep_for(2s);
  auto shown = terminals();
  EXPECT_EQ(shown, std::vector<std::int32_t>{term});
  for (std::int32_t pid : shown)
    if (pid != term) stop(pid);
}

// Windows of programs that never join the accessibility bus and name no process on their
// windows (xmessage, an Xt program; a Python script's Tk window): each is found, by its program's
// name or by its window's title, and answered as a window without a tree, as the X server's
// own list shows it. Neither is "not installed" nor "without a window".
TEST_F(AxDesktop, WindowsOffTheBusAreFoundAndAnsweredAsWindowsWithoutATree) {
  pid_t message = spawn({"xmessage", "Ward 7 alert"}, true);
  started_.push_back(message);
  pid_t intake = spawn({"/usr/bin/python3", "-c",
                        "import tkinter as t; r = t.Tk(); r.title('Ward intake'); "
                        "t.Label(r, text='Name').pack(); r.mainloop()"},
                       true);
  started_.push_back(intake);
  // xwininfo, outside this program: both windows are on the screen.
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::string tree = test::run_command("xwininfo -root -tree 2>/dev/null").output;
        return tree.find("\"Ward intake\"") != std::string::npos &&
               tree.find("(\"xmessage\" \"Xmessage\")") != std::string::npos;
      },
      20s, 50ms));
  const std::string note =
      "This window exposes no usable accessibility tree (remote desktop, Citrix, canvas or "
      "custom-drawn UI). It needs the screen: call request_screen with a short reason.\n"
      "(no elements)";
  struct Case {
    const char* text;
    pid_t pid;
    std::string header;
  } cases[] = {
      {"xmessage", message, "App: Xmessage\n"},
      {"Ward intake", intake, "App: Tk\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ax::Desktop d = desktop();
    ASSERT_TRUE(test::wait_until([&] { return ax::find_app(d, c.text).has_value(); }, 10s, 50ms));
    auto found = ax::find_app(d, c.text);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->pid, c.pid);
    ax::AxState state;
    EXPECT_EQ(observe(state, *found), c.header + note);
  }
  EXPECT_FALSE(logged("[ax] launched"));
}

// LibreOffice runs as soffice.bin and is "soffice" on the accessibility bus and in its
// launcher: the name finds the running process (a stand-in here) rather than "not installed".
TEST_F(AxDesktop, AProcessIsFoundByItsNameWithoutItsExtension) {
  char pattern[] = "/tmp/ax-soffice-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  fs::copy_file("/bin/sleep", dir / "soffice.bin");
  pid_t office = spawn({(dir / "soffice.bin").string(), "60"}, true);
  started_.push_back(office);
  ASSERT_TRUE(test::wait_until(
      [&] {
        return test::run_command("cat /proc/" + std::to_string(office) + "/comm").output ==
               "soffice.bin\n";
      },
      5s, 50ms));
  ax::Desktop d = desktop();
  auto found = ax::find_app(d, "soffice");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->pid, office);
  EXPECT_FALSE(logged("[ax] launched"));
  fs::remove_all(dir);
}

// mousepad has two desktop entries that run the same program: its own, and "Text Editor
// Settings" (mousepad --preferences). The editor's window is named by its own.
TEST_F(AxDesktop, AnAppIsNamedByItsOwnDesktopEntry) {
  char pattern[] = "/tmp/ax-mousepad-XXXXXX";
  const fs::path config = ::mkdtemp(pattern);
  pid_t pad = start_app({"env", "XDG_CONFIG_HOME=" + config.string(), "mousepad"}, true);
  ax::AppTarget app = target(pad);
  EXPECT_EQ(app.name, "Mousepad");
  EXPECT_EQ(app.bundle_id, "org.xfce.mousepad");
  ax::AxState state;
  const std::string shot = observe(state, app);
  EXPECT_TRUE(shot.starts_with("App: Mousepad — window ")) << shot;
  ax::Desktop d = desktop();
  auto named = ax::find_app(d, "mousepad");
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(named->pid, pad);
  stop(pad);
  fs::remove_all(config);
}

TEST_F(AxDesktop, TheFrontAppIsTheFixtureNotOurOwnWindow) {
  // A window of this test process goes in front, as the program's own panels would.
  test::OwnWindow ours;
  ASSERT_TRUE(ours.shown());
  ax::Desktop d = desktop();
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto front = services_->workspace->frontmost_app();
        return front && front->pid == ::getpid();
      },
      20s, 50ms));
  auto front = ax::frontmost_app(d);
  ASSERT_TRUE(front.has_value()) << front.error().message();
  EXPECT_EQ(front->pid, fixture_);
}

// The form's window captured while a red full-screen window lies over it shows the form as the
// screen showed it before the cover came: compared with a capture of the uncovered window taken
// by another program (ImageMagick's import), pixel by pixel, not just "not red".
TEST_F(AxDesktop, AWindowScreenshotShowsTheFixtureNotTheWindowOverIt) {
  std::uint64_t form = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto windows = services_->windows->windows();
        if (!windows) return false;
        for (const auto& w : *windows)
          if (w.pid == fixture_ && w.normal) form = w.id;
        return form != 0;
      },
      30s, 50ms));
  // Let the form draw completely before the reference is taken.
  std::this_thread::sleep_for(500ms);
  fs::path reference_file = data_dir_ / "form-reference.png";
  ASSERT_EQ(std::system(("import -window " + std::to_string(form) + " " + reference_file.string() +
                         " 2>/dev/null")
                            .c_str()),
            0);

  pid_t cover = spawn({test::kAxFixture.c_str(), "--cover"});
  started_.push_back(cover);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows && !windows->empty() && windows->front().pid == cover;
      },
      30s, 50ms));
  ax::Desktop d = desktop();
  auto shot = ax::capture_app_window(d, fixture_);
  ASSERT_TRUE(shot.has_value()) << shot.error().message();
  auto jpeg = core::base64_decode(*shot).value();
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  ASSERT_NE(image, nullptr);
  VipsImage* reference = vips_image_new_from_file(reference_file.c_str(), nullptr);
  ASSERT_NE(reference, nullptr);
  EXPECT_LE(vips_image_get_width(image), 1280);
  EXPECT_EQ(vips_image_get_format(image), VIPS_FORMAT_UCHAR);
  ASSERT_EQ(vips_image_get_width(image), vips_image_get_width(reference));
  ASSERT_EQ(vips_image_get_height(image), vips_image_get_height(reference));
  // The mean difference over the three colour bands; JPEG's loss stays in single digits, while
  // the cover (red), an empty capture (black) or another window would be far off.
  VipsImage* shot_rgb = nullptr;
  VipsImage* reference_rgb = nullptr;
  VipsImage* difference = nullptr;
  VipsImage* magnitude = nullptr;
  ASSERT_EQ(vips_extract_band(image, &shot_rgb, 0, "n", 3, nullptr), 0);
  ASSERT_EQ(vips_extract_band(reference, &reference_rgb, 0, "n", 3, nullptr), 0);
  ASSERT_EQ(vips_subtract(shot_rgb, reference_rgb, &difference, nullptr), 0);
  ASSERT_EQ(vips_abs(difference, &magnitude, nullptr), 0);
  double mean = 255;
  ASSERT_EQ(vips_avg(magnitude, &mean, nullptr), 0);
  EXPECT_LT(mean, 4.0);
  double reference_mean = 0;
  ASSERT_EQ(vips_avg(reference_rgb, &reference_mean, nullptr), 0);
  // The form is light (a default GTK theme): a black capture would be off by this much.
  EXPECT_GT(reference_mean, 150.0);
  for (VipsImage* owned : {image, reference, shot_rgb, reference_rgb, difference, magnitude})
    g_object_unref(owned);
}

TEST_F(AxDesktop, AChromiumPageIsPreparedAndReReadOnlyOnItsFirstSnapshot) {
  fs::path profile = data_dir_ / "chromium-profile";
  pid_t chromium = spawn({"chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                          "--user-data-dir=" + profile.string(),
                          "data:text/html,<title>Controls</title><button>One</button>"
                          "<button>Two</button><a href='about:blank'>Three</a>"},
                         true);
  started_.push_back(chromium);
  // The window shows long before the page has loaded: wait for the page's title in the window's
  // name, read from the window server so that nothing reads the accessibility tree before the
  // first snapshot does.
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows && std::any_of(windows->begin(), windows->end(), [&](const auto& w) {
                 return w.pid == chromium &&
                        window_name(w.id).starts_with("\"Controls - Chromium\"");
               });
      },
      60s, 50ms));
  ASSERT_TRUE(test::wait_until(
      [&] { return services_->accessibility->application(chromium).has_value(); }, 30s, 50ms));
  ax::Desktop d = desktop();
  auto app = ax::find_app(d, std::to_string(chromium));
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE(app->is_chromium_browser()) << app->bundle_id.value_or("(no id)");

  CountingAccessibility counting(*services_->accessibility);
  ax::Desktop counted{counting, *services_->workspace, *services_->windows, core::real_clock()};
  ax::AxState state;
  auto first = ax::snapshot_app(counted, state, *app, false);
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(counting.walks, 2);
  EXPECT_LE(counting.walks, 7);
  EXPECT_NE(test::run_command("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                              "org.freedesktop.DBus.Properties.Get string:org.a11y.Status "
                              "string:IsEnabled")
                .output.find("boolean true"),
            std::string::npos);
  std::string page = first->render_page(1, 1 << 20);
  for (std::string control : {"button \"One\"", "button \"Two\"", "link \"Three\""})
    EXPECT_NE(ref_of(page, control), "") << page;

  counting.walks = 0;
  ASSERT_TRUE(ax::snapshot_app(counted, state, *app, false).has_value());
  EXPECT_EQ(counting.walks, 1);
}

TEST_F(AxDesktop, UnderWaylandTheDriverAnswersWithThePermissionText) {
  std::string session = std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "";
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  auto services = linux_x11::make_desktop_services();
  ::setenv("XDG_SESSION_TYPE", session.c_str(), 1);
  ax::Desktop d{*services.accessibility, *services.workspace, *services.windows,
                core::real_clock()};
  ax::AxState state;
  auto shot =
      ax::snapshot_app(d, state, ax::AppTarget{kFixtureName, {}, {}, fixture_, true}, false);
  ASSERT_FALSE(shot.has_value());
  // What helps there is an X11 session: the desktop's switch changes nothing under Wayland.
  const std::string kWaylandMessage =
      "Marrowlight needs Accessibility permission (log in to an X11 session, e.g. \u201cGNOME on "
      "Xorg\u201d at the login screen).";
  EXPECT_EQ(shot.error().message(), kWaylandMessage);
  EXPECT_TRUE(ax::running_app_names(d).empty());
  EXPECT_EQ(ax::capture_app_window(d, fixture_).error().message(), "could not list windows");
  // The running fixture by name and pid, an app that is not installed, and the app in front: the
  // same text, never "isn't installed" or "no app is frontmost".
  for (const std::string& text :
       {std::string(kFixtureName), std::to_string(fixture_), std::string("Not An Installed App")}) {
    auto found = ax::find_app(d, text);
    ASSERT_FALSE(found.has_value()) << text;
    EXPECT_EQ(found.error().message(), kWaylandMessage) << text;
  }
  EXPECT_EQ(ax::frontmost_app(d).error().message(), kWaylandMessage);
}

}  // namespace
