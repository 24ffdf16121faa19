/*
 * Holds fixed answers for a session without a desktop: two probes return an error text, the other
 * two a plain false or no_server. The probes keep no state and return at once.
 */
#include "platform/permission_probes.h"

#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kNoScreenReason = "there is no screen to capture";
constexpr std::string_view kNoDesktopReason = "there is no desktop to read";

class UnavailableProbes final : public PermissionProbes {
 public:
  std::expected<bool, std::string> accessibility_switch() override {
    // An error, not false: false would mean the switch was read and found off.
    return std::unexpected(std::string(kNoDesktopReason));
  }
  bool enable_accessibility() override { return false; }
  std::expected<void, std::string> capture_screen_pixel() override {
    return std::unexpected(std::string(kNoScreenReason));
  }
  SoundInput sound_input() override { return SoundInput::no_server; }
};

}  // namespace

std::unique_ptr<PermissionProbes> make_unavailable_permission_probes() {
  return std::make_unique<UnavailableProbes>();
}

}  // namespace platform
