// The browser's DevTools messages as the connection reads them: whatever arrives is a reply, an
// event or dropped, and never throws.
#include <cstdlib>
#include <variant>

#include "devtools/message.h"
#include "harness.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    auto incoming = devtools::read_message(input);
    if (auto* reply = std::get_if<devtools::CommandReply>(&incoming)) {
      if (reply->result) {
        (void)core::to_json_text(*reply->result);
      } else if (reply->result.error().kind != devtools::ErrorKind::remote) {
        std::abort();
      }
    } else if (auto* event = std::get_if<devtools::Event>(&incoming)) {
      (void)core::to_json_text(event->params);
    }
  });
}
