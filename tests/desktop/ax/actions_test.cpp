// Element actions on a native app, on the fake desktop: the accessibility action or write comes
// first, the fallbacks follow in their order, the effect is read back, and every outcome and
// error has its exact text. Keys and clicks go to the app's own window unless the run has the
// screen and the app is in front.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ax/actions.h"
#include "ax/snapshot.h"
#include "core/json.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/fake_input.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;
using platform::AxPair;
using platform::AxValue;

// Performs one UI action at a time, written as JSON, on an in-memory tree of accessibility
// elements and compares the outcome text and the logs. A test adds elements to `fake_`, then calls
// `ref`, whose snapshot records references in `state_`, and passes these to `outcome`, which acts
// through the same state. Hooks such as `on_action`, `on_write` and `on_press` play the app's part
// and decide what a later read shows. Accessibility calls are logged in `fake_`, keys and clicks
// in `keys_`, and waits in `clock_`. Both logs grow through a test, so some checks look only at
// the end or at entries added since a mark.
ui_snapshot::UiAction parse(const std::string& json) {
  auto action = ui_snapshot::UiAction::parse(core::parse_json(json).value());
  EXPECT_TRUE(action.has_value()) << json;
  return *action;
}

// For checks where other entries in the log don't matter; neither order nor count is looked at.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// `computer_mode_` and `fake_.front` together decide whether input is real or sent to the app in
// the background. A test may change either between two actions, since both are consulted afresh
// for each one.
class AxActions : public ::testing::Test {
 protected:
  AxActions() {
    app_ = fake_.add_app(42, "Chart");
    window_ = fake_.add_window(app_, "Visit");
  }

  // Reads the window so references exist; the reference of the line named `name`.
  std::string ref(const std::string& name) {
    ax::Desktop desktop = fake_.desktop();
    // Besides returning the nodes, the snapshot leaves its references in `state_`, where
    // `perform_action` looks them up. Elements must therefore be added before their reference is
    // asked for.
    auto snapshot = ax::snapshot_app(desktop, state_, target_, computer_mode_);
    EXPECT_TRUE(snapshot.has_value());
    // The first line with exactly this name and a reference wins, so names should be unique within
    // a test. If none is found the test is marked failed but carries on with an empty reference.
    for (const auto& node : snapshot->nodes)
      if (node.name == name && node.ref) return *node.ref;
    ADD_FAILURE() << "no line named " << name;
    return "";
  }

  // Shares `state_` with `ref` but takes a new `ax::Desktop`, so nothing except the references
  // carries over from the snapshot. `running_` goes in with the input and lets a hook stop an
  // action halfway.
  core::Result<std::string> run(const std::string& json) {
    ax::Desktop desktop = fake_.desktop();
    ax::ActionInput input{keys_, running_};
    return ax::perform_action(desktop, state_, target_, parse(json), computer_mode_, input);
  }

  // A success without a remark reads "ok: " with nothing after it, which sets it apart from
  // successes that explain themselves, such as "ok: selected".
  std::string outcome(const std::string& json) {
    auto result = run(json);
    return result ? "ok: " + *result : "error: " + result.error().message();
  }

  // Pass an empty list of actions for a control that can't be pressed through accessibility, which
  // pushes a click on to the later fallbacks.
  AxElement button(const std::string& title, std::vector<std::string> actions = {"AXPress"}) {
    AxElement b = fake_.add(window_, "AXButton", {{"AXTitle", title}});
    fake_.node(b).actions = std::move(actions);
    return b;
  }

  // Declared before `fake_`, which is built from it; members are initialised in the order of
  // declaration.
  test::FakeClock clock_;
  test::FakeDesktop fake_{clock_};
  test::FakeInput keys_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  AxElement app_, window_;
  // The process id has to match the app added in the constructor, and the "42" in the expected
  // input lines is this same id.
  ax::AppTarget target_{"Chart", {}, {}, 42, true};
  ax::AxState state_;
  bool computer_mode_ = false;
};

