/*
 * Keeps one reason text and fails each screen operation with it, so the maker of the object
 * decides what the user reads. read_capture() is not overridden: the base version calls capture(),
 * gets the error and returns it without ever calling `read`.
 */
#include "platform/screen.h"

namespace platform {
namespace {

class UnavailableScreen final : public Screen {
 public:
  explicit UnavailableScreen(std::string why) : why_(std::move(why)) {}

  core::Result<ScreenRect> main_monitor() override { return core::fail(why_); }
  core::Result<WindowPixels> capture(const ScreenRect&) override { return core::fail(why_); }
  core::Result<void> move_pointer(std::int32_t, std::int32_t) override { return core::fail(why_); }
  core::Result<void> button(MouseButton, bool) override { return core::fail(why_); }
  core::Result<void> scroll(bool, std::int32_t) override { return core::fail(why_); }
  core::Result<void> modifier(Modifier, bool) override { return core::fail(why_); }
  // An optional has no room for the reason, so `why_` is not reported here.
  std::optional<KeyLayout> layout() override { return std::nullopt; }
  core::Result<void> press(const KeyStroke&) override { return core::fail(why_); }
  core::Result<void> type(std::string_view) override { return core::fail(why_); }
  core::Result<void> focus_for_keys() override { return core::fail(why_); }

 private:
  // Passed on again by every failing call, so it must stay intact for the object's whole life.
  std::string why_;
};

}  // namespace

std::unique_ptr<Screen> make_unavailable_screen(std::string why) {
  return std::make_unique<UnavailableScreen>(std::move(why));
}

}  // namespace platform
