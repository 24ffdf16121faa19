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
#include "ui_snapshot/snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFixtureName = "Marrowlight Fixture";

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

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

// A window's name as the window manager shows it (_NET_WM_NAME), quoted; empty when unreadable.
std::string window_name(std::uint64_t id) {
  std::string out = output_of("xprop -id " + std::to_string(id) + " _NET_WM_NAME 2>/dev/null");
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
    bool ready = wait_until(
        [&] {
          auto app = services_->accessibility->application(pid);
          return app && ax::focused_window(*services_->accessibility, *app).has_value();
        },
        30s);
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

  std::string observe(ax::AxState& state, const ax::AppTarget& app) {
    ax::Desktop d = desktop();
    auto shot = ax::snapshot_app(d, state, app, false);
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
// rows, whose cells AT-SPI lists as the table's children; check and radio buttons of which some
// are half ticked; toggle buttons; and notebooks whose first tab is the selected one.
TEST_F(AxDesktop, TheWidgetFactoryReadsItsTableAsRowsAndItsTogglesTabsAndHalfTicksAsTheyAre) {
  pid_t factory = start_app({"gtk3-widget-factory"}, true);
  ax::AxState state;
  std::string text = observe(state, target(factory));
  auto lines = plain_lines(text);
  // The header row, then one row per patient: each cell's text, the icon column (no text) left
  // out.
  EXPECT_TRUE(has_run(lines, {"row \"Cool | Icon | Name | Nick\"", "row \"Andrea | Cimi\"",
                              "row \"Otto | chaotic\"", "row \"Orville | Redenbacher\"",
                              "row \"Benjamin | Company\""}))
      << text;
  EXPECT_NE(ref_of(text, "row \"Andrea \\| Cimi\""), "") << text;
  // The first and fourth of each set are half ticked (the mixed value, read as checked); the
  // first four of each set are insensitive.
  EXPECT_TRUE(has_run(
      lines, {"radio \"radiobutton\" checked disabled", "radio \"radiobutton\" unchecked disabled",
              "radio \"radiobutton\" checked disabled", "radio \"radiobutton\" checked disabled",
              "radio \"radiobutton\" unchecked", "radio \"radiobutton\" checked"}))
      << text;
  EXPECT_TRUE(has_run(
      lines,
      {"checkbox \"checkbutton\" checked disabled", "checkbox \"checkbutton\" unchecked disabled",
       "checkbox \"checkbutton\" checked disabled", "checkbox \"checkbutton\" checked disabled",
       "checkbox \"checkbutton\" unchecked", "checkbox \"checkbutton\" checked"}))
      << text;
  EXPECT_TRUE(has_run(
      lines, {"checkbox \"togglebutton\" unchecked", "checkbox \"togglebutton\" unchecked disabled",
              "checkbox \"togglebutton\" checked", "checkbox \"togglebutton\" checked disabled"}))
      << text;
  EXPECT_TRUE(has_run(
      lines, {"tab \"page 1\" checked", "tab \"page 2\" unchecked", "tab \"page 3\" unchecked"}))
      << text;
  EXPECT_EQ(text.find("= \"1\""), std::string::npos) << text;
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
  ASSERT_TRUE(wait_until(
      [&] {
        auto element = services_->accessibility->application(fixture_);
        auto window = ax::focused_window(*services_->accessibility, *element);
        return window && ax::label(*services_->accessibility, *window) == "Second window";
      },
      20s));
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
      {"hung before the snapshot", true,
       "App: Frozen\nThis app has no open window to read. Open one with a menu action, e.g. "
       "ui_act menu \"File > New Window\".\n(no elements)"},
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
    ASSERT_TRUE(
        wait_until([&] { return read().starts_with("App: Frozen — window Intake form\n"); }, 10s));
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

TEST_F(AxDesktop, FindAppLaunchesTheFixtureWhenItIsNotRunning) {
  stop(fixture_);
  ax::Desktop d = desktop();
  ASSERT_TRUE(
      wait_until([&] { return !ax::pick_app(ax::running_apps(d), "marrowlight fixture"); }, 10s));
  auto found = ax::find_app(d, kFixtureName);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  started_.push_back(found->pid);
  EXPECT_NE(found->pid, fixture_);
  EXPECT_TRUE(logged("[ax] launched Marrowlight Fixture in the background"));
}

TEST_F(AxDesktop, AMinimisedFixtureIsRevealed) {
  ::kill(fixture_, SIGWINCH);
  ASSERT_TRUE(wait_until([&] { return services_->workspace->is_hidden(fixture_); }, 20s));
  ax::AxState state;
  std::string text = observe(state, target(fixture_));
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
      std::string comm = output_of("cat /proc/" + std::to_string(window.pid) + "/comm 2>/dev/null");
      if (comm == "xterm\n") pids.push_back(window.pid);
    }
    return pids;
  };
  ASSERT_TRUE(wait_until([&] { return terminals().size() == 1; }, 20s));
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

TEST_F(AxDesktop, TheFrontAppIsTheFixtureNotOurOwnWindow) {
  // A window of this test process goes in front, as the program's own panels would.
  test::OwnWindow ours;
  ASSERT_TRUE(ours.shown());
  ax::Desktop d = desktop();
  EXPECT_TRUE(wait_until(
      [&] {
        auto front = services_->workspace->frontmost_app();
        return front && front->pid == ::getpid();
      },
      20s));
  auto front = ax::frontmost_app(d);
  ASSERT_TRUE(front.has_value()) << front.error().message();
  EXPECT_EQ(front->pid, fixture_);
}

// The form's window captured while a red full-screen window lies over it shows the form as the
// screen showed it before the cover came: compared with a capture of the uncovered window taken
// by another program (ImageMagick's import), pixel by pixel, not just "not red".
TEST_F(AxDesktop, AWindowScreenshotShowsTheFixtureNotTheWindowOverIt) {
  std::uint64_t form = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        auto windows = services_->windows->windows();
        if (!windows) return false;
        for (const auto& w : *windows)
          if (w.pid == fixture_ && w.normal) form = w.id;
        return form != 0;
      },
      30s));
  // Let the form draw completely before the reference is taken.
  std::this_thread::sleep_for(500ms);
  fs::path reference_file = data_dir_ / "form-reference.png";
  ASSERT_EQ(std::system(("import -window " + std::to_string(form) + " " + reference_file.string() +
                         " 2>/dev/null")
                            .c_str()),
            0);

  pid_t cover = spawn({test::kAxFixture.c_str(), "--cover"});
  started_.push_back(cover);
  ASSERT_TRUE(wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows && !windows->empty() && windows->front().pid == cover;
      },
      30s));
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
  ASSERT_TRUE(wait_until(
      [&] {
        auto windows = services_->windows->windows();
        return windows && std::any_of(windows->begin(), windows->end(), [&](const auto& w) {
                 return w.pid == chromium &&
                        window_name(w.id).starts_with("\"Controls - Chromium\"");
               });
      },
      60s));
  ASSERT_TRUE(
      wait_until([&] { return services_->accessibility->application(chromium).has_value(); }, 30s));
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
  EXPECT_NE(output_of("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                      "org.freedesktop.DBus.Properties.Get string:org.a11y.Status "
                      "string:IsEnabled")
                .find("boolean true"),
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
  EXPECT_EQ(shot.error().message(),
            "Marrowlight needs Accessibility permission (turn on the accessibility bus).");
  EXPECT_TRUE(ax::running_app_names(d).empty());
  EXPECT_EQ(ax::capture_app_window(d, fixture_).error().message(), "could not list windows");
  // The running fixture by name and pid, an app that is not installed, and the app in front: the
  // same text, never "isn't installed" or "no app is frontmost".
  for (const std::string& text :
       {std::string(kFixtureName), std::to_string(fixture_), std::string("Not An Installed App")}) {
    auto found = ax::find_app(d, text);
    ASSERT_FALSE(found.has_value()) << text;
    EXPECT_EQ(found.error().message(), ax::kPermissionMessage) << text;
  }
  EXPECT_EQ(ax::frontmost_app(d).error().message(), ax::kPermissionMessage);
}

}  // namespace
