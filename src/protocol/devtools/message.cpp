/*
 * Sorts one text from the browser into a reply, an event or neither. The type of each field is
 * checked before it is converted, so odd input gives defaults instead of an exception. The order
 * of the tests decides mixed messages: an integer "id" makes a reply even when a "method" is
 * present, and an "error" object wins over a "result".
 */
#include "devtools/message.h"

#include <limits>

#include "core/dynamic_json.h"

namespace devtools {

namespace {

constexpr std::string_view kUnknownError = "unknown DevTools error";

Error remote_error(const core::Json& error) {
  // Starts from the fallbacks, which only a usable field replaces. A code of 3000000000 arrives
  // unsigned, exceeds the int maximum of 2147483647 and leaves 0.
  Error failure{ErrorKind::remote, 0, std::string(kUnknownError)};
  if (auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
    // A negative code arrives as a signed integer, a large one as unsigned: either must fit.
    if (code->is_number_unsigned()) {
      const auto value = code->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        failure.code = static_cast<int>(value);
    } else {
      const auto value = code->get<std::int64_t>();
      if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        failure.code = static_cast<int>(value);
    }
  }
  if (auto message = error.find("message"); message != error.end() && message->is_string()) {
    failure.message = message->get<std::string>();
  }
  return failure;
}

}  // namespace

Incoming read_message(std::string_view text) {
  auto parsed = core::parse_dynamic_json(text);
  if (!parsed || !parsed->is_object()) return Unreadable{false};
  core::Json& message = *parsed;
  std::string session_id;
  if (auto it = message.find("sessionId"); it != message.end() && it->is_string()) {
    session_id = it->get<std::string>();
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    // Ids this client sends are small and positive; any other integer matches no command.
    const std::int64_t number =
        id->is_number_unsigned() &&
                id->get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? -1
            : id->get<std::int64_t>();
    // An "error" that is not an object is ignored: {"id":7,"error":null} gives reply 7 with an
    // empty object as its result.
    if (auto error = message.find("error"); error != message.end() && error->is_object()) {
      return CommandReply{number, std::unexpected(remote_error(*error))};
    }
    core::Json result = core::Json::object();
    // Moved as sent, whatever its JSON type, so a caller may get a result that is not an object.
    if (auto it = message.find("result"); it != message.end()) result = std::move(*it);
    return CommandReply{number, std::move(result)};
  }
  if (auto method = message.find("method"); method != message.end() && method->is_string()) {
    Event event{method->get<std::string>(), core::Json::object(), std::move(session_id)};
    if (auto it = message.find("params"); it != message.end()) event.params = std::move(*it);
    return event;
  }
  return Unreadable{true};
}

}  // namespace devtools
