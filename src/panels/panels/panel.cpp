/*
 * Takes screenshots with or without the program's own panels in them, and answers small questions
 * about those panels. The captures that leave panels out share one path: open the screen control,
 * hide what is visible, wait, capture, show again, and turn an error into its display text. The
 * help capture skips the hiding. Unset panels are passed over throughout, so a partly filled set
 * works.
 */
#include "panels/panel.h"

#include "computer/control.h"

namespace panels {
namespace {

// Hides the visible panels for one capture and shows them again when it goes out of scope.
class Hidden {
 public:
  // Only panels that were visible are hidden and remembered, so the destructor never reveals one
  // that was already out of view. Copying the shared pointers keeps those panels alive until they
  // are shown again, even if the set changes meanwhile.
  Hidden(const PanelSet& panels, core::Clock& clock) {
    for (const auto* panel : {&panels.border, &panels.voice, &panels.main}) {
      if (*panel && (*panel)->visible()) {
        (*panel)->hide();
        hidden_.push_back(*panel);
      }
    }
    // One pause covers all the panels hidden above; with none hidden, the capture starts without
    // delay.
    if (!hidden_.empty()) clock.sleep_for(kHidePause);
  }
  ~Hidden() {
    for (auto& panel : hidden_)
      panel->show();
  }
  Hidden(const Hidden&) = delete;
  Hidden& operator=(const Hidden&) = delete;

 private:
  std::vector<std::shared_ptr<Panel>> hidden_;
};

template <class Capture>
std::expected<std::string, std::string> without_panels(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock,
    Capture capture) {
  // A screen without a monitor fails before any panel is touched.
  auto control = computer::ComputerControl::open(screen, clock);
  if (!control) return std::unexpected(control.error().display());
  // Declared outside the block so the result outlives the guard: the panels are back on screen
  // before the error is turned into text or the picture is returned.
  std::expected<std::string, computer::ComputerError> shot;
  {
    Hidden hidden(panels, clock);
    shot = capture(*control);
  }
  if (!shot) return std::unexpected(shot.error().display());
  // Dereferencing a named result gives an lvalue, so without the move the whole encoded picture
  // would be copied.
  return std::move(*shot);
}

}  // namespace

std::expected<std::string, std::string> take_screenshot_excluding_impl(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock) {
  return without_panels(panels, screen, clock,
                        [](const computer::ComputerControl& c) { return c.take_screenshot(); });
}

std::optional<std::string> capture_model_view_excluding(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock) {
  auto shot = take_screenshot_excluding_impl(panels, screen, clock);
  // The error text is dropped here; callers learn only that there is no picture.
  if (!shot) return std::nullopt;
  return std::move(*shot);
}

std::expected<std::string, std::string> capture_screen_for_help(
    const std::shared_ptr<platform::Screen>& screen, core::Clock& clock,
    const std::function<void()>& screen_flash) {
  auto control = computer::ComputerControl::open(screen, clock);
  if (!control) return std::unexpected(control.error().display());
  auto shot = control->take_screenshot();
  if (!shot) return std::unexpected(shot.error().display());
  // An empty function would throw when called, hence the test.
  if (screen_flash) screen_flash();
  return std::move(*shot);
}

std::expected<std::string, std::string> take_screenshot_region_excluding_app(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock,
    const computer::Region& region) {
  // Holding the region by reference is enough, since the lambda runs before this call returns.
  return without_panels(panels, screen, clock, [&region](const computer::ComputerControl& c) {
    return c.take_screenshot_region(region);
  });
}

std::optional<std::uint32_t> visible_main_panel_window_number(const PanelSet& panels) {
  if (!panels.main || !panels.main->visible()) return std::nullopt;
  // X window ids fit in 32 bits, so the narrowing loses nothing.
  return static_cast<std::uint32_t>(panels.main->window_id());
}

void begin_main_panel_passthrough(const PanelSet& panels) {
  if (panels.main) panels.main->set_passthrough(true);
}

void end_main_panel_passthrough(const PanelSet& panels) {
  if (panels.main) panels.main->set_passthrough(false);
}

std::vector<platform::ScreenRect> settle_masks(const PanelSet& panels) {
  std::vector<platform::ScreenRect> masks;
  for (const auto* panel : {&panels.main, &panels.voice})
    if (*panel && (*panel)->visible()) masks.push_back((*panel)->rect());
  return masks;
}

}  // namespace panels