TEST_F(AxActions, ClickPrefersTheActionThenSelectionThenTheParentThenThePointer) {
  AxElement save = button("Save");
  AxElement row = fake_.add(window_, "AXRow", {{"AXTitle", std::string("Row 1")}});
  // With no action to perform but a writable selection, a click on this row selects it.
  fake_.node(row).settable = {"AXSelected"};
  // A row with nothing of its own inside a group that presses.
  AxElement holder = fake_.add(window_, "AXGroup");
  fake_.node(holder).actions = {"AXPress"};
  // This row offers neither an action nor a writable selection, so the click climbs to `holder`.
  AxElement inner = fake_.add(holder, "AXRow", {{"AXTitle", std::string("Inner")}});
  AxElement canvas = button("Canvas", {});
  // The click goes to the middle of the frame: 100 + 40/2 and 50 + 20/2 give 120,60.
  fake_.set(canvas, "AXPosition", AxPair{100, 50});
  fake_.set(canvas, "AXSize", AxPair{40, 20});
  // An element without a usable frame is clicked at its parent's centre.
  AxElement thin = fake_.add(window_, "AXButton", {{"AXTitle", std::string("Thin")}});
  // `Thin` has no frame of its own and borrows the window's, so its click lands at 800/2, 600/2,
  // which is 400,300.
  fake_.set(window_, "AXPosition", AxPair{0, 0});
  fake_.set(window_, "AXSize", AxPair{800, 600});
  AxElement lost = fake_.add_app(43, "Other");
  (void)lost;

  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Save") + "\"}"), "ok: ");
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Row 1") + "\"}"), "ok: selected");
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Inner") + "\"}"),
            "ok: pressed its parent control");
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Canvas") + "\"}"),
            "ok: clicked with a background pointer event; check the result, and call "
            "request_screen if nothing changed");
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Thin") + "\"}"),
            "ok: clicked with a background pointer event; check the result, and call "
            "request_screen if nothing changed");
  // Two clicks for five actions: the first three were settled through accessibility and never
  // touched the pointer.
  EXPECT_EQ(keys_.events(),
            (std::vector<std::string>{"click 42 120,60 x1 bg", "click 42 400,300 x1 bg"}));
  EXPECT_TRUE(contains(fake_.events(), "action " + save.path + " AXPress"));
  // The press is logged for the group and not for the row that was named in the action.
  EXPECT_TRUE(contains(fake_.events(), "action " + holder.path + " AXPress"));
  (void)inner;
  (void)thin;
}

TEST_F(AxActions, ThePointerIsTheRealOneOnlyWithTheScreen) {
  AxElement canvas = button("Canvas", {});
  fake_.set(canvas, "AXPosition", AxPair{100, 50});
  fake_.set(canvas, "AXSize", AxPair{40, 20});
  AxElement nowhere = button("Nowhere", {});
  // Takes away the parent's position too. Otherwise `Nowhere` would be clicked at the window's
  // centre, as a button without a frame is in the test above.
  fake_.set(window_, "AXPosition", AxValue{});
  // Both this and the app being in front are needed for the real pointer; the second half of the
  // test takes them away one after the other.
  computer_mode_ = true;
  fake_.front = 42;
  EXPECT_EQ(outcome(R"({"action":"double_click","ref":")" + ref("Canvas") + "\"}"),
            "ok: clicked with the pointer");
  EXPECT_EQ(outcome(R"({"action":"hover","ref":")" + ref("Canvas") + "\"}"), "ok: ");
  // A double click is one entry with a count of 2, and hovering moves the pointer without
  // clicking.
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{"click 42 120,60 x2 fg", "move 120,60"}));
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Nowhere") + "\"}"),
            "error: this element has no accessibility action and no position on screen; it "
            "needs the screen (request_screen) or a different control");
  // With the screen but another app in front, the click goes to the app's window alone.
  fake_.front = 7;
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + ref("Canvas") + "\"}"),
            "ok: clicked with a background pointer event; check the result, and call "
            "request_screen if nothing changed");
  EXPECT_EQ(keys_.events().back(), "click 42 120,60 x1 bg");
  // A click can fall back to a background event, but a hover can't, so without the screen it is
  // refused outright.
  computer_mode_ = false;
  EXPECT_EQ(outcome(R"({"action":"hover","ref":")" + ref("Canvas") + "\"}"),
            "error: hover needs the pointer; native apps only support it after request_screen");
  (void)nowhere;
}

