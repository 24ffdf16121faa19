// The element tools on apps from Debian that nobody here wrote (run inside scripts/with-desktop):
// GTK 4's widget factory and gnome-calculator, and mousepad on GTK 3, read and operated as the
// model does it, each answer compared with what an assistive technology (pyatspi) reads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "core/clock.h"
#include "core/json.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
#include "support/child_process.h"
#include "support/pyatspi.h"
#include "support/snapshot_ref.h"
#include "support/wait_until.h"
#include "ui_tools/ui_tools.h"

namespace {

using test::ref_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What python3-pyatspi, a reader nobody here wrote, prints for the app of `pid`: `body` runs with
// `app` (its application object), `states(o)` (its state names), `text(o)` (its whole text, by
// its length) and `find(test)` (the first element, depth first, that passes `test`) at hand.
std::string pyatspi(pid_t pid, const std::string& body) {
  const std::string script =
      "import pyatspi, sys, time\n"
      "def states(o):\n"
      "    return [pyatspi.stateToString(s) for s in o.getState().getStates()]\n"
      "def text(o):\n"
      "    t = o.queryText()\n"
      "    return t.getText(0, t.characterCount)\n"
      "def find(test):\n"
      "    return pyatspi.findDescendant(app, test)\n"
      "app = next(a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == " +
      std::to_string(pid) + ")\n" + body;
  return test::pyatspi(script, {}, test::PyatspiErrors::in_answer).output;
}

class EverydayApps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }

  void SetUp() override {
    ui_tools::TargetServices targets{runtime_, desktop(), std::make_shared<browser::BrowserSlot>(),
                                     [] { return fs::path("/nonexistent"); }, running_};
    tools_ = std::make_unique<ui_tools::UiTools>(std::move(targets), *services_->input);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  ax::Desktop desktop() {
    return ax::Desktop{*services_->accessibility, *services_->workspace, *services_->windows,
                       core::real_clock()};
  }

  // Starts a program and waits until its window is on the accessibility bus and in front.
  pid_t start_program(std::vector<std::string> args) {
    const pid_t pid =
        test::start_child({.argv = std::move(args), .output = "/dev/null", .own_group = true});
    started_.push_back(pid);
    bool ready = test::wait_until(
        [&] {
          auto app = services_->accessibility->application(pid);
          ax::Desktop seen = desktop();
          auto front = ax::frontmost_app(seen);
          return app && ax::focused_window(*services_->accessibility, *app).has_value() && front &&
                 front->pid == pid;
        },
        30000ms, 20ms);
    EXPECT_TRUE(ready) << "the program did not show a window";
    return pid;
  }

  std::string call(const std::string& name, const std::string& input,
                   api::AgentMode mode = api::AgentMode::Computer) {
    const core::Json json = core::parse_json(input).value();
    return rt::block_on(runtime_, tools_->call(name, json, mode)).text;
  }

  static inline linux_x11::DesktopServices* services_ = nullptr;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<ui_tools::UiTools> tools_;
  std::vector<pid_t> started_;
};

// The lines of a rendered snapshot that show on screen (before "-- off-screen --"), without
// their indentation and "[eN] " parts.
std::vector<std::string> on_screen_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  static const std::regex ref("^ *(\\[e\\d+\\] )?");
  for (std::string line; std::getline(in, line) && line != "-- off-screen --";)
    lines.push_back(std::regex_replace(line, ref, ""));
  return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A pyatspi helper: `words(o)` gives an element's line as the snapshot words it ("checkbox
// \"checkbutton\" mixed disabled", "button \"togglebutton\" pressed", "textbox \"GtkEntry\" =
// \"Ward 7\"", an empty field without a value), and `in_window(o)` whether its frame overlaps its
// window's with a positive area.
constexpr const char* kSnapshotWords = R"(
def words(o):
    s, r = states(o), o.getRoleName()
    if r == 'check box':
        w = ['checkbox', '"%s"' % o.name] + (['mixed'] if 'indeterminate' in s else [])
        w += ['checked'] if 'checked' in s else ([] if 'indeterminate' in s else ['unchecked'])
    elif r == 'push button':
        w = ['button', '"%s"' % o.name] + (['pressed'] if 'pressed' in s else [])
    else:
        w = ['textbox', '"%s"' % o.name] + (['= "%s"' % text(o)] if text(o) else [])
    w += ['focused'] if 'focused' in s else []
    w += [] if ('enabled' in s or 'sensitive' in s) else ['disabled']
    return ' '.join(w)
def frame(o):
    e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height
def in_window(o):
    x, y, w, h = frame(o)
    wx, wy, ww, wh = frame(next(c for c in app if c.getRoleName() == 'frame'))
    return min(x + w, wx + ww) > max(x, wx) and min(y + h, wy + wh) > max(y, wy)
)";

