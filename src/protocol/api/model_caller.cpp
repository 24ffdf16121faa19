/*
 * Adapts an AnthropicClient to the ModelCaller interface, so a run depends only on the interface
 * while send passes its arguments through to the client's streaming call.
 */
#include "api/model_caller.h"

namespace api {

namespace {

class ClientModelCaller final : public ModelCaller {
 public:
  explicit ClientModelCaller(AnthropicClient client) : client_(std::move(client)) {}
  // This coroutine reaches client_ through this, so the caller object must stay alive until the
  // awaited call has finished.
  boost::asio::awaitable<std::expected<ApiResult, ApiError>> send(std::vector<Message> messages,
                                                                  rt::Sender<StreamEvent> events,
                                                                  AgentMode mode,
                                                                  bool voice_mode) override {
    // Arguments are bound before the await: g++ 12 destroys a co_await's temporaries twice.
    auto call =
        client_.send_message_streaming(std::move(messages), std::move(events), mode, voice_mode);
    co_return co_await std::move(call);
  }

 private:
  AnthropicClient client_;
};

}  // namespace

std::unique_ptr<ModelCaller> client_model_caller(AnthropicClient client) {
  return std::make_unique<ClientModelCaller>(std::move(client));
}

}  // namespace api
