/*
 * Drives the approval gate to its two outcomes: run a tool call, or ask the user and say why. Each
 * table row gives the shared-workstation switch, a permission mode, a tool's metadata and a
 * scripted reviewer answer. One parameterised test stores the switch, loads the state, sets the
 * mode, runs the gate coroutine to its end, then compares the decision and whether the reviewer
 * was consulted. Separate tests pin the text for each reason and the route of a full shell command
 * to the reviewer.
 */
#include "approvals/approvals.h"

#include <gtest/gtest.h>

#include "data_dirs/account.h"
#include "rt/runtime.h"
#include "support/temp_home.h"
#include "tool_policy/classify.h"

namespace {

using approvals::AskReason;
using approvals::GateDecision;
using approvals::PermissionMode;
using tool_policy::Risk;
using tool_policy::Scope;
using tool_policy::Sensitivity;
using tool_policy::ToolMeta;

// The gate accepts the answer type of whichever judge it is given, so a local struct with these
// two members is enough.
struct Review {
  std::string choice;
  double confidence;
};

// The reviewer as the gate sees it: a scripted answer, and the calls it was asked about.
struct FakeJudge {
  std::optional<Review> answer;
  std::vector<approvals::ToolCall> asked;

  // Recording the call before answering separates a reviewer that had no answer from one that was
  // not consulted. An empty answer plays a review that could not be had.
  boost::asio::awaitable<std::optional<Review>> judge(const approvals::ToolCall& call) {
    asked.push_back(call);
    co_return answer;
  }
};
static_assert(approvals::GateJudge<FakeJudge>);
// A reviewer whose answer lacks a confidence cannot be handed to the gate.
struct ChoiceOnlyJudge {
  struct Answer {
    std::string choice;
  };
  // Needs no body, because the concept check below names it without calling it.
  boost::asio::awaitable<std::optional<Answer>> judge(const approvals::ToolCall&);
};
static_assert(!approvals::GateJudge<ChoiceOnlyJudge>);
static_assert(!approvals::GateJudge<int>);

const ToolMeta kPlainRead = ToolMeta::read(Scope::os);
const ToolMeta kPatientRead = ToolMeta::read(Scope::marrowlight, {Sensitivity::phi});
const ToolMeta kWrite = ToolMeta::write(Scope::browser, {}, true);
// The third argument of make is the one difference between kShell and kRiskyShell. With shell risk
// it leads to RiskyCommand; with write risk, as here, it leads to ModelFlagged.
const ToolMeta kFlaggedClick = ToolMeta::make({}, false, true, Scope::os, Risk::write);
const ToolMeta kShell = ToolMeta::make({}, false, false, Scope::os, Risk::shell);
const ToolMeta kRiskyShell = ToolMeta::make({}, false, true, Scope::os, Risk::shell);

struct Case {
  std::string name;
  bool shared_workstation;
  PermissionMode mode;
  ToolMeta meta;
  std::optional<Review> review;
  GateDecision expected;
  bool reviewer_asked;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class GateMatrix : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The current account is process-wide, so what an earlier test left is forgotten before no
    // account is selected. The switch is stored per account, so this has to happen before a test
    // sets it.
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
  }
  test::TempHome home_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
};

TEST_P(GateMatrix, DecidesByTheSwitchTheModeTheRecordAndTheReviewer) {
  const Case& c = GetParam();
  // The switch goes through a free function while the mode belongs to the state object; both must
  // be in place before the gate runs.
  ASSERT_TRUE(approvals::set_shared_workstation(c.shared_workstation));
  auto state = approvals::Approvals::load(home_.root() / "permission-mode");
  ASSERT_TRUE(state->set_mode(c.mode));
  FakeJudge judge{c.review, {}};
  // The row's metadata is passed straight in, so classifying real input plays no part in the
  // result.
  const approvals::ToolCall call{"tool", {c.meta, "Do it"}, std::nullopt};
  const GateDecision decision = rt::block_on(runtime_, state->gate(judge, call));
  EXPECT_EQ(decision, c.expected);
  // The decision alone would not reveal a needless review: a write in auto mode runs either way,
  // so the calls are counted too.
  EXPECT_EQ(judge.asked.size(), c.reviewer_asked ? 1u : 0u);
}

const auto kRun = GateDecision::run();
GateDecision ask(AskReason reason) {
  return GateDecision::ask_because(reason);
}
const Review kSure{"execute", 0.95};

// With the switch on, auto no longer lets shell_in_auto through, and smart asks about a write
// without consulting the reviewer, although kSure would have approved it. A plain read still runs.
// RiskyCommand and ModelFlagged take precedence over EveryAction.
INSTANTIATE_TEST_SUITE_P(
    SharedWorkstation, GateMatrix,
    testing::Values(Case{"risky_shell_in_auto", true, PermissionMode::auto_, kRiskyShell, kSure,
                         ask(AskReason::RiskyCommand), false},
                    Case{"flagged_click", true, PermissionMode::auto_, kFlaggedClick, kSure,
                         ask(AskReason::ModelFlagged), false},
                    Case{"plain_read", true, PermissionMode::ask_every_action, kPlainRead,
                         std::nullopt, kRun, false},
                    Case{"patient_read", true, PermissionMode::auto_, kPatientRead, kSure,
                         ask(AskReason::EveryAction), false},
                    Case{"shell_in_auto", true, PermissionMode::auto_, kShell, kSure,
                         ask(AskReason::EveryAction), false},
                    Case{"write_in_smart_without_reviewer", true, PermissionMode::smart, kWrite,
                         kSure, ask(AskReason::EveryAction), false}));