// gtk4-widget-factory, as a user starts it: every element pyatspi finds inside the window is on
// screen in the snapshot, with the text of its entries and the pressed state of its toggle
// buttons. GTK 4.8 sets VISIBLE without SHOWING on every element inside its windows, which the
// walk took for "scrolled out of view": the whole window was listed after "-- off-screen --";
// and it answers a request for an entry's whole text (up to offset -1) with none.
TEST_F(EverydayApps, AGtk4WindowIsOnScreenWithItsEntriesTextsAndItsPressedButtons) {
  const pid_t factory = start_program({"gtk4-widget-factory"});
  // An entry's text, set by another reader.
  pyatspi(factory,
          "find(lambda o: o.getRoleName() == 'text' and o.name == 'GtkEntry' and "
          "'sensitive' in states(o)).queryEditableText().setTextContents('Ward 7')\n");
  const std::string snapshot =
      call("ui_snapshot", R"({"app":")" + std::to_string(factory) + R"("})");
  std::string ours;
  static const std::regex shown_line(
      R"(^(checkbox "(check|radio)button"|button "togglebutton"|textbox "GtkEntry").*)");
  for (const auto& line : on_screen_lines(snapshot))
    if (std::regex_match(line, shown_line)) ours += line + "\n";
  const std::string theirs = pyatspi(
      factory, std::string(kSnapshotWords) +
                   "kept = lambda o: (o.getRoleName() == 'check box' and o.name in "
                   "('checkbutton', 'radiobutton')) or (o.getRoleName() == 'push button' and "
                   "o.name == 'togglebutton') or (o.getRoleName() == 'text' and o.name == "
                   "'GtkEntry')\n"
                   "def walk(o):\n"
                   "    if kept(o) and in_window(o): print(words(o))\n"
                   "    for c in o: walk(c)\n"
                   "walk(app)\n");
  EXPECT_EQ(ours, theirs) << snapshot;
  // What the comparison covers: twelve boxes, four toggle buttons (two of them down) and five
  // entries, one of them empty and one just written.
  EXPECT_NE(theirs.find("button \"togglebutton\" pressed\n"), std::string::npos) << theirs;
  EXPECT_NE(theirs.find("textbox \"GtkEntry\" = \"Ward 7\""), std::string::npos) << theirs;
  EXPECT_NE(theirs.find("textbox \"GtkEntry\"\n"), std::string::npos) << theirs;
  EXPECT_EQ(std::count(theirs.begin(), theirs.end(), '\n'), 12 + 4 + 5) << theirs;
}

// GTK 4's controls answer what they then show, read by pyatspi: a spin button filled with a
// number holds it (written as text, GTK 4 kept the old number, and the fill answered that the
// field would not take the focus while it showed the new one); a toggle button's click is a
// change ("No change in the element tree" while it was down); a check button without an action
// is clicked at its place in the window ("no position on screen": GTK 4 gives places within
// its window, whose X window is larger by its resize border).
TEST_F(EverydayApps, Gtk4ControlsAnswerWhatTheyThenShow) {
  const pid_t factory = start_program({"gtk4-widget-factory"});
  const std::string app = R"("app":")" + std::to_string(factory) + R"(")";
  std::string snapshot = call("ui_snapshot", "{" + app + "}");
  const std::string spin = ref_of(snapshot, R"(stepper "GtkSpinButton" = "50")");
  const std::string toggle = ref_of(snapshot, "button \"togglebutton\"\n");
  const std::string box = ref_of(snapshot, R"(checkbox "checkbutton" checked)");

  std::string out =
      call("ui_act", "{" + app + R"(,"action":"fill","ref":")" + spin + R"(","value":"75"})");
  EXPECT_EQ(lines_of(out).front(), "1. fill " + spin + " \"75\" → ok") << out;
  EXPECT_EQ(pyatspi(factory,
                    "o = find(lambda o: o.getRoleName() == 'spin button')\n"
                    "print(text(o), o.queryValue().currentValue)\n"),
            "75 75.0\n");

  out = call("ui_act", "{" + app + R"(,"action":"click","ref":")" + toggle + R"("})");
  auto lines = lines_of(out);
  EXPECT_EQ(lines.front(), "1. click " + toggle + " → ok") << out;
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "~ [" + toggle + "] button \"togglebutton\" pressed"),
      lines.end())
      << out;
  EXPECT_EQ(pyatspi(factory,
                    "o = find(lambda o: o.getRoleName() == 'push button' and "
                    "o.name == 'togglebutton')\n"
                    "print('pressed' in states(o))\n"),
            "True\n");

  out = call("ui_act", "{" + app + R"(,"action":"click","ref":")" + box + R"("})");
  lines = lines_of(out);
  EXPECT_EQ(lines.front(), "1. click " + box + " → ok (clicked with the pointer)") << out;
  // The pointer's click also gives the box the focus.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "~ [" + box + "] checkbox \"checkbutton\" unchecked focused"),
            lines.end())
      << out;
  EXPECT_EQ(pyatspi(factory,
                    "o = find(lambda o: o.getRoleName() == 'check box' and "
                    "o.name == 'checkbutton')\n"
                    "print('checked' in states(o), 'focused' in states(o))\n"),
            "False True\n");
}

