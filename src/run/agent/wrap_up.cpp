/*
 * Makes one extra model call for a closing checklist and records it only if usable text comes
 * back. The prompt goes onto a copy of the run's messages, and the originals are replaced after
 * the reply has passed its checks. Time-outs, errors and blank replies therefore return nothing
 * with both histories untouched.
 */
#include "agent/wrap_up.h"

#include <boost/asio/error.hpp>

#include "core/text.h"
#include "rt/time.h"
#include "run_report/summary.h"

namespace agent {
namespace {

// Appends the block to the last message when it is the user's, otherwise as a new user message.
void add_user_block(std::vector<api::Message>& messages, const api::ContentBlock& block) {
  // Joining the last user message avoids two user messages in a row.
  if (!messages.empty() && messages.back().role == "user") {
    messages.back().content.push_back(block);
  } else {
    messages.push_back(api::Message{"user", {block}});
  }
}

// Blocks other than text are skipped without leaving a gap: text A, a tool use and text B give A,
// a blank line, then B.
std::string joined_text(const std::vector<api::ContentBlock>& blocks) {
  std::string out;
  bool first = true;
  for (const auto& block : blocks) {
    const auto* text = block.get_if<api::ContentBlock::Text>();
    if (!text) continue;
    if (!first) out += "\n\n";
    out += text->text;
    first = false;
  }
  return out;
}

std::int64_t unix_seconds(const core::Clock& clock) {
  auto since_epoch = clock.system_now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than a negative time.
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace

asio::awaitable<std::optional<std::string>> wrap_up(
    WrapUpModel& model, std::vector<api::Message>& messages, storage::Conversation& conversation,
    run_report::RunOutcome outcome, std::optional<std::string> reason, bool browser_mode,
    const core::Clock& clock, std::chrono::steady_clock::duration limit) {
  const api::ContentBlock prompt{
      api::ContentBlock::Text{run_report::wrap_up_prompt(outcome, reason)}};
  std::vector<api::Message> request = messages;
  add_user_block(request, prompt);

  std::expected<std::vector<api::ContentBlock>, std::string> reply;
  try {
    auto sending = model.send(request, browser_mode);
    auto timed = co_await rt::with_timeout(limit, std::move(sending));
    if (!timed) co_return std::nullopt;
    reply = std::move(*timed);
  } catch (const boost::system::system_error& e) {
    // Cancellation must keep unwinding; returning nothing would make it look like a failed call.
    if (e.code() == boost::asio::error::operation_aborted) throw;  // the stop won: unwind
    co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!reply) co_return std::nullopt;

  std::string text = joined_text(*reply);
  if (core::trim(text).empty()) co_return std::nullopt;

  api::Message answer{"assistant", {api::ContentBlock::Text{text}}};
  request.push_back(answer);
  // No suspension point follows, so a stop cannot land between updating the two histories.
  messages = std::move(request);
  // The saved conversation records the prompt only where it can join a user message.
  if (!conversation.messages.empty() && conversation.messages.back().role == "user") {
    conversation.messages.back().content.push_back(prompt);
  }
  conversation.messages.push_back(std::move(answer));
  conversation.updated_at = unix_seconds(clock);
  co_return text;
}

}  // namespace agent