TEST_F(AxActions, CheckReadsTheBoxBackAfterClicking) {
  // One box holds its state as a number and the other as a bool, so both kinds of value have to be
  // understood.
  AxElement box =
      fake_.add(window_, "AXCheckBox", {{"AXTitle", std::string("Consent")}, {"AXValue", 1.0}});
  fake_.node(box).actions = {"AXPress"};
  AxElement stuck =
      fake_.add(window_, "AXCheckBox", {{"AXTitle", std::string("Stuck")}, {"AXValue", false}});
  fake_.node(stuck).actions = {"AXPress"};
  // The first reference is used after a second snapshot has been taken, so references must outlive
  // later snapshots of an unchanged window.
  const std::string consent = ref("Consent"), stuck_ref = ref("Stuck");
  // Waits made so far are left out of the comparison at the end.
  const auto sleeps_before = clock_.sleeps().size();
  // `Consent` flips on each press while `Stuck` ignores it, yet both report success. Only reading
  // the value back can tell them apart.
  fake_.on_action = [&](const AxElement& element, std::string_view) {
    if (element == box) {
      auto* value = std::get_if<double>(&fake_.node(box).attributes["AXValue"]);
      fake_.set(box, "AXValue", *value > 0 ? 0.0 : 1.0);
    }
    return platform::ax_code::kSuccess;
  };
  // A box already in the wanted state isn't pressed. A press here would flip it to unchecked and
  // upset the calls that follow.
  EXPECT_EQ(outcome(R"({"action":"check","ref":")" + consent + "\"}"), "ok: already checked");
  EXPECT_EQ(outcome(R"({"action":"uncheck","ref":")" + consent + "\"}"), "ok: ");
  EXPECT_EQ(outcome(R"({"action":"uncheck","ref":")" + consent + "\"}"), "ok: already unchecked");
  EXPECT_EQ(outcome(R"({"action":"check","ref":")" + stuck_ref + "\"}"),
            "error: the checkbox did not change");
  // The stuck box is read again for a second before it counts as unchanged.
  std::vector<core::Clock::Duration> expected{150ms, 150ms};
  // Twenty reads 50 ms apart make up the second. The two waits of 150 ms match the two calls that
  // press a box; the two "already" outcomes add none.
  expected.insert(expected.end(), 20, 50ms);
  auto sleeps = clock_.sleeps();
  EXPECT_EQ(std::vector<core::Clock::Duration>(sleeps.begin() + sleeps_before, sleeps.end()),
            expected);
}

// A toolkit that answers late (GTK 4): a box that ticks only after a while counts as ticked, a
// written value that shows only after a while is not typed again, and a background pointer click
// that left a box as it was is not reported as done.
TEST_F(AxActions, LateAnswersAreWaitedForAndAnUnchangedBoxIsNotAClick) {
  AxElement slow =
      fake_.add(window_, "AXCheckBox", {{"AXTitle", std::string("Slow")}, {"AXValue", false}});
  fake_.node(slow).actions = {"AXPress"};
  // No action and a frame of its own, so this box can only be clicked with the pointer, at 10 +
  // 20/2 = 20 both ways.
  AxElement deaf =
      fake_.add(window_, "AXCheckBox", {{"AXTitle", std::string("Deaf")}, {"AXValue", false}});
  fake_.set(deaf, "AXPosition", AxPair{10, 10});
  fake_.set(deaf, "AXSize", AxPair{20, 20});
  AxElement note = fake_.add(window_, "AXTextField",
                             {{"AXTitle", std::string("Note")}, {"AXValue", std::string("old")}});
  fake_.node(note).settable = {"AXValue"};
  const std::string slow_ref = ref("Slow"), deaf_ref = ref("Deaf"), note_ref = ref("Note");
  // Each answers 400 ms after it was asked.
  std::optional<core::Clock::Instant> due;
  // `late`, `coming` and `due` hold a single pending answer, so each action must have received its
  // answer before the next one starts.
  AxElement late;
  AxValue coming;
  // Reports success at once but leaves the box as it is until 400 ms have passed on the fake
  // clock.
  fake_.on_action = [&](const AxElement& element, std::string_view) {
    late = element;
    coming = true;
    due = clock_.now() + 400ms;
    return platform::ax_code::kSuccess;
  };
  // The new value is already stored when this hook runs. It is kept aside as the coming answer and
  // the old text is put back, so an early read sees "old".
  fake_.on_write = [&](const AxElement& element, std::string_view) {
    late = element;
    coming = fake_.node(element).attributes["AXValue"];
    fake_.set(element, "AXValue", std::string("old"));
    due = clock_.now() + 400ms;
  };
  // The answer is delivered by a read made after it has fallen due. An action that reads once and
  // gives up never sees it, while one that waits and reads again does.
  fake_.on_read = [&](const AxElement&, std::string_view) {
    if (due && clock_.now() >= *due) {
      due.reset();
      fake_.set(late, "AXValue", coming);
    }
  };
  EXPECT_EQ(outcome(R"({"action":"check","ref":")" + slow_ref + "\"}"), "ok: ");
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + note_ref + R"(","value":"new"})"), "ok: ");
  EXPECT_EQ(fake_.node(note).attributes["AXValue"], AxValue(std::string("new")));
  // The hooks never fire for a pointer click, so the box keeps its value and the click is reported
  // as having failed, even though the event was sent.
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + deaf_ref + "\"}"),
            "error: the checkbox did not change");
  // No typing is logged, so the slow note field was waited for and not filled a second time from
  // the keyboard.
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{"click 42 20,20 x1 bg"}));
}

