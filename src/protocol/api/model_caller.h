// One streamed model call of a run, behind an interface so tests can plug in a scripted model.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <vector>

#include "api/anthropic_client.h"
#include "api/api_error.h"
#include "api/messages.h"
#include "api/mode.h"
#include "api/stream.h"
#include "rt/channel.h"

namespace api {

class ModelCaller {
 public:
  virtual ~ModelCaller() = default;
  virtual boost::asio::awaitable<std::expected<ApiResult, ApiError>> send(
      std::vector<Message> messages, rt::Sender<StreamEvent> events, AgentMode mode,
      bool voice_mode) = 0;
};

// The caller over one `AnthropicClient`.
std::unique_ptr<ModelCaller> client_model_caller(AnthropicClient client);

}  // namespace api
