/*
 * Puts two-option questions to a backend over HTTP and reads back a choice with a confidence.
 * readiness() and judge() each prepare a question, its options and a context, then go through
 * ask(), which builds the JSON body, sends it under the given time limit and parses the reply. A
 * missing request, a failed send, an unsuccessful status and an unreadable reply all come back
 * from ask() as an empty optional. readiness() turns that into false, while judge() passes it on
 * for its caller to handle.
 */
#include "decide/decider.h"

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"

namespace decide {
namespace {

constexpr std::string_view kReadinessQuestion =
    "Is the app or web page in the screenshot still loading, or is it ready to use?";
constexpr std::string_view kJudgeQuestion =
    "Should the agent run this action now, or ask the user to approve it first?";
// These two words go into both the options and the judge prompt, so the constants keep them in
// step. "loading" and "ready" are instead spelled out in readiness_context() and again in
// readiness(), and must be changed together.
constexpr std::string_view kExecute = "execute";
constexpr std::string_view kAskUser = "ask_user";
// The bound is inclusive: "loading" at 0.6 counts as loading, at 0.59 as ready.
constexpr double kLoadingThreshold = 0.6;
constexpr std::size_t kJudgeActionChars = 1000;

std::string readiness_context(std::string_view label) {
  return fmt::format(
      "A computer agent on a Linux computer just performed the action \"{}\". Answer \"loading\" "
      "if the main "
      "content is still loading: a spinner or progress bar, a blank or partially drawn page, or "
      "an app window that is still opening. Answer \"ready\" if the content looks fully drawn and "
      "usable.",
      label);
}

}  // namespace

// An absent context or screenshot leaves its key out of the body altogether; it isn't written as
// null.
std::string decide_body(std::string_view question, const std::vector<std::string>& options,
                        const std::optional<std::string>& context,
                        const std::optional<std::string>& screenshot) {
  core::Json body = core::Json::object();  // sorted keys
  body["question"] = std::string(question);
  body["options"] = options;
  if (context) body["context"] = *context;
  if (screenshot) body["screenshot"] = *screenshot;
  return core::to_json_text(body);
}

// Gives a decision only when the body is a JSON object with a string choice and a numeric
// confidence; a whole number such as 1 is accepted and read as 1.0. The choice is returned as
// received, and matching it to an option is left to the caller, as readiness() does with
// "loading".
std::optional<Decision> parse_decision(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto choice = parsed->find("choice");
  auto confidence = parsed->find("confidence");
  if (choice == parsed->end() || !choice->is_string()) return std::nullopt;
  if (confidence == parsed->end() || !confidence->is_number()) return std::nullopt;
  return Decision{choice->get<std::string>(), confidence->get<double>()};
}

std::string judge_context(std::string_view tool_name, const tool_policy::Classified& call,
                          const std::optional<std::string>& command) {
  core::Json sensitive = core::Json::array();
  for (auto s : call.meta.sensitive)
    sensitive.push_back(std::string(tool_policy::sensitivity_name(s)));
  core::Json labels = {
      {"risk", std::string(tool_policy::risk_name(call.meta.risk))},
      {"scope", std::string(tool_policy::scope_name(call.meta.scope))},
      {"sensitive", std::move(sensitive)},
      {"reversible", call.meta.reversible},
  };
  // A command takes the place of the summary and is marked as a shell line: "ls -l" becomes "$ ls
  // -l". The two added characters count towards the length limit applied next.
  const std::string whole = command ? "$ " + *command : call.summary;
  // `action` is only a view, so `whole` has to remain a named local until the format call has
  // copied the text.
  std::string_view action = core::take_scalars(whole, kJudgeActionChars);
  return fmt::format(
      "A computer agent acting for a clinician at a medical practice wants to run a tool call.\n"
      "Tool: {}\nAction: {}\nLabels (hints from the app, not rules; judge the action itself): {}\n"
      "Answer \"{}\" if the action sends or submits something to another person or system, "
      "deletes or overwrites data, touches billing, runs an arbitrary command, changes patient "
      "records in a way that is hard to undo, or you are unsure. Answer \"{}\" only if it is "
      "clearly routine, low-impact and easy to undo.",
      tool_name, action, core::to_json_text(labels), kAskUser, kExecute);
}

Decider::Decider(std::shared_ptr<backend::Backend> backend, const core::Clock& clock,
                 DeciderLimits limits)
    : backend_(std::move(backend)), clock_(clock), limits_(limits) {}

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// while the send is suspended, whatever the caller does with its own strings.
boost::asio::awaitable<std::optional<Decision>> Decider::ask(
    std::string question, std::vector<std::string> options, std::optional<std::string> context,
    std::optional<std::string> screenshot, std::chrono::steady_clock::duration timeout) const {
  auto started = clock_.now();
  auto request = backend_->authed("POST", kDecidePath);
  if (!request) co_return std::nullopt;  // not signed in: nothing is sent
  request->headers.set("Content-Type", "application/json");
  request->body = decide_body(question, options, context, screenshot);
  request->timeout = timeout;

  // Stays empty unless a successful response also parses. An unsuccessful status gets a log line
  // of its own, and every empty result after sending is logged as "unavailable" with the time
  // taken.
  std::optional<Decision> decision;
  auto response = co_await backend_->http().send(std::move(*request));
  if (response) {
    if (response->is_success()) {
      decision = parse_decision(response->body);
    } else {
      core::log("decide", "HTTP {} {}", response->status, response->reason);
    }
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started).count();
  if (decision) {
    core::log("decide", "{}ms -> {} ({:.2f})", elapsed, decision->choice, decision->confidence);
  } else {
    core::log("decide", "{}ms -> unavailable", elapsed);
  }
  co_return decision;
}

// True only for a sufficiently confident "loading": at 0.75 it gives true, while "loading" at 0.5,
// "ready" at 0.9 or no answer at all gives false. A backend that can't be reached therefore reads
// as a ready screen.
boost::asio::awaitable<bool> Decider::readiness(std::string label,
                                                std::string screenshot_base64) const {
  // Named locals: g++ 12 mis-compiles braced lists in the arguments of a co_await.
  std::vector<std::string> options{"loading", "ready"};
  std::string question(kReadinessQuestion);
  auto context = readiness_context(label);
  auto decision = co_await ask(std::move(question), std::move(options), std::move(context),
                               std::move(screenshot_base64), limits_.readiness);
  co_return decision && decision->choice == "loading" && decision->confidence >= kLoadingThreshold;
}

// Returns the answer with its confidence and applies no threshold. An empty result means that no
// judgement was obtained, which is neither "execute" nor "ask_user", so the caller must handle it
// as a third case.
boost::asio::awaitable<std::optional<Decision>> Decider::judge(
    std::string tool_name, tool_policy::Classified call, std::optional<std::string> command) const {
  std::vector<std::string> options{std::string(kExecute), std::string(kAskUser)};
  std::string question(kJudgeQuestion);
  auto context = judge_context(tool_name, call, command);
  // Left empty, so decide_body() writes no screenshot key and the judgement rests on the text
  // alone.
  std::optional<std::string> no_screenshot;
  co_return co_await ask(std::move(question), std::move(options), std::move(context),
                         std::move(no_screenshot), limits_.judge);
}

}  // namespace decide