TEST_F(AxActions, FillWritesTheValueOrTypesItAndJudgesTheReadBack) {
  // Each field takes another way: `Name` keeps what is written, `Phone` reformats it, `Web`
  // ignores it and has to be typed into, and `Stubborn` can be neither written nor focused.
  AxElement name = fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Name")}});
  fake_.node(name).settable = {"AXValue"};
  AxElement phone = fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Phone")}});
  fake_.node(phone).settable = {"AXValue"};
  AxElement web = fake_.add(window_, "AXTextField",
                            {{"AXTitle", std::string("Web")}, {"AXValue", std::string("old")}});
  fake_.node(web).settable = {"AXValue", "AXSelectedTextRange"};
  AxElement stubborn = fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Stubborn")}});
  AxElement secret = fake_.add(
      window_, "AXTextField",
      {{"AXTitle", std::string("Secret")}, {"AXSubrole", std::string("AXSecureTextField")}});
  fake_.node(secret).settable = {"AXValue"};
  // Runs after the fake has stored the value, so whatever is set here is what the read-back finds.
  fake_.on_write = [&](const AxElement& element, std::string_view attribute) {
    if (element == phone) fake_.set(phone, "AXValue", std::string("(555) 123-4567"));
    // The web field ignores the write: its text stays as it was.
    if (element == web && attribute == "AXValue") fake_.set(web, "AXValue", std::string("old"));
  };
  // Typing reaches the web field once it has focus.
  keys_.on_type = [&](std::string_view text) { fake_.set(web, "AXValue", std::string(text)); };
  // Without the screen, typing is limited to a field that already has the focus. `Stubborn` lacks
  // it and is refused below.
  fake_.set(web, "AXFocused", true);

  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Name") + R"(","value":"Jane"})"), "ok: ");
  // The field shows other characters than were written, so the text is passed back for the model
  // to judge. It is neither a failure nor a reason to type again.
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Phone") + R"(","value":"5551234567"})"),
            "ok: field shows \"(555) 123-4567\"");
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Web") + R"(","value":"née"})"),
            "ok: typed");
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Secret") + R"(","value":"pw"})"), "ok: ");
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Stubborn") + R"(","value":"x"})"),
            "error: the field would not take keyboard focus, so nothing was typed; it needs the "
            "screen or a different control");
  // Of the five fields, one was typed into; the "bg" at the end shows that the text went to the
  // app's window.
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{R"(type 42 "née" bg)"}));
  // Without the screen nothing is focused through the toolkit (it would raise the window); the
  // old text was selected before typing over it.
  auto events = fake_.events();
  // Counts writes of the focus by the action itself. The focus given to `Web` during set-up isn't
  // in the log, or this couldn't be zero.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const std::string& e) { return e.find("AXFocused") != std::string::npos; }),
      0);
  // The range is a start and a length: 0,3 covers the three letters of "old", so the typed text
  // replaces them and isn't added to them.
  EXPECT_NE(std::find(events.begin(), events.end(), "set " + web.path + " AXSelectedTextRange=0,3"),
            events.end());
  (void)stubborn;
}

TEST_F(AxActions, FillWithTheScreenFocusesAndClearsWithTheDeleteChord) {
  computer_mode_ = true;
  fake_.front = 42;
  AxElement field = fake_.add(window_, "AXTextField",
                              {{"AXTitle", std::string("Note")}, {"AXValue", std::string("abc")}});
  // The selection can be written but the value can't, which rules out clearing the field by a
  // direct write.
  fake_.node(field).settable = {"AXSelectedTextRange"};
  // Stands for the app deleting its selected text; the read-back then finds the empty value that
  // was asked for.
  keys_.on_press = [&](const platform::KeyStroke&) { fake_.set(field, "AXValue", std::string()); };
  EXPECT_EQ(outcome(R"({"action":"fill","ref":")" + ref("Note") + R"(","value":""})"), "ok: typed");
  // An empty value leaves nothing to type, so a single key press on the selected text does the
  // whole job. It is a foreground one because the app is in front.
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{"press 42 code51 fg"}));
  EXPECT_TRUE(contains(fake_.events(), "set " + field.path + " AXFocused=true"));
  EXPECT_TRUE(contains(fake_.events(), "set " + field.path + " AXSelectedTextRange=0,3"));
}

