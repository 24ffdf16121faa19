// The model client of one run: builds each Messages-API request (system prompt, tool catalogue,
// pruned history, fixed settings), posts it to the backend's model proxy and reads the streamed
// reply into content blocks, forwarding text, thinking and tool starts live as they arrive.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_error.h"
#include "api/messages.h"
#include "api/mode.h"
#include "api/request.h"
#include "api/stream.h"
#include "api/usage.h"
#include "backend/session.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/desktop_description.h"
#include "rt/channel.h"

namespace api {

inline constexpr std::string_view kMessagesPath = "/api/computer/messages";
inline constexpr std::uint32_t kMaxTokens = 16000;
inline constexpr std::uint32_t kThinkingBudget = 5000;
// The error of a reply whose body ended before its "message_stop": the connection was lost.
inline constexpr std::string_view kCutOffText = "the reply ended before it was complete";

// One model call's outcome. Durations run from the moment after the body was serialized.
struct ApiResult {
  std::vector<ContentBlock> blocks;  // in completion order
  api::Usage token_usage;
  std::size_t body_bytes = 0;
  core::Clock::Duration headers_at{};
  std::optional<core::Clock::Duration> first_event_at;
  std::optional<core::Clock::Duration> first_tool_at;
  core::Clock::Duration stream_end_at{};
};

class AnthropicClient {
 public:
  AnthropicClient(std::string model_id, std::shared_ptr<backend::Backend> backend, bool auto_mode,
                  core::Clock& clock = core::real_clock());

  // Replaces the workspace tool definitions (empty until the workspace tools were loaded).
  AnthropicClient with_marrowlight_tools(std::vector<core::Json> tools) &&;

  // Names the system and desktop the model works on (platform::desktop_description()); "Linux"
  // until set.
  AnthropicClient with_desktop(std::string desktop) &&;

  // The desktop's tools the prompt and the element tools name (platform::desktop_tools()); none
  // but find until set.
  AnthropicClient with_desktop_tools(platform::DesktopTools tools) &&;

  // The system-prompt text for the mode; the same for every call of a run.
  std::string system_prompt(api::AgentMode mode) const;

  // The request body's record: the mode's prompt (and in voice mode the voice rules as a second
  // block), the catalogue, the history after pruning, and the fixed settings.
  ApiRequest build_request(std::vector<Message> messages, api::AgentMode mode,
                           bool voice_mode) const;

  // One model call. Events go to `events` as they stream; the sender is released when the call
  // returns or is abandoned (abandoning it closes the connection). No retry, no time-out of its
  // own: the caller races it against the stop waiter.
  boost::asio::awaitable<std::expected<ApiResult, ApiError>> send_message_streaming(
      std::vector<Message> messages, rt::Sender<StreamEvent> events, api::AgentMode mode,
      bool voice_mode) const;

  const std::string& model_id() const { return model_id_; }
  const std::vector<core::Json>& marrowlight_tools() const { return marrowlight_tools_; }
  bool auto_mode() const { return auto_mode_; }

 private:
  std::string model_id_;
  std::vector<core::Json> marrowlight_tools_;
  std::shared_ptr<backend::Backend> backend_;
  bool auto_mode_ = false;
  std::string desktop_ = "Linux";
  platform::DesktopTools desktop_tools_;
  core::Clock* clock_;
};

// An error reply's body as text: the charset of its Content-Type (UTF-8 when none or unknown),
// a leading byte-order mark overriding both, undecodable bytes replaced.
std::string decode_error_body(std::string_view bytes, std::string_view content_type);

}  // namespace api
