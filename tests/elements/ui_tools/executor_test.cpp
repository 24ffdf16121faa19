// The executor's steps over a scripted driver: step lines, the stop at the first failure, the
// one retry of a stale reference (only against the same target's snapshot), the change report,
// screenshots by policy, and what the memory holds afterwards.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "rt/runtime.h"
#include "ui_tools/executor.h"

namespace {

using ui_snapshot::Snapshot;
using ui_snapshot::UiAction;
using ui_snapshot::UiNode;
using ui_tools::ObservationMemory;
using ui_tools::ShotPolicy;

// The ref is set afterwards because context() is not given one.
UiNode control(std::string role, std::string name, std::string ref) {
  UiNode node = UiNode::context(role, name, 0, true);
  node.ref = std::move(ref);
  return node;
}

Snapshot window(std::string key, std::vector<UiNode> nodes) {
  return Snapshot{std::move(key), "App: Chart — Window: Visit", std::move(nodes), std::nullopt,
                  false};
}

// Three controls are enough for the list not to count as sparse; the policy cases below attach a
// WhenThin screenshot for two controls but not for these three.
Snapshot rich(std::string key = "w1") {
  return window(key, {control("button", "Save", "e1"), control("button", "Print", "e2"),
                      control("textbox", "Name", "e3")});
}

// Uses the real parser, so the tests start from JSON actions; both value() calls take valid input
// for granted.
UiAction act(const std::string& json) {
  return UiAction::parse(core::parse_json(json).value()).value();
}

// Plays the UI for run_actions and observe: reads come from a queue, actions are answered by a
// function, and the log keeps the order of the calls so that a test can prove a retry or its
// absence.
struct ScriptedDriver {
  // Taken from the front, one per read. A test must queue an entry for each read it expects, since
  // front() on an empty deque is undefined.
  std::deque<core::Result<Snapshot>> observations;
  // Succeeds with an empty string, which the step line shows as a bare "ok" without parentheses.
  std::function<core::Result<std::string>(const UiAction&)> on_perform =
      [](const UiAction&) -> core::Result<std::string> { return std::string(); };
  core::Result<std::string> shot = std::string("SHOT");
  std::vector<std::string> log;