// Taking the focus raises the window on this desktop: only with the screen and the app in front
// is it asked for; elsewhere the field that has it already is left so, and any other is refused
// with what to do instead.
TEST_F(AxActions, FocusIsTakenOnlyWithTheScreenAndTheAppInFront) {
  // `Note` starts without the focus and `Other` with it, so the same refusal can be tested against
  // the case where nothing needs doing.
  AxElement field = fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Note")}});
  AxElement other =
      fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Other")}, {"AXFocused", true}});
  // `asked` says whether a write of the focus is expected in the log, which keeps a refusal from
  // passing if the focus was taken all the same.
  struct Case {
    const char* what;
    bool computer_mode;
    std::int32_t front;
    const char* name;
    std::string outcome;
    bool asked;
  } cases[] = {
      {"screen, app in front", true, 42, "Note", "ok: ", true},
      {"browser mode", false, 42, "Note",
       "error: focusing would bring the app's window to the front, so the focus was left where "
       "it is; fill types into a field without it, or call request_screen to use the screen",
       false},
      {"screen, another app in front", true, 7, "Note",
       "error: focusing would bring the app's window to the front, so the focus was left where "
       "it is; fill types into a field without it, or focus the app's window first",
       false},
      {"browser mode, focused already", false, 42, "Other", "ok: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    computer_mode_ = c.computer_mode;
    fake_.front = c.front;
    // The first case leaves this field focused. Without the reset the later cases would find the
    // focus already there and succeed instead of being refused.
    fake_.set(field, "AXFocused", false);
    const std::string r = ref(c.name);
    // Marks where this case's entries begin, after the snapshot, so the focus write of an earlier
    // case isn't counted again.
    const auto before = fake_.events().size();
    EXPECT_EQ(outcome(R"({"action":"focus","ref":")" + r + "\"}"), c.outcome);
    auto events = fake_.events();
    const bool asked = std::any_of(
        events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
        [](const std::string& e) { return e.find("AXFocused=true") != std::string::npos; });
    EXPECT_EQ(asked, c.asked);
  }
  (void)other;
}

TEST_F(AxActions, SelectFindsTheOptionOrListsThem) {
  AxElement popup = fake_.add(window_, "AXPopUpButton", {{"AXTitle", std::string("Size")}});
  fake_.node(popup).actions = {"AXPress"};
  AxElement menu = fake_.add(popup, "AXMenu");
  // The menu can be cancelled, which is how a failed search closes it again.
  fake_.node(menu).actions = {"AXCancel"};
  std::vector<AxElement> items;
  for (const char* title : {"Small", "Medium", "Large…", "Save As…"}) {
    items.push_back(fake_.add(menu, "AXMenuItem", {{"AXTitle", std::string(title)}}));
    fake_.node(items.back()).actions = {"AXPress"};
  }
  button("Plain");
  const std::string size = ref("Size");
  // The option's title ends in an ellipsis that the request leaves out, and the two still match.
  EXPECT_EQ(outcome(R"({"action":"select","ref":")" + size + R"(","value":"Large"})"), "ok: ");
  EXPECT_EQ(fake_.events().back(), "action " + items[2].path + " AXPress");
  // Three dots in the request match the single ellipsis character of the title.
  EXPECT_EQ(outcome(R"({"action":"select","ref":")" + size + R"(","value":"Save As..."})"), "ok: ");
  EXPECT_EQ(fake_.events().back(), "action " + items[3].path + " AXPress");
  EXPECT_EQ(outcome(R"({"action":"select","ref":")" + size + R"(","value":"Huge"})"),
            "error: no option \"Huge\"; options: Small | Medium | Large… | Save As…");
  // After a value that isn't found the menu is cancelled, so it doesn't stay open over the app.
  // The error lists the titles as the app shows them, ready for another try.
  EXPECT_EQ(fake_.events().back(), "action " + menu.path + " AXCancel");
  // Refused by role, although the button could be pressed.
  EXPECT_EQ(outcome(R"({"action":"select","ref":")" + ref("Plain") + R"(","value":"x"})"),
            "error: select works on popups and combo boxes, not button");
}

TEST_F(AxActions, PressUsesTheElementsActionOrPostsTheChord) {
  // Offers both actions so the test can show that Enter picks `AXConfirm` over the plain press.
  AxElement ok = button("OK", {"AXPress", "AXConfirm"});
  AxElement field = fake_.add(window_, "AXTextField", {{"AXTitle", std::string("Query")}});
  keys_.current_layout = platform::KeyLayout{};
  // Letters are turned into key codes through the layout: this entry is why "cmd+s" shows up as
  // key39 in the log.
  keys_.current_layout->add(0, U's', 39, 0);
  EXPECT_EQ(outcome(R"({"action":"press","ref":")" + ref("OK") + R"(","key":"Enter"})"), "ok: ");
  EXPECT_EQ(fake_.events().back(), "action " + ok.path + " AXConfirm");
  // Without a reference the key goes to the app's focused element, and none has been set yet.
  EXPECT_EQ(outcome(R"({"action":"press","key":"cmd+s"})"),
            "error: nothing is focused; pass a ref");
  fake_.set(app_, "AXFocusedUIElement", field);
  // A shortcut may act out of sight (a save): an unchanged field is noted, not a failure.
  EXPECT_EQ(outcome(R"({"action":"press","key":"cmd+s"})"), "ok: no visible change in the element");
  // Now the chord changes the focused field, so the same call succeeds without the remark.
  keys_.on_press = [&](const platform::KeyStroke&) {
    fake_.set(field, "AXValue", std::string("saved"));
  };
  EXPECT_EQ(outcome(R"({"action":"press","key":"cmd+s"})"), "ok: ");
  // A chord of modifiers alone is turned down before anything is posted, which leaves just two
  // presses in the log below.
  EXPECT_EQ(outcome(R"({"action":"press","key":"cmd+shift"})"), "error: \"cmd+shift\" has no key");
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{"press 42 ctrl+key39/g0/l0 bg",
                                                      "press 42 ctrl+key39/g0/l0 bg"}));
}

