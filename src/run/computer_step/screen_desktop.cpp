/*
 * Joins a screen, the panels to leave out of captures and an optional app reader behind the
 * Desktop interface. control() is empty until open() has succeeded, whereas captures go straight
 * to the screen and don't need it. One mutex guards the control, the paste hook and the panels; it
 * is held just to copy or set them, not during a capture or while a control is being opened, so
 * slow screen work doesn't block the setters.
 */
#include "computer_step/screen_desktop.h"

#include <fmt/core.h>

#include "ax/app_target.h"

namespace computer_step {

// A null `images` is replaced by the unavailable desktop, so the forwarding calls at the end never
// meet a null pointer. The clock is kept by reference and must outlive this object.
ScreenDesktop::ScreenDesktop(std::shared_ptr<platform::Screen> screen,
                             std::optional<ax::Desktop> apps, std::shared_ptr<void> keep,
                             std::shared_ptr<computer::Desktop> images, core::Clock& clock)
    : screen_(std::move(screen)),
      apps_(std::move(apps)),
      keep_(std::move(keep)),
      images_(images ? std::move(images) : computer::unavailable_desktop()),
      clock_(clock) {}

// A failed open leaves an earlier control in place, because control_ is assigned only after
// success.
std::expected<void, computer::ComputerFailure> ScreenDesktop::open() {
  auto opened = computer::ComputerControl::open(screen_, clock_);
  if (!opened) {
    const char* kind =
        opened.error().kind == computer::ComputerError::Kind::Screenshot ? "Screenshot" : "Input";
    return std::unexpected(computer::ComputerFailure{
        opened.error().display(), fmt::format("{}(\"{}\")", kind, opened.error().text)});
  }
  std::lock_guard lock(mutex_);
  // Picks up a hook that was set before the control existed; set_paste() covers a control that is
  // already open, so the two calls work in either order.
  if (paste_) opened->set_paste(paste_);
  control_ = std::move(*opened);
  return {};
}

// Hands out a copy made under the lock, so a later open() can replace control_ while a caller
// still uses its own.
std::optional<computer::ComputerControl> ScreenDesktop::control() const {
  std::lock_guard lock(mutex_);
  return control_;
}

void ScreenDesktop::set_paste(computer::PasteHook paste) {
  std::lock_guard lock(mutex_);
  paste_ = std::move(paste);
  if (control_) control_->set_paste(paste_);
}

void ScreenDesktop::set_panels(panels::PanelSet panels) {
  std::lock_guard lock(mutex_);
  panels_ = std::move(panels);
}

panels::PanelSet ScreenDesktop::panels() const {
  std::lock_guard lock(mutex_);
  return panels_;
}

std::expected<std::string, computer::ComputerError> ScreenDesktop::capture_observation(
    const std::optional<computer::Region>& region) {
  auto set = panels();
  auto shot = region ? panels::take_screenshot_region_excluding_app(set, screen_, clock_, *region)
                     : panels::take_screenshot_excluding_impl(set, screen_, clock_);
  if (!shot) return std::unexpected(computer::ComputerError::screenshot(shot.error()));
  return std::move(*shot);
}

std::expected<std::string, std::string> ScreenDesktop::observe() {
  return panels::take_screenshot_excluding_impl(panels(), screen_, clock_);
}

std::optional<computer::FocusContext> ScreenDesktop::focus_context() {
  if (!apps_) return std::nullopt;
  auto focus = ax::focus_context(*apps_);
  if (!focus) return std::nullopt;
  return computer::FocusContext{std::move(focus->app), std::move(focus->window)};
}

std::vector<std::string> ScreenDesktop::running_app_names() {
  if (!apps_) return {};
  return ax::running_app_names(*apps_);
}

std::expected<computer::ViewedImage, std::string> ScreenDesktop::view_image(
    const core::Json& input) {
  return images_->view_image(input);
}

std::expected<std::string, std::string> ScreenDesktop::read_image(const std::string& path) {
  return images_->read_image(path);
}

std::optional<std::string> ScreenDesktop::shrink_jpeg(const std::string& base64, int longest_side,
                                                      int quality, std::size_t max_length) {
  return images_->shrink_jpeg(base64, longest_side, quality, max_length);
}

}  // namespace computer_step