// gnome-calculator (GTK 4) runs a button's click 250 ms after the request: each click's change
// report showed the click before it (7 said "No change", + reported "7", 5 "7+", = "7+5").
// Each report now shows its own click's effect, as pyatspi reads the display right after.
TEST_F(EverydayApps, ACalculatorsClicksAreEachReportedWithTheirOwnEffect) {
  const pid_t calculator = start_program({"gnome-calculator"});
  const std::string app = R"("app":")" + std::to_string(calculator) + R"(")";
  const std::string snapshot = call("ui_snapshot", "{" + app + "}");
  static const std::regex display(R"re(~ \[e\d+\] \w+ "GtkSourceView" = "([^"]*)")re");
  // Each button is named by its label twice.
  for (const char* pattern : {R"(7 7)", R"(\+ \+)", R"(5 5)", R"(= =)"}) {
    SCOPED_TRACE(pattern);
    const std::string button = ref_of(snapshot, "button \"" + std::string(pattern) + "\"");
    const std::string out =
        call("ui_act", "{" + app + R"(,"action":"click","ref":")" + button + R"("})");
    std::smatch shown;
    const bool reported = std::regex_search(out, shown, display);
    EXPECT_TRUE(reported) << out;
    const std::string read =
        pyatspi(calculator, "print(text(find(lambda o: o.name == 'GtkSourceView')), end='')\n");
    EXPECT_EQ(reported ? shown[1].str() : std::string(), read) << out;
  }
  EXPECT_EQ(pyatspi(calculator, "print(text(find(lambda o: o.name == 'GtkSourceView')))\n"),
            "12\n");
}

// mousepad's preferences (GTK 3), its pages turned with the keyboard: no key press changes a
// check box, so no change report says one changed (a page shown for the first time may add
// its boxes), and every box keeps what pyatspi reads. A read made while the app redrew once
// reported three boxes unchecked and the next report checked again, while pyatspi read them
// checked throughout.
TEST_F(EverydayApps, KeyPressesThatChangeNoBoxReportNoBoxChange) {
  const pid_t pad = start_program({"mousepad"});
  const std::string app = R"("app":")" + std::to_string(pad) + R"(")";
  // Opened by another reader, as a user opens it.
  pyatspi(pad,
          "find(lambda o: o.getRoleName() == 'menu item' and "
          "o.name.startswith('Preferences')).queryAction().doAction(0)\n");
  std::string snapshot;
  ASSERT_TRUE(test::wait_until(
      [&] {
        snapshot = call("ui_snapshot", "{" + app + "}");
        return snapshot.find("window Mousepad Preferences") != std::string::npos;
      },
      10s, 20ms))
      << snapshot;
  const std::string boxes_script =
      "d = next(w for w in app if w.name == 'Mousepad Preferences')\n"
      "for o in pyatspi.utils.findAllDescendants(d, lambda o: o.getRoleName() == 'check box'):\n"
      "    print(o.name, 'checked' in states(o))\n";
  const std::string boxes = pyatspi(pad, boxes_script);
  EXPECT_NE(boxes.find("Remember window size True"), std::string::npos) << boxes;
  const std::string first_tab = ref_of(snapshot, R"(tab "View")");
  for (int turn = 0; turn < 5; ++turn) {
    SCOPED_TRACE(turn);
    const std::string out = call(
        "ui_act", "{" + app + R"(,"action":"press","ref":")" + first_tab + R"(","key":"Right"})");
    for (const auto& line : lines_of(out))
      EXPECT_FALSE(line.starts_with("~ ") && line.find("checkbox") != std::string::npos) << out;
    const std::string now = pyatspi(pad, boxes_script);
    EXPECT_TRUE(now.starts_with(boxes)) << now;
    // A box a page added is reported as pyatspi reads it.
    std::smatch added;
    static const std::regex added_box(R"re(\+ \[e\d+\] checkbox "([^"]*)" (un)?checked)re");
    for (auto at = out.cbegin(); std::regex_search(at, out.cend(), added, added_box);
         at = added[0].second)
      EXPECT_NE(now.find(added[1].str() + (added[2].matched ? " False\n" : " True\n")),
                std::string::npos)
          << out << now;
  }
}

}  // namespace
