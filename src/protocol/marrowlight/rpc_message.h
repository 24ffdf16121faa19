// The JSON-RPC 2.0 messages of the workspace endpoint: the request body and the reading of the
// reply.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace marrowlight {

inline constexpr std::string_view kListMethod = "tools/list";
inline constexpr std::string_view kCallMethod = "tools/call";

// {"id", "jsonrpc": "2.0", "method", "params"}, keys in ascending order like every dynamic value.
core::Json rpc_body(std::uint64_t id, std::string_view method, core::Json params);

// The "result" of a reply, or the failure it reports: the error's "message" when it is a string,
// "Marrowlight request failed" for any other error, "Marrowlight returned no result." when the
// reply has neither.
std::expected<core::Json, std::string> rpc_result(const core::Json& reply);

// A reply must answer the request that was sent. A reply without an id (or with a null id, as
// servers answer requests they could not parse) is read as it is; a different id is a failure.
std::expected<void, std::string> check_reply_id(const core::Json& reply, std::uint64_t id);

// The text of a tools/call result: its "text" items joined by line breaks; "Done." when empty.
// A result flagged "isError" is a failure with that text, or "Marrowlight tool failed.".
std::expected<std::string, std::string> tool_result_text(const core::Json& result);

}  // namespace marrowlight