// An app behind others gets keys through the element itself (a key sent to its window would go
// to whatever has the focus there, or be dropped), and a key counts only once the element shows
// it, read again for as long as a slow toolkit takes.
TEST_F(AxActions, KeysForAnAppInTheBackgroundGoThroughTheElementAndMustShow) {
  // The caret is a start and a length, so 1,0 sits between "a" and "b" with nothing selected.
  // Because text and range can both be written, editing keys can be carried out as writes.
  AxElement name = fake_.add(window_, "AXTextField",
                             {{"AXTitle", std::string("Name")},
                              {"AXValue", std::string("abc")},
                              {"AXSelectedTextRange", AxPair{1, 0}}});
  fake_.node(name).settable = {"AXValue", "AXSelectedTextRange"};
  // Starts at 5 with steps of 0.5 and a maximum of 5.5, which leaves room for exactly one step up.
  AxElement dose = fake_.add(window_, "AXIncrementor",
                             {{"AXTitle", std::string("Dose")},
                              {"AXValue", std::string("5")},
                              {std::string(platform::kNumericValue), 5.0},
                              {"AXValueIncrement", 0.5},
                              {"AXMaxValue", 5.5}});
  fake_.node(dose).settable = {"AXValue"};
  // Plays the spin button's app: the number written as the value becomes the one it shows. The
  // write has to be a double, or `std::get` throws.
  fake_.on_write = [&](const AxElement& element, std::string_view) {
    if (element != dose) return;
    const double now = std::get<double>(fake_.node(dose).attributes["AXValue"]);
    fake_.set(dose, std::string(platform::kNumericValue), now);
  };
  // A control that has no actions and no text to edit, so a key can't be applied to it directly.
  AxElement label = button("Label", {});
  keys_.current_layout = platform::KeyLayout{};
  // Only "x" is in the layout. "shift+z" works below all the same, since a key carried out on the
  // element needs no key code.
  keys_.current_layout->add(0, U'x', 53, 0);
  const std::string n = ref("Name"), d = ref("Dose"), l = ref("Label");
  auto press = [&](const std::string& r, const std::string& key) {
    return outcome(R"({"action":"press","ref":")" + r + R"(","key":")" + key + "\"}");
  };
  struct Case {
    std::string ref, key, outcome, value;
    AxPair caret;
  };
  // Each row starts from the text and caret the previous one left, so their order matters. From
  // "abc" with the caret at 1, "x" gives "axbc" at 2, "shift+z" gives "axZbc" at 3, End moves to 5
  // and BackSpace removes the "c". After Home, "Delete" has nothing before the caret to remove,
  // while "forwarddelete" takes the "a" after it.
  const Case cases[] = {
      {n, "x", "ok: ", "axbc", {2, 0}},
      {n, "shift+z", "ok: ", "axZbc", {3, 0}},
      {n, "End", "ok: ", "axZbc", {5, 0}},
      {n, "BackSpace", "ok: ", "axZb", {4, 0}},
      {n, "Home", "ok: ", "axZb", {0, 0}},
      {n, "Delete", "error: the key had no visible effect on the element", "axZb", {0, 0}},
      {n, "forwarddelete", "ok: ", "xZb", {0, 0}},
      {n, "Right", "ok: ", "xZb", {1, 0}},
  };
  for (const auto& c : cases) {
    // Waits are counted per key, to tell an effect seen on the first read from one that was waited
    // for.
    const auto sleeps_before = clock_.sleeps().size();
    EXPECT_EQ(press(c.ref, c.key), c.outcome) << c.key;
    EXPECT_EQ(fake_.node(name).attributes["AXValue"], AxValue(c.value)) << c.key;
    EXPECT_EQ(fake_.node(name).attributes["AXSelectedTextRange"], AxValue(c.caret)) << c.key;
    // Delete (backspace) at the start changes nothing and is read again for a second; the rest
    // show at once.
    EXPECT_EQ(clock_.sleeps().size() - sleeps_before, c.key == "Delete" ? 20u : 0u) << c.key;
  }

  // A spin button steps by its own increment up to its maximum.
  EXPECT_EQ(press(d, "Up"), "ok: ");
  // One step up from 5.0 gives 5.5, the maximum.
  EXPECT_EQ(fake_.node(dose).attributes[std::string(platform::kNumericValue)], AxValue(5.5));
  // Another step would give 6.0, past the maximum, so the value stays put and the key is reported
  // as having no effect.
  EXPECT_EQ(press(d, "Up"), "error: the key had no visible effect on the element");
  EXPECT_EQ(press(d, "Down"), "ok: ");
  EXPECT_EQ(fake_.node(dose).attributes[std::string(platform::kNumericValue)], AxValue(5.0));

  // Nothing of the element's own takes a key: it is sent to the app's window and must show.
  EXPECT_TRUE(keys_.events().empty());
  EXPECT_EQ(press(l, "x"), "error: the key had no visible effect on the element");
  // This is the first entry in the input log: none of the keys for `Name` and `Dose` were sent to
  // the window.
  EXPECT_EQ(keys_.events(), (std::vector<std::string>{"press 42 key53/g0/l0 bg"}));
  // The change doesn't have to be in the value: gaining the focus is enough for the key to count
  // as shown.
  keys_.on_press = [&](const platform::KeyStroke&) { fake_.set(label, "AXFocused", true); };
  EXPECT_EQ(press(l, "x"), "ok: ");
}

