// Input where the session cannot post events: every post fails with the reason.
#include "platform/process_input.h"

namespace platform {
namespace {

// type_lifting_modifiers() is left to the base class: it calls type() below, which fails, and then
// sets `reached` to 0 when given, which is right because no key was posted.
class UnavailableProcessInput final : public ProcessInput {
 public:
  std::optional<KeyLayout> layout() override { return std::nullopt; }
  core::Result<void> press(std::int32_t, const KeyStroke&, Delivery) override {
    return core::fail("keys cannot be sent to apps in this session");
  }
  core::Result<void> type(std::int32_t, std::string_view, Delivery) override {
    return core::fail("keys cannot be sent to apps in this session");
  }
  // The arguments are not looked at, so even a click count of 0 fails.
  core::Result<void> click(std::int32_t, double, double, int, Delivery) override {
    return core::fail("no event source");
  }
  core::Result<void> move_pointer(double, double) override { return core::fail("no event source"); }
};

}  // namespace

std::unique_ptr<ProcessInput> make_unavailable_process_input() {
  return std::make_unique<UnavailableProcessInput>();
}

}  // namespace platform
