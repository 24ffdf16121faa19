/*
 * Answers every request for an input device with the kNoInputDevice error, so callers can ask
 * without first checking for a null microphone.
 */
#include "platform/microphone.h"

namespace platform {

namespace {
class UnavailableMicrophone final : public Microphone {
 public:
  std::expected<std::unique_ptr<InputDevice>, std::string> default_input() override {
    return std::unexpected(std::string(kNoInputDevice));
  }
};
}  // namespace

std::shared_ptr<Microphone> unavailable_microphone() {
  return std::make_shared<UnavailableMicrophone>();
}

}  // namespace platform