TEST_F(AxActions, ScrollPagesOrMovesTheBarAndCapsThePages) {
  // Has no paging action at first, so scrolling has to move the bar instead.
  AxElement area = fake_.add(window_, "AXScrollArea");
  AxElement row = fake_.add(area, "AXRow", {{"AXTitle", std::string("Row 1")}});
  AxElement bar = fake_.add(area, "AXScrollBar", {{"AXValue", 0.5}});
  fake_.node(bar).settable = {"AXValue"};
  // The area names its vertical bar through this attribute. There is no horizontal one, so
  // scrolling left finds nothing to move.
  fake_.set(area, "AXVerticalScrollBar", bar);
  // The reference is to a row, and the scroll area is found from there among its parents.
  const std::string r = ref("Row 1");
  EXPECT_EQ(outcome(R"({"action":"scroll","ref":")" + r + R"(","direction":"down","pages":3})"),
            "ok: ");
  EXPECT_EQ(fake_.events().back(), "set " + bar.path + " AXValue=1");
  // The bar already stands at 1, its end, so the action succeeds with a remark and the model knows
  // to stop scrolling.
  EXPECT_EQ(outcome(R"({"action":"scroll","ref":")" + r + R"(","direction":"down"})"),
            "ok: already at the end");
  EXPECT_EQ(outcome(R"({"action":"scroll","ref":")" + r + R"(","direction":"left"})"),
            "error: nothing to scroll Left");

  // Paging actions, a huge page count capped, and a stop between pages.
  fake_.node(area).actions = {"AXScrollDownByPage"};
  int pages = 0;
  // The stop at 60 lies beyond the cap of 50 and isn't reached. If the cap were lost, it would end
  // the loop and fail the test long before four billion pages.
  fake_.on_action = [&](const AxElement&, std::string_view) {
    if (++pages == 60) running_->store(false);
    return platform::ax_code::kSuccess;
  };
  EXPECT_EQ(outcome(R"({"action":"scroll","direction":"down","pages":4294967295})"), "ok: ");
  EXPECT_EQ(pages, 50);
  // The second hook counts from zero again; `running_` is still true because the first one never
  // got to 60.
  pages = 0;
  fake_.on_action = [&](const AxElement&, std::string_view) {
    if (++pages == 2) running_->store(false);
    return platform::ax_code::kSuccess;
  };
  // The stop arrives during the second page and is noticed before the third, so 2 of the 10 pages
  // are scrolled and the action reports an error.
  EXPECT_EQ(outcome(R"({"action":"scroll","direction":"down","pages":10})"), "error: stopped");
  EXPECT_EQ(pages, 2);
  (void)row;
}

TEST_F(AxActions, NothingScrollableWhenTheSearchEndsBeforeAScrollArea) {
  // These groups stand before the scroll area, so the search uses up its limit on them. It then
  // gives up as if the area weren't there, which keeps a huge window from stalling an action.
  for (int i = 0; i < 301; ++i)
    fake_.add(window_, "AXGroup");
  fake_.add(window_, "AXScrollArea");
  EXPECT_EQ(outcome(R"({"action":"scroll","direction":"down"})"), "error: nothing scrollable here");
}

