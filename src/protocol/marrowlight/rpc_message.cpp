/*
 * Builds request documents and interprets the replies. A reply is meant to pass check_reply_id()
 * first, then rpc_result(), which separates result from error; for a tool call, tool_result_text()
 * turns that result into text. The functions share no state and test the type of each member
 * before reading it.
 */
#include "marrowlight/rpc_message.h"

namespace marrowlight {

core::Json rpc_body(std::uint64_t id, std::string_view method, core::Json params) {
  return core::Json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", std::string(method)},
                    {"params", std::move(params)}};
}

std::expected<core::Json, std::string> rpc_result(const core::Json& reply) {
  if (reply.is_object()) {
    // Looked for before "result", so a reply that carries both is reported as a failure.
    if (auto error = reply.find("error"); error != reply.end()) {
      if (error->is_object()) {
        if (auto message = error->find("message");
            message != error->end() && message->is_string()) {
          return std::unexpected(message->get<std::string>());
        }
      }
      return std::unexpected(std::string("Marrowlight request failed"));
    }
    if (auto result = reply.find("result"); result != reply.end()) return *result;
  }
  return std::unexpected(std::string("Marrowlight returned no result."));
}

std::expected<void, std::string> check_reply_id(const core::Json& reply, std::uint64_t id) {
  if (!reply.is_object()) return {};
  auto found = reply.find("id");
  if (found == reply.end() || found->is_null()) return {};
  // An id that does not convert to an unsigned 64-bit integer is a mismatch, just like a different
  // number: 8 in reply to request 7 gives "the reply answers request id 8, not 7".
  auto got = core::json_integer<std::uint64_t>(*found);
  if (got && *got == id) return {};
  return std::unexpected("the reply answers request id " + core::to_json_text(*found) + ", not " +
                         std::to_string(id));
}

std::expected<std::string, std::string> tool_result_text(const core::Json& result) {
  std::string text;
  if (result.is_object()) {
    if (auto content = result.find("content"); content != result.end() && content->is_array()) {
      bool first = true;
      for (const auto& item : *content) {
        if (!item.is_object()) continue;
        auto t = item.find("text");
        if (t == item.end() || !t->is_string()) continue;
        // `first` decides on the separator rather than text.empty(), so an empty leading item
        // keeps its line: "" and "b" give a line break followed by "b".
        if (!first) text += '\n';
        text += t->get_ref<const std::string&>();
        first = false;
      }
    }
    // The flag has to be the boolean true; a string "true" does not mark a failure.
    if (auto flag = result.find("isError"); flag != result.end() && *flag == true) {
      if (text.empty()) return std::unexpected(std::string("Marrowlight tool failed."));
      return std::unexpected(std::move(text));
    }
  }
  if (text.empty()) return std::string("Done.");
  return text;
}

}  // namespace marrowlight
