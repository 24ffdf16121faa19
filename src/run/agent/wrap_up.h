// The wrap-up: one extra model call, made only for runs that ended blocked or at the step limit,
// that asks the model for a short checklist of what is done and what is not.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api/messages.h"
#include "core/clock.h"
#include "run_report/outcome.h"
#include "storage/conversation.h"

namespace agent {

namespace asio = boost::asio;

// The model call the wrap-up makes with the run's model client: the request list, the run's
// browser-mode flag and the voice flag off; its stream events go nowhere. Gives the reply's
// content blocks, or the client's error text.
class WrapUpModel {
 public:
  virtual ~WrapUpModel() = default;
  virtual asio::awaitable<std::expected<std::vector<api::ContentBlock>, std::string>> send(
      std::vector<api::Message> messages, bool browser_mode) = 0;
};

inline constexpr std::chrono::seconds kWrapUpLimit{60};

// Asks for the checklist. With a non-blank reply the run's messages and the saved conversation
// gain the prompt and the reply (the conversation's update time becomes now) and the joined reply
// text is given untrimmed. A failed call, a reply after `limit`, or a reply without text gives
// nothing and changes nothing. Callers race it against the stop waiter; when the stop wins,
// nothing has been changed either.
asio::awaitable<std::optional<std::string>> wrap_up(
    WrapUpModel& model, std::vector<api::Message>& messages, storage::Conversation& conversation,
    run_report::RunOutcome outcome, std::optional<std::string> reason, bool browser_mode,
    const core::Clock& clock = core::real_clock(),
    std::chrono::steady_clock::duration limit = kWrapUpLimit);

}  // namespace agent