TEST_F(AxActions, MenuWalksTitlesWithoutOpeningMenus) {
  AxElement bar = fake_.add(window_, "AXMenuBar");
  // The menu bar is looked up through this attribute of the app.
  fake_.set(app_, "AXMenuBar", bar);
  AxElement file = fake_.add(bar, "AXMenuBarItem", {{"AXTitle", std::string("File")}});
  AxElement menu = fake_.add(file, "AXMenu");
  AxElement pdf = fake_.add(menu, "AXMenuItem",
                            {{"AXTitle", std::string("Export as PDF…")}, {"AXEnabled", true}});
  fake_.node(pdf).actions = {"AXPress"};
  fake_.add(menu, "AXMenuItem", {{"AXTitle", std::string("Print")}, {"AXEnabled", false}});
  // As with options, three dots stand for the title's ellipsis character.
  EXPECT_EQ(outcome(R"({"action":"menu","path":"File > Export as PDF..."})"), "ok: ");
  // The whole log is this one press: "File" was walked through by reading its children, and no
  // menu was opened on the way.
  EXPECT_EQ(fake_.events(), (std::vector<std::string>{"action " + pdf.path + " AXPress"}));
  // The item is found but turned down because it is disabled, which gives a clearer answer than a
  // missing item would.
  EXPECT_EQ(outcome(R"({"action":"menu","path":"File > Print"})"),
            "error: menu item \"Print\" is disabled");
  // The error lists the titles at the level where the path broke off, here the bar itself.
  EXPECT_EQ(outcome(R"({"action":"menu","path":"Edit"})"),
            "error: no menu item \"Edit\"; available: File");
  (void)file;
}

// GTK's and LibreOffice's menus are their own titles and hold a submenu among their items; Qt's
// title items hold a nameless popup menu of items. The menu's own items are the ones a path
// names, whatever submenu comes first.
TEST_F(AxActions, MenuReadsTheMenusOwnItemsPastItsSubmenus) {
  AxElement bar = fake_.add(window_, "AXMenuBar");
  fake_.set(app_, "AXMenuBar", bar);
  // Every entry can be pressed, submenus included, so pressing the wrong one would show in the
  // log.
  auto item = [&](const AxElement& parent, const char* role, const char* title) {
    AxElement e = fake_.add(parent, role, {{"AXTitle", std::string(title)}});
    fake_.node(e).actions = {"AXPress"};
    return e;
  };
  AxElement edit = item(bar, "AXMenu", "Edit");
  // The trailing spaces belong to the titles as the app gives them. They are ignored when matching
  // and left out of the list in the error.
  item(edit, "AXMenuItem", "Undo      ");
  AxElement special = item(edit, "AXMenu", "Paste Special      ");
  item(special, "AXMenuItem", "Paste from History");
  AxElement column = item(special, "AXMenuItem", "Paste as Column");
  // Comes after a submenu that has items of its own, so a search that took the first nested items
  // for the menu's would miss it.
  AxElement all = item(edit, "AXMenuItem", "Select All      ");
  AxElement convert = item(edit, "AXMenu", "Convert      ");
  AxElement upper = item(convert, "AXMenuItem", "To Uppercase");
  AxElement options = item(bar, "AXMenuItem", "Options");
  // Has no title and so can't be named in a path; "Options > Line Numbers" has to pass through it.
  AxElement popup = fake_.add(options, "AXMenu");
  AxElement numbers = item(popup, "AXMenuItem", "Line Numbers");

  struct Case {
    const char* path;
    std::string result;
    std::string pressed;
  } cases[] = {
      {"Edit > Select All", "ok: ", all.path},
      {"Edit > Convert > To Uppercase", "ok: ", upper.path},
      {"Edit > Paste Special > Paste as Column", "ok: ", column.path},
      {"Options > Line Numbers", "ok: ", numbers.path},
      {"Edit > Redo",
       "error: no menu item \"Redo\"; available: Undo | Paste Special | Select All | Convert", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto before = fake_.events().size();
    EXPECT_EQ(outcome(std::string(R"({"action":"menu","path":")") + c.path + "\"}"), c.result);
    // A path that names no item presses nothing.
    const std::vector<std::string> pressed = {"action " + c.pressed + " AXPress"};
    auto events = fake_.events();
    // Drops what earlier cases logged, leaving this case's entries to be compared exactly. One
    // press is expected for the last item of the path and none for the submenus leading to it.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(events, c.pressed.empty() ? std::vector<std::string>{} : pressed);
  }
}

TEST_F(AxActions, StaleAndForeignReferences) {
  AxElement save = button("Save");
  const std::string r = ref("Save");
  // Both ends of the drag are valid references, so the refusal is about the action itself.
  EXPECT_EQ(outcome(R"({"action":"drag","ref":")" + r + R"(","to":")" + r + "\"}"),
            "error: drag is only available in web pages");
  EXPECT_EQ(outcome(R"({"action":"click","ref":"e99"})"),
            "error: unknown ref e99; take a fresh ui_snapshot and use a ref from it");
  // The app says the element is gone although it is still in the tree, as when a window is rebuilt
  // after a snapshot.
  fake_.on_action = [](const AxElement&, std::string_view) {
    return platform::ax_code::kInvalidElement;
  };
  // A vanished element ends the action with advice to look again; the click doesn't move on to the
  // parent or the pointer, which could hit something else.
  EXPECT_EQ(outcome(R"({"action":"click","ref":")" + r + "\"}"),
            "error: the element no longer exists; take a fresh ui_snapshot");
  (void)save;
}

}  // namespace
