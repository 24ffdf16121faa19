// What one message from the browser says: the reply to a command (its result or its error), an
// event, or nothing this client uses. The browser is another program: whatever it sends, reading
// it gives one of these and never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "devtools/error.h"

namespace devtools {

struct CommandReply {
  std::int64_t id = 0;
  std::expected<core::Json, Error> result;
};

// A message from the browser that answers no command.
struct Event {
  std::string method;
  core::Json params;
  std::string session_id;  // empty for the browser's own events
};

// Neither: a message that is not a JSON object, or an object that is neither a reply nor an
// event.
struct Unreadable {
  bool json_object = false;
};

using Incoming = std::variant<CommandReply, Event, Unreadable>;

// A reply has an integer "id" and either an "error" object (its "code" when an integer that fits,
// else 0; its "message" when a string, else "unknown DevTools error") or a "result" (an empty
// object when missing). An event has a string "method" and the "params" as sent (an empty object
// when missing). Either carries the "sessionId" when it is a string.
Incoming read_message(std::string_view text);

}  // namespace devtools
