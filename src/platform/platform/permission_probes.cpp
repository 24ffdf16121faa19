#include "platform/permission_probes.h"

namespace platform {
namespace {

class UnavailableProbes final : public PermissionProbes {
 public:
  bool accessibility_enabled() override { return false; }
  bool enable_accessibility() override { return false; }
  bool capture_screen_pixel() override { return false; }
  SoundInput sound_input() override { return SoundInput::no_server; }
};

}  // namespace

std::unique_ptr<PermissionProbes> make_unavailable_permission_probes() {
  return std::make_unique<UnavailableProbes>();
}

}  // namespace platform
