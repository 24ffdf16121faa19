// The workspace tools client of one run: lists the clinical workspace's MCP tools once and turns
// every model call of a "marrowlight_" tool into one JSON-RPC tools/call request, retrying what
// is safe to retry.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "marrowlight/mcp_tool.h"
#include "marrowlight/retry.h"

namespace marrowlight {

namespace asio = boost::asio;

// The request headers of one attempt besides the bearer token and the JSON content type.
struct RpcHeaders {
  std::optional<std::string> time_zone;  // x-timezone
  std::optional<std::string> thread_id;  // x-computer-thread
};

// One POST of a JSON-RPC body to the workspace endpoint, answering the parsed reply document or
// the failure with its retry class. The per-attempt time-out covers the whole exchange.
using RpcPost = std::function<asio::awaitable<std::expected<core::Json, RpcFailure>>(
    const core::Json& body, std::chrono::steady_clock::duration timeout,
    const RpcHeaders& headers)>;

// Whether a workspace tool (named without the prefix) only reads, so that a call may be repeated.
using ReadOnlyTest = std::function<bool(std::string_view tool_name)>;

inline constexpr std::chrono::seconds kListTimeout{15};
inline constexpr std::chrono::seconds kCallTimeout{180};

class MarrowlightTools {
 public:
  // A tool set with an empty catalogue, the detected time zone and no thread id.
  MarrowlightTools(RpcPost post, ReadOnlyTest read_only, core::Clock& clock,
                   std::optional<std::string> time_zone);

  // The same tool set bound to the run's thread (its conversation id).
  MarrowlightTools for_thread(std::string thread_id) &&;

  // Lists the tools (tools/list) and keeps them; a failure leaves the catalogue empty.
  asio::awaitable<void> load();

  // Runs one model call of a "marrowlight_" tool: the result text, or the failure text that goes
  // back to the model in its place.
  asio::awaitable<std::expected<std::string, std::string>> call(std::string_view model_name,
                                                                const core::Json& input) const;

  // One JSON-RPC request with up to three attempts.
  asio::awaitable<std::expected<core::Json, std::string>> rpc(
      std::string_view method, const core::Json& params,
      std::chrono::steady_clock::duration timeout) const;

  const std::vector<McpTool>& tools() const { return tools_; }
  // The model tool definitions of the catalogue, in order.
  std::vector<core::Json> model_tools() const;
  const std::optional<std::string>& time_zone() const { return headers_.time_zone; }
  const std::optional<std::string>& thread_id() const { return headers_.thread_id; }

 private:
  asio::awaitable<std::expected<core::Json, RpcFailure>> rpc_once(
      std::uint64_t id, std::string_view method, const core::Json& params,
      std::chrono::steady_clock::duration timeout) const;

  std::vector<McpTool> tools_;
  RpcHeaders headers_;
  RpcPost post_;
  ReadOnlyTest read_only_;
  core::Clock* clock_;
  // Shared so that the tool set stays movable; ids count up over the run, retries included.
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_;
};

}  // namespace marrowlight
