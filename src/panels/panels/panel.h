// The program's own floating windows (the main panel, the voice panel, the screen border) as the
// screen captures see them, and the captures that leave them out. X11 cannot capture what lies
// below a window, so a capture for the model takes the visible panels out of the picture and puts
// them back; while the screen settles, their rectangles are masked instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/action.h"
#include "computer/frame.h"
#include "core/clock.h"
#include "platform/screen.h"

namespace panels {

// One panel. Implementations run their work on the toolkit's thread themselves and wait for
// it, so every call is safe from any thread but that one.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual bool visible() = 0;
  // For a capture: out of the screen's picture and back. The panel stays mapped where it is, so
  // the window manager neither places it anew nor moves the focus or raises another window.
  virtual void hide() = 0;
  virtual void show() = 0;
  // The panel's X window.
  virtual std::uint64_t window_id() = 0;
  // Where it is, in root pixels.
  virtual platform::ScreenRect rect() = 0;
  // On: clicks pass through to the app below and the panel gives up the input focus, so the
  // agent's keys and clicks reach that app. Off: the panel takes clicks again.
  virtual void set_passthrough(bool on) = 0;
};

// Each may be unset (before start-up made it, or in tests); an unset panel is skipped.
struct PanelSet {
  std::shared_ptr<Panel> main;
  std::shared_ptr<Panel> voice;
  std::shared_ptr<Panel> border;
};

// The pause after hiding a panel, so the screen no longer shows it when captured.
inline constexpr std::chrono::milliseconds kHidePause{30};

// The whole main monitor without the visible panels, 1280 by 800 Base64 JPEG; or the display
// text of the capture's error. Panels hidden here are shown again whatever happens.
std::expected<std::string, std::string> take_screenshot_excluding_impl(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock);
// A plain capture of the whole main monitor for the help view, touching no panel; only after a
// capture succeeded, `screen_flash` plays the screenshot sound.
std::expected<std::string, std::string> capture_screen_for_help(
    const std::shared_ptr<platform::Screen>& screen, core::Clock& clock,
    const std::function<void()>& screen_flash);
// A region (model space) at native resolution without the visible panels.
std::expected<std::string, std::string> take_screenshot_region_excluding_app(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock,
    const computer::Region& region);

// The model's screenshot (Base64 JPEG) without the visible panels; nothing when the screen
// cannot be captured. The encoder is deterministic, so two equal views are the same picture for
// the model, and any pixel that differs makes them differ.
std::optional<std::string> capture_model_view_excluding(
    const PanelSet& panels, const std::shared_ptr<platform::Screen>& screen, core::Clock& clock);

// The main panel's window while it is visible.
std::optional<std::uint32_t> visible_main_panel_window_number(const PanelSet& panels);
void begin_main_panel_passthrough(const PanelSet& panels);
void end_main_panel_passthrough(const PanelSet& panels);

// The rectangles to leave out of the samples while the screen settles: the visible main and voice
// panels. The border lies along the screen's edges, which the samples never cover, and its
// rectangle is the whole screen, so it is not masked.
std::vector<platform::ScreenRect> settle_masks(const PanelSet& panels);

}  // namespace panels