  boost::asio::awaitable<core::Result<Snapshot>> observe() {
    log.push_back("observe");
    // Moved out before pop_front destroys the element.
    auto next = std::move(observations.front());
    observations.pop_front();
    co_return next;
  }
  boost::asio::awaitable<core::Result<std::string>> perform(const UiAction& action) {
    // Logged before the answer is worked out, so failed actions appear in the log too.
    log.push_back("perform " + action.describe());
    co_return on_perform(action);
  }
  boost::asio::awaitable<core::Result<std::string>> screenshot() {
    log.push_back("screenshot");
    co_return shot;
  }
};

class Executor : public ::testing::Test {
 protected:
  // block_on returns once the coroutine has finished, so the list and target parameters outlive
  // their use inside it.
  ui_tools::UiToolOutput actions(std::vector<UiAction> list, std::string target = "app:42") {
    return rt::block_on(runtime_, ui_tools::run_actions(driver_, memory_, target, list));
  }
  // Unlike actions(), this can fail as a whole: a failed read is the call's error here, while
  // after actions it becomes part of the text.
  core::Result<ui_tools::UiToolOutput> snapshot(ui_snapshot::SnapshotRequest request,
                                                ShotPolicy policy) {
    return rt::block_on(runtime_, ui_tools::observe(driver_, memory_, "app:42", request, policy));
  }

  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  ScriptedDriver driver_;
  // Tests assign a snapshot and its target directly, as if an earlier call had left them there.
  ObservationMemory memory_;
};

TEST_F(Executor, ABatchStopsAtTheFirstFailureAndReportsTheChange) {
  const Snapshot before = rich();
  // Filed under the target that actions() uses by default, which makes this snapshot the base of
  // the change report.
  memory_ = {before, "app:42"};
  Snapshot after = rich();
  after.nodes.push_back(control("button", "Done", "e4"));
  // One read is enough: the failure below is not a stale reference, so the UI is read only for the
  // report.
  driver_.observations = {after};
  driver_.on_perform = [](const UiAction& a) -> core::Result<std::string> {
    if (a.describe() == "click e2") return core::fail("the app did not respond (it may be busy)");
    return std::string("typed");
  };
  auto out =
      actions({act(R"({"action":"fill","ref":"e3","value":"Jo"})"),
               act(R"({"action":"click","ref":"e2"})"), act(R"({"action":"click","ref":"e1"})")});
  EXPECT_EQ(out.text,
            "1. fill e3 \"Jo\" → ok (typed)\n"
            "2. click e2 → failed: the app did not respond (it may be busy)\n"
            "Stopped at the first failure; 1 later step(s) not run.\n\n" +
                after.render_after_change(&before, ui_snapshot::kPageBudget));
  EXPECT_FALSE(out.screenshot);
  // The memory moves on to the new reading even though the batch failed.
  EXPECT_EQ(memory_.snapshot, after);

  // The last action failing: no stop line.
  driver_.observations = {after};
  out = actions({act(R"({"action":"click","ref":"e1"})"), act(R"({"action":"click","ref":"e2"})")});
  EXPECT_EQ(out.text.substr(0, out.text.find("\n\n")),
            "1. click e1 → ok (typed)\n2. click e2 → failed: the app did not respond (it may be "
            "busy)");
}

TEST_F(Executor, AStaleReferenceIsRetriedOnceAgainstTheSameTargetsSnapshot) {
  memory_ = {rich(), "app:42"};
  // Every ref is new and the order differs: Print was e2 and is now e7, so only its role and name
  // link the two.
  Snapshot fresh = window("w1", {control("button", "Print", "e7"), control("button", "Save", "e8"),
                                 control("textbox", "Name", "e9")});
  // The first read finds the new ref, the second supplies the report after the retried click.
  driver_.observations = {fresh, fresh};
  driver_.on_perform = [](const UiAction& a) -> core::Result<std::string> {
    if (a.describe() == "click e2")
      return core::fail("unknown ref e2; take a fresh ui_snapshot and use a ref from it");
    return std::string();
  };
  auto out = actions({act(R"({"action":"click","ref":"e2"})")});
  // Both lines carry step number 1, and the outcome line still names the action as it was asked
  // for, with e2.
  EXPECT_EQ(out.text.substr(0, out.text.find("\n\n")),
            "1. click e2 → the ref was stale; re-read the UI and retried as click e7\n"
            "1. click e2 → ok");
  EXPECT_EQ(driver_.log, (std::vector<std::string>{"perform click e2", "observe",
                                                   "perform click e7", "observe"}));

  // Remembered from another app: the references were never this target's, so no retry and no
  // label lookup lands on an element of the wrong window.
  memory_ = {rich(), "app:77"};
  driver_.log.clear();
  // on_perform still refuses e2, but a single reading suffices now because no retry takes place.
  driver_.observations = {fresh};
  out = actions({act(R"({"action":"click","ref":"e2"})")});
  EXPECT_EQ(out.text.substr(0, out.text.find("\n\n")),
            "1. click e2 → failed: unknown ref e2; take a fresh ui_snapshot and use a ref from it");
  EXPECT_EQ(driver_.log, (std::vector<std::string>{"perform click e2", "observe"}));
  // The base is null: a snapshot of app:77 is nothing to compare app:42 with.
  EXPECT_EQ(out.text.substr(out.text.find("\n\n") + 2),
            fresh.render_after_change(nullptr, ui_snapshot::kPageBudget));
  EXPECT_EQ(memory_.target, "app:42");
}

TEST_F(Executor, AFailedReReadLeavesTheMemoryAsItWas) {
  memory_ = {rich(), "app:42"};
  driver_.observations = {core::fail("the app did not respond (it may be busy)")};
  auto out = actions({act(R"({"action":"click","ref":"e1"})")});
  // The click itself worked, so its step stays "ok" and the failed reading gets a paragraph of its
  // own.
  EXPECT_EQ(
      out.text,
      "1. click e1 → ok\n\nCould not re-read the UI: the app did not respond (it may be busy)");
  EXPECT_EQ(memory_.snapshot, rich());
}

TEST_F(Executor, AThinResultAfterActionsGetsAScreenshot) {
  Snapshot sparse = window("w1", {control("button", "OK", "e1")});
  driver_.observations = {sparse};
  auto out = actions({act(R"({"action":"click","ref":"e1"})")});
  EXPECT_TRUE(out.text.ends_with("\n(Screenshot attached because the element list is sparse.)"));
  EXPECT_EQ(out.screenshot, "SHOT");
}

TEST_F(Executor, SnapshotScreenshotsFollowThePolicy) {
  Snapshot two = window("w1", {control("button", "A", "e1"), control("button", "B", "e2")});
  // The tail is what follows the rendered page. A failed capture is reported under Always, where
  // the screenshot was asked for, but leaves no trace under WhenThin.
  struct Case {
    Snapshot snapshot;
    ShotPolicy policy;
    bool shot_works;
    std::string tail;
    bool attached;
  } cases[] = {
      {rich(), ShotPolicy::Always, true, "", true},
      {rich(), ShotPolicy::Always, false, "\nScreenshot failed: capture failed", false},
      {two, ShotPolicy::WhenThin, true,
       "\n(Screenshot attached because the element list is sparse.)", true},
      {two, ShotPolicy::WhenThin, false, "", false},
      {rich(), ShotPolicy::WhenThin, true, "", false},
      {two, ShotPolicy::Never, true, "", false},
  };
  for (const auto& c : cases) {
    driver_.observations = {c.snapshot};
    driver_.shot = c.shot_works ? core::Result<std::string>("SHOT") : core::fail("capture failed");
    auto out = snapshot({}, c.policy);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text, c.snapshot.render_page(1, ui_snapshot::kPageBudget) + c.tail);
    EXPECT_EQ(out->screenshot.has_value(), c.attached);
    // The reading is remembered whether or not the screenshot worked.
    EXPECT_EQ(memory_.snapshot, c.snapshot);
  }
  // A failed read is the call's error and keeps the memory.
  driver_.observations = {core::fail("gone")};
  EXPECT_EQ(snapshot({}, ShotPolicy::Never).error().message(), "gone");
  // The last case of the loop read two, so that is what the memory must still hold.
  EXPECT_EQ(memory_.snapshot, two);
}

// step_line takes a zero-based index and prints it one-based: index 1 gives "2.".
TEST(StepLines, OutcomesAndStaleErrors) {
  auto click = act(R"({"action":"click","ref":"e5"})");
  EXPECT_EQ(ui_tools::step_line(1, click, std::string()), "2. click e5 → ok");
  EXPECT_EQ(ui_tools::step_line(0, click, std::string("selected")), "1. click e5 → ok (selected)");
  EXPECT_EQ(ui_tools::step_line(0, click, core::fail("no")), "1. click e5 → failed: no");
  EXPECT_TRUE(ui_tools::is_stale_reference(core::Error("unknown ref e5; take a fresh")));
  EXPECT_TRUE(ui_tools::is_stale_reference(core::Error("the element no longer exists")));
  // The same wording wrapped by with_context no longer counts, so an error has to arrive unwrapped
  // to earn a retry.
  EXPECT_FALSE(
      ui_tools::is_stale_reference(core::Error("the element no longer exists").with_context("x")));
  EXPECT_FALSE(ui_tools::is_stale_reference(core::Error("the checkbox did not change")));
}

}  // namespace
