/*
 * Lists a server's tools and runs the model's calls of them over JSON-RPC. load() fills the
 * catalogue through rpc(); call() checks the model's name against that catalogue, adapts the
 * arguments of two tools and sends the request through rpc() too. rpc() repeats rpc_once() for as
 * long as the retry rules allow. load() has to finish before call() can succeed, because an empty
 * catalogue refuses every name.
 */
#include "marrowlight/marrowlight_tools.h"

#include "core/log.h"
#include "marrowlight/rpc_message.h"
#include "marrowlight/tool_arguments.h"
#include "rt/time.h"

namespace marrowlight {
namespace {

constexpr std::string_view kUndoTool = "undo_computer_write";
constexpr std::string_view kUploadTool = "upload_file";

}  // namespace

MarrowlightTools::MarrowlightTools(RpcPost post, ReadOnlyTest read_only, core::Clock& clock,
                                   std::optional<std::string> time_zone)
    : headers_{std::move(time_zone), std::nullopt},
      post_(std::move(post)),
      read_only_(std::move(read_only)),
      clock_(&clock),
      next_id_(std::make_shared<std::atomic<std::uint64_t>>(1)) {}

// Consumes the object it is called on, hence the && qualifier. The result takes over the
// catalogue, the callbacks and the id counter; the source must not send requests afterwards, since
// its counter pointer has been moved away.
MarrowlightTools MarrowlightTools::for_thread(std::string thread_id) && {
  headers_.thread_id = std::move(thread_id);
  return std::move(*this);
}

asio::awaitable<void> MarrowlightTools::load() {
  const core::Json no_params = core::Json::object();
  auto result = co_await rpc(kListMethod, no_params, kListTimeout);
  if (!result) {
    core::log("marrowlight", "tools unavailable: {}", result.error());
    co_return;
  }
  std::vector<McpTool> tools;
  // A reply without a readable "tools" array leaves this list empty and still replaces the
  // catalogue, whereas a failed request has returned above without touching tools_.
  if (result->is_object()) {
    if (auto list = result->find("tools"); list != result->end()) {
      if (auto read = read_mcp_tools(*list)) tools = std::move(*read);
    }
  }
  tools_ = std::move(tools);
  core::log("marrowlight", "loaded {} tools", tools_.size());
}

std::vector<core::Json> MarrowlightTools::model_tools() const {
  std::vector<core::Json> definitions;
  definitions.reserve(tools_.size());
  for (const auto& tool : tools_)
    definitions.push_back(model_tool(tool));
  return definitions;
}

asio::awaitable<std::expected<std::string, std::string>> MarrowlightTools::call(
    std::string_view model_name, const core::Json& input) const {
  // The size test also turns away the bare prefix, which would leave an empty tool name.
  if (model_name.size() <= kToolPrefix.size() || !model_name.starts_with(kToolPrefix)) {
    co_return std::unexpected("Unknown tool '" + std::string(model_name) + "'.");
  }
  std::string name(model_name.substr(kToolPrefix.size()));
  bool listed = std::any_of(tools_.begin(), tools_.end(),
                            [&](const McpTool& tool) { return tool.name == name; });
  if (!listed) co_return std::unexpected("Unknown Marrowlight tool '" + name + "'.");

  core::Json arguments = input;
  if (name == kUndoTool) {
    arguments = with_thread_argument(std::move(arguments), headers_.thread_id);
  } else if (name == kUploadTool) {
    // A file that cannot be attached ends the call here, before any request is sent.
    auto attached = attach_local_file(std::move(arguments));
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    arguments = std::move(*attached);
  }

  core::Json params{{"name", name}, {"arguments", std::move(arguments)}};
  auto result = co_await rpc(kCallMethod, params, kCallTimeout);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return tool_result_text(*result);
}

asio::awaitable<std::expected<core::Json, std::string>> MarrowlightTools::rpc(
    std::string_view method, const core::Json& params,
    std::chrono::steady_clock::duration timeout) const {
  // Listing changes nothing, so it may be repeated. Any other method depends on the tool named in
  // `params`; without a name, or with an empty read_only_ function, the request counts as unsafe
  // to repeat.
  bool retry_safe = method == kListMethod;
  if (!retry_safe && params.is_object()) {
    if (auto name = params.find("name"); name != params.end() && name->is_string()) {
      retry_safe = read_only_ && read_only_(name->get_ref<const std::string&>());
    }
  }
  // Ends at the latest after attempt 2, where should_retry() refuses. Each attempt takes a fresh
  // id, so a reply to an earlier one fails the id check: a first request that fails twice uses ids
  // 1, 2 and 3, with pauses of 600 ms and 1800 ms between them.
  for (int attempt = 0;; ++attempt) {
    std::uint64_t id = next_id_->fetch_add(1);
    auto outcome = co_await rpc_once(id, method, params, timeout);
    if (outcome) co_return std::move(*outcome);
    if (!should_retry(outcome.error().retry, retry_safe, attempt)) {
      co_return std::unexpected(std::move(outcome.error().text));
    }
    core::log("marrowlight", "{} failed ({}), retrying", method, outcome.error().text);
    const auto delay = retry_delay(attempt);
    co_await rt::sleep(*clock_, delay);
  }
}

asio::awaitable<std::expected<core::Json, RpcFailure>> MarrowlightTools::rpc_once(
    std::uint64_t id, std::string_view method, const core::Json& params,
    std::chrono::steady_clock::duration timeout) const {
  auto body = rpc_body(id, method, params);
  auto reply = co_await post_(std::move(body), timeout, headers_);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The id is checked before the content, so that another request's result is not taken for this
  // one's. From here on a reply has arrived and the tool may already have run, which is why these
  // failures are classed as not repeatable.
  if (auto matched = check_reply_id(*reply, id); !matched) {
    co_return std::unexpected(
        RpcFailure{"Invalid Marrowlight response: " + matched.error(), RetryClass::never});
  }
  auto result = rpc_result(*reply);
  if (!result) co_return std::unexpected(RpcFailure{std::move(result.error()), RetryClass::never});
  co_return std::move(*result);
}

}  // namespace marrowlight