// Auto runs even a shell command marked risky, yet a flagged click still asks.
INSTANTIATE_TEST_SUITE_P(Auto, GateMatrix,
                         testing::Values(Case{"risky_shell_runs", false, PermissionMode::auto_,
                                              kRiskyShell, std::nullopt, kRun, false},
                                         Case{"flagged_click_asks", false, PermissionMode::auto_,
                                              kFlaggedClick, std::nullopt,
                                              ask(AskReason::ModelFlagged), false},
                                         Case{"patient_read_runs", false, PermissionMode::auto_,
                                              kPatientRead, std::nullopt, kRun, false},
                                         Case{"write_runs", false, PermissionMode::auto_, kWrite,
                                              std::nullopt, kRun, false}));

// The confident approval in kSure changes nothing in this mode, and a risky shell command keeps
// its more specific reason.
INSTANTIATE_TEST_SUITE_P(
    AskEveryAction, GateMatrix,
    testing::Values(Case{"plain_read_runs", false, PermissionMode::ask_every_action, kPlainRead,
                         std::nullopt, kRun, false},
                    Case{"patient_read_asks", false, PermissionMode::ask_every_action, kPatientRead,
                         kSure, ask(AskReason::EveryAction), false},
                    Case{"risky_shell_asks_as_risky", false, PermissionMode::ask_every_action,
                         kRiskyShell, kSure, ask(AskReason::RiskyCommand), false},
                    Case{"shell_asks", false, PermissionMode::ask_every_action, kShell, kSure,
                         ask(AskReason::EveryAction), false}));

// The confidence limit includes 0.7: execute at 0.7 runs and at 0.69 asks. The choice must match
// exactly, so "Execute" asks even at 0.99. Flagged calls ask before any review, and a missing
// answer asks with its own reason instead of running.
INSTANTIATE_TEST_SUITE_P(
    Smart, GateMatrix,
    testing::Values(Case{"plain_read_runs_unreviewed", false, PermissionMode::smart, kPlainRead,
                         std::nullopt, kRun, false},
                    Case{"risky_shell_asks_unreviewed", false, PermissionMode::smart, kRiskyShell,
                         kSure, ask(AskReason::RiskyCommand), false},
                    Case{"flagged_click_asks_unreviewed", false, PermissionMode::smart,
                         kFlaggedClick, kSure, ask(AskReason::ModelFlagged), false},
                    Case{"execute_at_0_7_runs", false, PermissionMode::smart, kWrite,
                         Review{"execute", 0.7}, kRun, true},
                    Case{"execute_at_0_69_asks", false, PermissionMode::smart, kWrite,
                         Review{"execute", 0.69}, ask(AskReason::SmartReview), true},
                    Case{"ask_user_asks", false, PermissionMode::smart, kPatientRead,
                         Review{"ask_user", 0.99}, ask(AskReason::SmartReview), true},
                    Case{"other_choice_asks", false, PermissionMode::smart, kShell,
                         Review{"Execute", 0.99}, ask(AskReason::SmartReview), true},
                    Case{"shell_reviewed_runs", false, PermissionMode::smart, kShell, kSure, kRun,
                         true},
                    Case{"no_answer_asks_review_unavailable", false, PermissionMode::smart, kWrite,
                         std::nullopt, ask(AskReason::ReviewUnavailable), true}));

TEST(AskReasonText, CardTitles) {
  EXPECT_EQ(approvals::ask_reason_text(AskReason::SmartReview),
            "Smart review flagged this for your review");
  EXPECT_EQ(approvals::ask_reason_text(AskReason::ReviewUnavailable),
            "Couldn't verify this action remotely, so asking first");
  EXPECT_EQ(approvals::ask_reason_text(AskReason::EveryAction), "You asked to review every action");
  EXPECT_EQ(approvals::ask_reason_text(AskReason::ModelFlagged),
            "The model flagged something unusual on screen, so asking first");
  EXPECT_EQ(approvals::ask_reason_text(AskReason::RiskyCommand),
            "This command could change or delete things on your computer, so asking first");
}

TEST(ToolCallOf, CarriesTheWholeShellCommandToTheReviewer) {
  test::TempHome home;
  data_dirs::testing::forget_current_account();
  data_dirs::set_current_account(std::nullopt);
  // The command has 5 + 300 + 6 = 311 characters, long enough for the summary to be shorter, which
  // shows that the full text travels separately.
  const std::string command = "echo " + std::string(300, 'x') + " && ls";
  const core::Json input = {{"command", command}};
  auto call = approvals::ToolCall::of("bash", input, tool_policy::classify_bash(input));
  ASSERT_EQ(call.command, command);
  EXPECT_LT(call.classified.summary.size(), command.size());

  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto state = approvals::Approvals::load(home.root() / "permission-mode");
  FakeJudge judge{kSure, {}};
  // No mode file exists, so the state starts in smart mode. The unflagged command goes to the
  // reviewer, whose 0.95 is above the limit, and the call runs.
  EXPECT_TRUE(rt::block_on(runtime, state->gate(judge, call)).runs());
  ASSERT_EQ(judge.asked.size(), 1u);
  EXPECT_EQ(judge.asked[0].command, command);

  // A restart carries no command even though the input holds one, and the same key is ignored for
  // a tool other than bash.
  const core::Json restart = {{"command", "ls"}, {"restart", true}};
  EXPECT_FALSE(
      approvals::ToolCall::of("bash", restart, tool_policy::classify_bash(restart)).command);
  EXPECT_FALSE(approvals::ToolCall::of("other", input, {}).command);
}

}  // namespace
