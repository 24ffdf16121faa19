/*
 * Provides a Speech whose every request fails with the "speech" unavailable error, so callers can
 * hold a working object instead of null.
 */
#include "voice/speech.h"

#include "core/unavailable.h"

namespace voice {

namespace {

class UnavailableSpeech final : public Speech {
 public:
  boost::asio::awaitable<std::expected<std::string, std::string>> synthesize(std::string) override {
    co_return std::unexpected(core::unavailable("speech"));
  }
};

}  // namespace

std::shared_ptr<Speech> unavailable_speech() {
  return std::make_shared<UnavailableSpeech>();
}

}  // namespace voice
