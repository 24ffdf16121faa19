/*
 * Answers the Desktop interface with fixed results and no state, so calls can come in any order
 * and from any thread. Operations with an error channel return the text of `core::unavailable`;
 * the others return an empty value.
 */
#include "computer/desktop.h"

#include <fmt/core.h>

#include "core/unavailable.h"

namespace computer {

namespace {

class UnavailableDesktop final : public Desktop {
 public:
  std::expected<void, ComputerFailure> open() override {
    std::string text = core::unavailable("computer control");
    // The same text goes out twice: prefixed for `display`, and wrapped as Screenshot("...") for
    // `debug`.
    return std::unexpected(
        ComputerFailure{"Screenshot error: " + text, fmt::format("Screenshot(\"{}\")", text)});
  }
  std::expected<std::string, std::string> observe() override {
    return std::unexpected("Screenshot error: " + core::unavailable("screen capture"));
  }
  std::optional<FocusContext> focus_context() override { return std::nullopt; }
  std::vector<std::string> running_app_names() override { return {}; }
  std::expected<ViewedImage, std::string> view_image(const core::Json&) override {
    return std::unexpected(core::unavailable("the image viewer"));
  }
  std::expected<std::string, std::string> read_image(const std::string&) override {
    return std::unexpected(core::unavailable("the image viewer"));
  }
  // Nothing, rather than the input handed back, because the input may exceed the limits asked for.
  std::optional<std::string> shrink_jpeg(const std::string&, int, int, std::size_t) override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Desktop> unavailable_desktop() {
  return std::make_shared<UnavailableDesktop>();
}

}  // namespace computer
