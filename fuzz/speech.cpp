// The speech services' messages: each line of the input is one text message from the server, fed
// in order to a fresh adapter of each service, so messages that build on each other (final words
// held back until an endpoint) are exercised too. Also the backend's ticket and token replies.
#include <cstdlib>

#include "core/log.h"
#include "harness.h"
#include "transcription/protocol.h"
#include "transcription/wire.h"

int main() {
  core::set_log_sink([](core::LogStream, const std::string&) {});
  return fuzz::run_inputs([](std::string_view input) {
    transcription::LiveProtocol live;
    transcription::SonioxProtocol soniox;
    transcription::TranscriptBuffer buffer;
    const transcription::OnUpdate on_update = [&](const transcription::TranscriptUpdate& update) {
      // A final segment is never empty.
      if (update.kind == transcription::TranscriptUpdate::Kind::Final && update.text.empty())
        std::abort();
      buffer.apply(update);
    };
    bool soniox_open = true;
    std::string_view rest = input;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view message = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      (void)transcription::is_live_ready(message);
      (void)live.on_text(message, on_update);
      if (soniox_open) {
        auto outcome = soniox.on_text(message, on_update);
        soniox_open = outcome && !*outcome;
      }
    }
    (void)transcription::read_live_ticket(input);
    (void)transcription::read_soniox_token(input);
    if (auto protocols = transcription::live_subprotocols(input)) {
      if (protocols->size() != 2) std::abort();
    }
  });
}
