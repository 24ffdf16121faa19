// Speech for voice-mode runs as a run sees it, and its stand-in until the program can speak.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace voice {

class Speech {
 public:
  virtual ~Speech() = default;
  // Base64 audio, or the speech error's display text.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> synthesize(
      std::string text) = 0;
};

std::shared_ptr<Speech> unavailable_speech();

}  // namespace voice
