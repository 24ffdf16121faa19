/*
 * Adapts the text-to-speech client to the speech interface a run uses; each make_speech call
 * builds a separate client around the shared backend.
 */
#include "app/speech.h"

#include "voice/speech_client.h"

namespace app {

namespace {

class SpeechOverClient final : public voice::Speech {
 public:
  explicit SpeechOverClient(std::shared_ptr<backend::Backend> backend)
      : client_(std::move(backend)) {}

  boost::asio::awaitable<std::expected<std::string, std::string>> synthesize(
      std::string text) override {
    auto audio = co_await client_.synthesize(std::move(text));
    // The interface carries errors as plain strings, so the client's error is reduced to its
    // display text.
    if (!audio) co_return std::unexpected(audio.error().display());
    co_return std::move(*audio);
  }

 private:
  voice::SpeechClient client_;
};

}  // namespace

std::shared_ptr<voice::Speech> make_speech(std::shared_ptr<backend::Backend> backend) {
  return std::make_shared<SpeechOverClient>(std::move(backend));
}

}  // namespace app
