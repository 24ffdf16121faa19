// Where the voice, dictation and border panels go on the main screen, and the show and hide
// operations the panel commands and the dictation flow use. The screen is read once: a later
// change of monitors moves none of these panels.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace panels {

// The main screen: its size in points, its scale, and its top-left corner in root pixels (the
// primary monitor need not sit at 0,0).
struct ScreenInfo {
  double width = 1440;
  double height = 900;
  double scale = 2.0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  bool operator==(const ScreenInfo&) const = default;
};

// What is used when the screen cannot be read (off the main thread, no monitor).
inline constexpr ScreenInfo kFallbackScreen{};

// A top-left corner in root pixels.
struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kVoice = "voice";
inline constexpr std::string_view kDictation = "dictation";
inline constexpr std::string_view kBorder = "border";

inline constexpr double kVoiceSide = 300;          // points, by configuration
inline constexpr double kDictationWidth = 300;     // points
inline constexpr double kDictationHeight = 52;     // points
inline constexpr double kDictationLift = 64;       // points between its bottom and the screen's
inline constexpr std::int32_t kOffScreen = -1000;  // root pixels, until a panel's owner places it

// Centred on the main screen.
PixelPoint voice_position(const ScreenInfo& screen);
// Centred horizontally, its bottom edge 64 points above the screen's.
PixelPoint dictation_position(const ScreenInfo& screen);
// "Border panel sized to <width>x<height>", the numbers as short as they read back.
std::string border_size_text(const ScreenInfo& screen);

// The main screen, read on first use under a once-only guard and never again.
class ScreenOnce {
 public:
  // `read` gives nothing when the screen cannot be read; the fallback is used then.
  explicit ScreenOnce(std::function<std::optional<ScreenInfo>()> read) : read_(std::move(read)) {}
  const ScreenInfo& get();

 private:
  std::function<std::optional<ScreenInfo>()> read_;
  std::once_flag once_;
  ScreenInfo info_;
};

// The program's panels by label, as made by start-up. Operations on a label that is not a panel
// (its window missing, or start-up has not made it yet) do nothing. Main thread only.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  virtual bool exists(std::string_view label) = 0;
  // Top-left corner in root pixels; size in points.
  virtual void move(std::string_view label, PixelPoint where) = 0;
  virtual void resize(std::string_view label, double width, double height) = 0;
  // Brings the panel to the front without taking the focus from the app in front.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Shows the panel and gives it the keyboard, for the user asking for it with a key press:
  // `server_time` is that key event's X server time (the window manager then lets it take the
  // focus); without one, the current event's.
  virtual void present(std::string_view label, std::optional<std::uint32_t> server_time) = 0;
  virtual bool visible(std::string_view label) = 0;
  virtual ScreenInfo screen() = 0;
};

// Places and shows the voice panel; the dictation panel is also sized to 300 x 52 points.
void show_voice_window(PanelHost& host);
void show_dictation_window(PanelHost& host);

}  // namespace panels
