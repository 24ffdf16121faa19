// The two services' adapters: which message ends the audio, and how a server's text message
// becomes transcript updates.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transcription/update.h"

namespace transcription {

// Finished (true: the service delivered everything), not finished (false), or an error text
// that ends the transcription.
using TextOutcome = std::expected<bool, std::string>;

class Protocol {
 public:
  virtual ~Protocol() = default;
  // The text message telling the service that no more audio follows.
  virtual std::string end_message() const = 0;
  virtual TextOutcome on_text(std::string_view text, const OnUpdate& on_update) = 0;
};

class LiveProtocol final : public Protocol {
 public:
  std::string end_message() const override;
  // Unreadable messages are skipped; never an error.
  TextOutcome on_text(std::string_view text, const OnUpdate& on_update) override;
};

// True when `text` is the live service's ready message.
bool is_live_ready(std::string_view text);

class SonioxProtocol final : public Protocol {
 public:
  std::string end_message() const override { return {}; }
  TextOutcome on_text(std::string_view text, const OnUpdate& on_update) override;

 private:
  // Final tokens since the last endpoint, held back until the endpoint.
  std::string final_text_;
};

}  // namespace transcription
