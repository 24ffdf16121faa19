// The tool dispatch: every tool call of a reply, in order, through classification, the gate, the
// user's approval when asked, its handler and the run ledger's review.
#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent_events/events.h"
#include "api/element_tools.h"
#include "bash/input.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "pause/blocked_sites.h"
#include "rt/blocking.h"
#include "rt/runtime.h"
#include "tool_policy/classify.h"
#include "ui_snapshot/ui_request.h"

namespace agent {

namespace {

inline constexpr std::string_view kSkippedAfterDenialText =
    "Skipped because the user denied an earlier action in this turn.";

// The input a call's card shows, or none for a call that gets no card (speech, a malformed shell
// call, a tool this mode does not offer). The card is sent before the gate so that it exists
// before any approval request of the same call; the handlers send no card of their own. A
// computer call is the exception: each of its steps gets a card as it runs (a skipped or
// unreadable call runs none, so it shows and counts as no action).
std::optional<core::Json> card_input(const api::ContentBlock::ToolUse& call, bool browser_mode,
                                     bool auto_mode) {
  const std::string& name = call.name;
  if (name == "bash") {
    const bash::BashInput read = bash::read_bash_input(call.input);
    if (read.restart) return core::Json{{"restart", true}};
    if (!read.command) return std::nullopt;
    return call.input;
  }
  const bool shown =
      name == "ask_user" || (name == "request_screen" && browser_mode && !auto_mode) ||
      name == "view_image" || api::is_element_tool(name) ||
      (name == "browser_navigate" && browser_mode) || name.starts_with("marrowlight_");
  if (!shown) return std::nullopt;
  return call.input;
}

std::string denial_text(std::string_view summary) {
  return fmt::format(
      "The user denied this action ({}). It was not done. Do not retry it or work around it; tell "
      "the user it was not done and ask how they want to proceed.",
      summary);
}

}  // namespace

void RunDriver::text_result(const api::ContentBlock::ToolUse& call, std::string text, Turn& turn) {
  turn.results.push_back(agent_events::text_tool_result(call.id, std::move(text)));
}

asio::awaitable<void> RunDriver::dispatch(const api::ContentBlock::ToolUse& call, Turn& turn) {
  tool_policy::Classified classified;
  if (api::is_element_tool(call.name)) {
    // Parsed once: the labels of the targets and the rating read the same request.
    ui_tools::LabelsMap labels;
    auto parsed = ui_snapshot::UiRequest::parse(call.name, call.input);
    if (parsed) {
      if (std::holds_alternative<ui_snapshot::ActionsRequest>(parsed->kind)) {
        auto labelling = parts_.element_tools->target_labels(*parsed, request_.mode);
        labels = co_await std::move(labelling);
      }
    }
    classified = tool_policy::classify_element_call(parsed ? &*parsed : nullptr, call.input,
                                                    browser_mode(), labels);
  } else {
    classified = tool_policy::classify(call.name, call.input, browser_mode(), {});
  }

  if (auto shown = card_input(call, browser_mode(), auto_mode_)) {
    agent_events::emit_tool(events_, call.name, std::move(*shown));
  }

  // Awaitables are built before they are awaited: g++ 12 destroys a co_await's temporaries twice.
  auto gating = parts_.gate->gate(call.name, call.input, classified);
  auto verdict = co_await unless_stopped(std::move(gating));
  if (!verdict) {
    turn.stopped = true;
    co_return;
  }
  if (!verdict->runs) {
    std::optional<std::string> refusal;
    if (turn.denied) {
      refusal = std::string(kSkippedAfterDenialText);
    } else {
      auto asking = parts_.gate->request(events_, call.name, call.input, classified, *verdict);
      auto answer = co_await unless_stopped(std::move(asking));
      if (!answer) {
        turn.stopped = true;
        co_return;
      }
      // The summary describes the call's input: the log names the tool only.
      if (*answer) {
        core::log("agent", "Approved: {}", call.name);
        agent_events::emit_full(events_, "approval", "Allowed: " + classified.summary);
      } else {
        core::log("agent", "Denied: {}", call.name);
        agent_events::emit_full(events_, "approval", "Denied: " + classified.summary);
        turn.denied = true;
        refusal = denial_text(classified.summary);
      }
    }
    if (refusal) {
      text_result(call, std::move(*refusal), turn);
      (void)events_.emit(run_report::kActionOutcomeEvent,
                         run_report::to_json(run_report::ActionOutcome::of(
                             call.name, run_report::ActionCategory::Denied)));
      co_return;
    }
  }

  const bool reviewed = co_await run_handler(call, turn);
  if (turn.stopped || !reviewed) co_return;
  co_await review(call, turn);
}

asio::awaitable<bool> RunDriver::run_handler(const api::ContentBlock::ToolUse& call, Turn& turn) {
  const std::string& name = call.name;
  if (name == "computer" && !browser_mode()) {
    if (turn.computer_failed) {
      // Nothing was tried: no event, and no review that would count it as an action.
      text_result(call, "Skipped because an earlier computer action in this turn failed.", turn);
      co_return false;
    }
    computer_step::ComputerStepResult step =
        co_await parts_.computer_step->run(events_, call, turn.last_computer_call == call.id);
    turn.computer_failed = step.failed;
    turn.perf.actions += step.actions;
    turn.perf.cloud_reviews += step.readiness_questions;
    turn.perf.settle += step.settle;
    turn.perf.screenshot += step.screenshot;
    turn.results.push_back(api::ContentBlock::ToolResult{call.id, std::move(step.content)});
    co_return step.reviewed;
  } else if (name == "ask_user") {
    co_await ask_user(call, turn);
  } else if (name == "request_screen" && browser_mode() && !auto_mode_) {
    co_await request_screen(call, turn);
  } else if (name == "bash") {
    co_await bash(call, turn);
  } else if (name == "view_image") {
    co_await view_image(call, turn);
  } else if (api::is_element_tool(name)) {
    co_await element_tool(call, turn);
  } else if (name == "speak") {
    co_await speak(call, turn);
  } else if (name == "browser_navigate" && browser_mode()) {
    co_await browser_navigate(call, turn);
  } else if (name.starts_with("marrowlight_")) {
    co_await workspace_tool(call, turn);
  } else {
    core::log("agent", "Unknown tool called: {}", name);
    text_result(call,
                fmt::format("Error: '{}' is not available in this mode. Use only the tools you "
                            "were given.",
                            name),
                turn);
  }
  co_return true;
}

asio::awaitable<void> RunDriver::review(const api::ContentBlock::ToolUse& call, Turn& turn) {
  if (turn.results.empty()) co_return;
  auto* result = turn.results.back().get_if<api::ContentBlock::ToolResult>();
  if (!result || result->tool_use_id != call.id) co_return;

  std::string text;
  bool first = true;
  for (const auto& item : result->content) {
    if (auto* t = item.get_if<api::ToolResultContent::Text>()) {
      if (!first) text += "\n";
      text += t->text;
      first = false;
    }
  }
  run_report::ToolReview review = ledger_->review(call.name, call.input, text, browser_mode());
  for (auto& note : review.notes) {
    result->content.push_back(api::ToolResultContent::Text{std::move(note)});
  }
  (void)events_.emit(
      run_report::kActionOutcomeEvent,
      run_report::to_json(run_report::ActionOutcome::of(call.name, review.category)));

  if (review.blocker && review.blocker->site &&
      review.blocker->kind == pauses::BlockerKind::HumanCheck) {
    pauses::remember_blocked_site(data_dirs::scoped_dir() / pauses::kBlockedSitesFile,
                                  *review.blocker->site, pauses::BlockerKind::HumanCheck);
  }
  if (review.stop) {
    pending_end_ = {run_report::RunOutcome::Blocked, std::string("loop")};
    repeat_stop_ = true;
  }
  if (review.category != run_report::ActionCategory::Ok &&
      failure_shots_ < parts_.limits.max_failure_shots &&
      agent_events::captures_screen(call.name)) {
    ++failure_shots_;
    auto shooting = failure_shot(call.name, review.category);
    co_await std::move(shooting);
  }
}

asio::awaitable<void> RunDriver::failure_shot(std::string tool,
                                              run_report::ActionCategory category) {
  // The frame is taken before the run moves on, so it shows this action's result and not the
  // next page or action.
  std::optional<std::string> frame;
  if (browser_mode()) {
    auto& browser = *parts_.browser;
    auto guard = co_await browser.mutex.lock();
    if (browser.client) frame = co_await browser.client->failure_frame();
  } else if (agent_.computer_open_) {
    auto desktop = parts_.desktop;
    auto observe = [desktop] { return desktop->observe(); };
    auto shot = co_await rt::blocking(*agent_.runtime_, std::move(observe));
    if (shot) frame = std::move(*shot);
  }
  if (!frame) co_return;

  // Shrinking and the upload run as their own task; the upload is never waited for.
  rt::spawn(
      *agent_.runtime_,
      [](std::shared_ptr<computer::Desktop> desktop, rt::Runtime* runtime, FailureShotPoster poster,
         std::string frame, std::string path, std::string category, std::size_t message_index,
         std::string tool) -> asio::awaitable<void> {
        auto shrink = [desktop, frame = std::move(frame)] {
          return desktop->shrink_jpeg(frame, 800, 55, 160000);
        };
        auto shrunk = co_await rt::blocking(*runtime, std::move(shrink));
        if (!shrunk) co_return;
        poster(std::move(path), failure_shot_body(category, *shrunk, message_index, tool));
      }(parts_.desktop, agent_.runtime_, parts_.failure_shot_poster, std::move(*frame),
                           failure_shot_path(conversation_.id),
                           std::string(run_report::wire_name(category)),
                           conversation_.messages.size(), std::move(tool)));
}

}  // namespace agent
