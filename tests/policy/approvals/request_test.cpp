/*
 * Follows an approval request from its announcement to its end by an answer or a stop. A request
 * coroutine runs on the runtime's threads while the test thread reads the announced id from a
 * recording sink, resolves it and collects the result through a future. The command tests drive
 * the same state by name with JSON arguments, so a request started directly can be answered by a
 * command. The last test covers what happens to the permission mode when the state moves to
 * another account's file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "agent/stop.h"
#include "approvals/approvals.h"
#include "approvals/commands.h"
#include "bridge/command_registry.h"
#include "data_dirs/account.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/checked_commands.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "tool_policy/classify.h"

namespace {

namespace fs = std::filesystem;
using approvals::Answer;
using approvals::AskReason;

class ApprovalRequests : public testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
  }

  // The id of the n-th request announced, read from its payload.
  std::string requested_id(std::size_t n = 1) {
    // Blocks until n announcements have been recorded, since the request runs on another thread.
    // If they do not come, the result is an empty id.
    auto payload = sink_->wait_for("agent:approval-request", n);
    if (!payload) return {};
    return core::parse_json(*payload)->at("id").get<std::string>();
  }

  // The request reads its call while it waits: the spawned function keeps a copy for it.
  std::future<Answer> start_request(approvals::ToolCall call, AskReason reason) {
    // The lambda is not itself a coroutine: it returns the awaitable of request. Asio keeps the
    // function object until that awaitable ends, so the captured call stays valid for the whole
    // wait.
    return boost::asio::co_spawn(
        runtime_.new_strand(),
        [this, call = std::move(call), reason] { return state_->request(events_, call, reason); },
        boost::asio::use_future);
  }

  // Members are built in this order: the home must exist before state_ takes a path in it, and
  // sink_ before events_ wraps it.
  test::TempHome home_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<test::RecordingEventSink> sink_ = std::make_shared<test::RecordingEventSink>();
  approvals::EventSinkApprovalEvents events_{sink_};
  std::shared_ptr<approvals::Approvals> state_ =
      approvals::Approvals::load(home_.root() / "permission-mode");
};

TEST_F(ApprovalRequests, AnnouncesTheOrderedPayloadWithTheWholeCommandAndWaitsForTheAnswer) {
  // Neither this text nor the padding needs JSON escaping, so the expected payload can splice the
  // command in unchanged. The padding makes a shortened command show up as a mismatch.
  const std::string command = "sudo tar czf /tmp/backup.tgz " + std::string(200, 'd');
  const core::Json input = {{"command", command}};
  const auto call = approvals::ToolCall::of("bash", input, tool_policy::classify_bash(input));
  auto answer = start_request(call, AskReason::RiskyCommand);

  const std::string id = requested_id();
  // The pattern is that of a random UUID: version digit 4, then a variant digit of 8, 9, a or b.
  ASSERT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Comparing raw text rather than parsed JSON also fixes the order of the keys.
  EXPECT_EQ(sink_->payloads("agent:approval-request").at(0),
            R"({"id":")" + id + R"(","toolName":"bash","summary":")" + call.classified.summary +
                R"(","risk":"shell","scope":"os","sensitive":[],"reversible":false,"reason":)"
                R"("This command could change or delete things on your computer, so asking first",)"
                R"("command":")" +
                command + R"("})");
  // The request must still be pending here; without this check, one that finished by itself would
  // go unnoticed until the answer is read.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(sink_->count("agent:approval-resolved"), 0u);

  EXPECT_TRUE(state_->resolve(id, true));
  EXPECT_EQ(answer.get(), Answer::approved);
  EXPECT_EQ(sink_->payloads("agent:approval-resolved"), std::vector<std::string>{'"' + id + '"'});
  // The first answer used up the id, so a second one is refused and does not announce the
  // resolution again.
  EXPECT_FALSE(state_->resolve(id, false));
  EXPECT_EQ(sink_->count("agent:approval-resolved"), 1u);
}

TEST_F(ApprovalRequests, PayloadOfAnotherToolHasNoCommand) {
  // With no command the payload leaves the key out rather than sending null. The two sensitivities
  // keep the order given here.
  const approvals::ToolCall call{
      "ui_act",
      {tool_policy::ToolMeta::make(
           {tool_policy::Sensitivity::messaging, tool_policy::Sensitivity::billing}, false, false,
           tool_policy::Scope::browser, tool_policy::Risk::communicate),
       "Click Reply and pay"},
      std::nullopt};
  auto answer = start_request(call, AskReason::SmartReview);
  const std::string id = requested_id();
  EXPECT_EQ(sink_->payloads("agent:approval-request").at(0),
            R"({"id":")" + id +
                R"(","toolName":"ui_act","summary":"Click Reply and pay","risk":"communicate",)"
                R"("scope":"browser","sensitive":["messaging","billing"],"reversible":false,)"
                R"("reason":"Smart review flagged this for your review"})");
  EXPECT_TRUE(state_->resolve(id, false));
  EXPECT_EQ(answer.get(), Answer::denied);
  EXPECT_EQ(sink_->count("agent:approval-resolved"), 1u);
}

TEST_F(ApprovalRequests, UnknownIdsAreRefused) {
  // The first id is well formed but was not issued, so the refusal comes from the lookup and not
  // from its shape.
  EXPECT_FALSE(state_->resolve("6f1c9a3e-0000-4000-8000-000000000000", true));
  EXPECT_FALSE(state_->resolve("", false));
}

TEST_F(ApprovalRequests, StopWithdrawsTheCardExactlyOnce) {
  rt::StopSource stop;
  const approvals::ToolCall call{
      "computer",
      {tool_policy::ToolMeta::write(tool_policy::Scope::os, {}, false), "left click"},
      std::nullopt};
  // No copy of the call is made here as in start_request, so the local must outlive the wait;
  // outcome.get() below ensures that.
  auto outcome = boost::asio::co_spawn(
      runtime_.new_strand(),
      rt::unless_stopped(state_->request(events_, call, AskReason::EveryAction), stop.token()),
      boost::asio::use_future);
  const std::string id = requested_id();
  // Having an id proves the request was announced before the stop, so the test covers withdrawing
  // a shown card and not a request stopped before it began.
  ASSERT_FALSE(id.empty());

  stop.request_stop();
  // An empty optional means stopped, which is distinct from a denied answer.
  EXPECT_FALSE(outcome.get().has_value());
  EXPECT_EQ(sink_->payloads("agent:approval-resolved"), std::vector<std::string>{'"' + id + '"'});
  // The card is gone: a late click changes nothing and is not announced again.
  EXPECT_FALSE(state_->resolve(id, true));
  EXPECT_EQ(sink_->count("agent:approval-resolved"), 1u);
}

TEST_F(ApprovalRequests, AFailedAnnouncementStillWaitsForTheAnswer) {
  sink_->fail_next();
  const approvals::ToolCall call{"x", {}, std::nullopt};
  rt::StopSource stop;
  auto outcome = boost::asio::co_spawn(
      runtime_.new_strand(),
      rt::unless_stopped(state_->request(events_, call, AskReason::EveryAction), stop.token()),
      boost::asio::use_future);
  // A failed announcement must not count as an answer: the request stays pending until the stop
  // ends it, and its withdrawal is still announced.
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(outcome.get().has_value());
  EXPECT_EQ(sink_->count("agent:approval-resolved"), 1u);
}

class Commands : public ApprovalRequests {
 protected:
  void SetUp() override {
    // The base setup selects the account first. The commands then get the fixture's own state and
    // sink, so their effects show up there.
    ApprovalRequests::SetUp();
    registry_ = test::checked_commands([this](bridge::CommandRegistry& work) {
      approvals::register_commands(work, state_, sink_);
    });
  }
  bridge::CommandReply invoke(const std::string& name, core::Json args = core::Json::object()) {
    return registry_->invoke_blocking(name, std::move(args));
  }
  std::shared_ptr<bridge::CommandRegistry> registry_;
};

TEST_F(Commands, PermissionModeIsWrittenThenAdoptedThenAnnounced) {
  EXPECT_EQ(invoke("get_permission_mode"), core::OrderedJson("smart"));
  EXPECT_EQ(invoke("set_permission_mode", {{"mode", "ask_every_action"}}),
            core::OrderedJson(nullptr));
  EXPECT_EQ(invoke("get_permission_mode"), core::OrderedJson("ask_every_action"));
  // Reading the file directly shows that the mode was saved and not merely changed in memory.
  EXPECT_EQ(approvals::read_mode_file(home_.root() / "permission-mode"),
            approvals::PermissionMode::ask_every_action);
  EXPECT_EQ(sink_->payloads("agent:permission-mode-changed"),
            std::vector<std::string>{R"("ask_every_action")"});
}

TEST_F(Commands, BadModesAndFailedWritesChangeNothing) {
  // Mode names are case-sensitive on this path and a bad one is an error, whereas an unknown name
  // in the file is read as smart.
  EXPECT_EQ(invoke("set_permission_mode", {{"mode", "Auto"}}).error(),
            "invalid args `mode` for command `set_permission_mode`: unknown variant `Auto`, "
            "expected one of `smart`, `auto`, `ask_every_action`");
  EXPECT_FALSE(invoke("set_permission_mode", {{"mode", 1}}));
  EXPECT_EQ(invoke("set_permission_mode").error(),
            "invalid args `mode` for command `set_permission_mode`: command set_permission_mode "
            "missing required key mode");

  // The account folder is a plain file: the write fails and the mode stays.
  std::ofstream(home_.root() / "blocked") << "x";
  // Passing false makes the state read the new path. Nothing can be read below a plain file, so
  // the mode is smart before the write is tried.
  state_->rescope(home_.root() / "blocked" / "permission-mode", false);
  EXPECT_EQ(invoke("set_permission_mode", {{"mode", "auto"}}).error(), "Not a directory");
  EXPECT_EQ(invoke("get_permission_mode"), core::OrderedJson("smart"));
  // Neither the rejected arguments, the failed write nor the change of path may announce a mode.
  EXPECT_EQ(sink_->count("agent:permission-mode-changed"), 0u);
}

TEST_F(Commands, ResolveApprovalAnswersWhetherARequestWasWaiting) {
  EXPECT_EQ(invoke("resolve_approval", {{"id", "nope"}, {"allow", true}}),
            core::OrderedJson(false));
  auto answer = start_request({"x", {}, std::nullopt}, AskReason::EveryAction);
  const std::string id = requested_id();
  EXPECT_EQ(invoke("resolve_approval", {{"id", id}, {"allow", false}}), core::OrderedJson(true));
  EXPECT_EQ(answer.get(), Answer::denied);
  EXPECT_EQ(invoke("resolve_approval", {{"id", id}, {"allow", true}}), core::OrderedJson(false));
  // The id is already used up, yet the reply is about the type of allow and not a plain false.
  EXPECT_EQ(invoke("resolve_approval", {{"id", id}, {"allow", "yes"}}).error(),
            "invalid args `allow` for command `resolve_approval`: invalid type: string \"yes\", "
            "expected a boolean");
}

TEST_F(Commands, SharedWorkstationSwitch) {
  EXPECT_EQ(invoke("get_shared_workstation"), core::OrderedJson(false));
  EXPECT_EQ(invoke("set_shared_workstation", {{"enabled", true}}), core::OrderedJson(nullptr));
  EXPECT_EQ(invoke("get_shared_workstation"), core::OrderedJson(true));
  // The text "true" is refused rather than converted, and the switch keeps its value.
  EXPECT_FALSE(invoke("set_shared_workstation", {{"enabled", "true"}}));
  EXPECT_EQ(invoke("get_shared_workstation"), core::OrderedJson(true));
}

TEST(Rescope, AnotherAccountStartsInSmartAndAReturningOneReadsItsOwnFile) {
  test::TempHome home;
  const fs::path a = home.root() / "users" / "a" / "permission-mode";
  const fs::path b = home.root() / "users" / "b" / "permission-mode";
  auto state = approvals::Approvals::load(a);
  ASSERT_TRUE(state->set_mode(approvals::PermissionMode::auto_));
  // The second account's file starts with a mode other than smart, so the overwrite below can be
  // seen.
  ASSERT_TRUE(approvals::write_mode_file(b, approvals::PermissionMode::ask_every_action));

  // True marks a change to another account: its file is not honoured but reset to smart. False,
  // used further down, reads the file as it stands and brings back auto.
  state->rescope(b, true);
  EXPECT_EQ(state->mode(), approvals::PermissionMode::smart);
  EXPECT_EQ(approvals::read_mode_file(b), approvals::PermissionMode::smart);

  state->rescope(a, false);
  EXPECT_EQ(state->mode(), approvals::PermissionMode::auto_);

  // Even when the new account's file cannot be written, it does not inherit auto.
  std::ofstream(home.root() / "file") << "x";
  // The state is in auto at this point, so smart can come only from the reset, not from the
  // earlier mode.
  state->rescope(home.root() / "file" / "permission-mode", true);
  EXPECT_EQ(state->mode(), approvals::PermissionMode::smart);
}

}  // namespace
