// The desktop a computer-mode run sees on a real screen: computer control over the main
// monitor, screenshots without the program's panels, the front app and the running apps. The
// image viewer's operations are passed on to `images`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "ax/desktop.h"
#include "computer/control.h"
#include "computer/desktop.h"
#include "core/clock.h"
#include "panels/panel.h"
#include "platform/screen.h"

namespace computer_step {

class ScreenDesktop final : public computer::Desktop {
 public:
  // `apps` reads the front app and the running apps (nothing: none known); `keep` owns what
  // its references point to.
  ScreenDesktop(std::shared_ptr<platform::Screen> screen, std::optional<ax::Desktop> apps,
                std::shared_ptr<void> keep, std::shared_ptr<computer::Desktop> images,
                core::Clock& clock = core::real_clock());

  std::expected<void, computer::ComputerFailure> open() override;
  std::expected<std::string, std::string> observe() override;
  std::optional<computer::FocusContext> focus_context() override;
  std::vector<std::string> running_app_names() override;
  std::expected<computer::ViewedImage, std::string> view_image(const core::Json& input) override;
  std::expected<std::string, std::string> read_image(const std::string& path) override;
  std::optional<std::string> shrink_jpeg(const std::string& base64, int longest_side, int quality,
                                         std::size_t max_length) override;

  // The control `open` made; nothing before.
  std::optional<computer::ComputerControl> control() const;
  // How "type" pastes long texts; applied to every control opened.
  void set_paste(computer::PasteHook paste);
  // The program's panels, once start-up has made them.
  void set_panels(panels::PanelSet panels);
  panels::PanelSet panels() const;

  const std::shared_ptr<platform::Screen>& screen() const { return screen_; }
  core::Clock& clock() const { return clock_; }

  // The capture the model gets after a call: the zoom region of a last "zoom" step that has
  // one, else the whole screen, without the program's panels.
  std::expected<std::string, computer::ComputerError> capture_observation(
      const std::optional<computer::Region>& region);

 private:
  std::shared_ptr<platform::Screen> screen_;
  std::optional<ax::Desktop> apps_;
  std::shared_ptr<void> keep_;
  std::shared_ptr<computer::Desktop> images_;
  core::Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<computer::ComputerControl> control_;
  computer::PasteHook paste_;
  panels::PanelSet panels_;
};

}  // namespace computer_step
