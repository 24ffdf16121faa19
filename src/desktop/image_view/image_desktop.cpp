/*
 * Offers this namespace's image functions through the Desktop interface. Viewing, reading and
 * shrinking go to free functions, while `open` and `observe` are passed to the unavailable desktop
 * held in `rest_` and return its errors. Focus and running apps are answered as empty here.
 */
#include "image_view/image_desktop.h"

#include <algorithm>

#include "image_view/shrink.h"
#include "image_view/view.h"

namespace image_view {

namespace {

class ImageDesktop final : public computer::Desktop {
 public:
  ImageDesktop() : rest_(computer::unavailable_desktop()) {}

  std::expected<void, computer::ComputerFailure> open() override { return rest_->open(); }
  std::expected<std::string, std::string> observe() override { return rest_->observe(); }
  std::optional<computer::FocusContext> focus_context() override { return std::nullopt; }
  std::vector<std::string> running_app_names() override { return {}; }

  std::expected<computer::ViewedImage, std::string> view_image(const core::Json& input) override {
    return view(input);
  }
  std::expected<std::string, std::string> read_image(const std::string& path) override {
    // The qualifier matters: a bare `read_image` would find this member and call itself.
    return image_view::read_image(path);
  }
  std::optional<std::string> shrink_jpeg(const std::string& base64, int longest_side, int quality,
                                         std::size_t max_length) override {
    // A negative side would turn into a huge unsigned one and lift the limit; it becomes 0, which
    // shrinks to one pixel.
    return image_view::shrink_jpeg(base64, static_cast<std::uint32_t>(std::max(longest_side, 0)),
                                   quality, max_length);
  }

 private:
  std::shared_ptr<computer::Desktop> rest_;
};

}  // namespace

std::shared_ptr<computer::Desktop> make_image_desktop() {
  return std::make_shared<ImageDesktop>();
}

}  // namespace image_view
