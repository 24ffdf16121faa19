/*
 * Works out where panels belong on the main screen and shows them there. Offsets are computed in
 * points, scaled to pixels, and only then added to the screen's origin, which is already in root
 * pixels. The show functions place a panel before showing it, so it does not appear at its old
 * spot first.
 */
#include "panels/placement.h"

#include <cmath>

#include "core/json.h"

namespace panels {

namespace {

// Points to pixels with the fraction dropped, as the panels were always placed.
std::int32_t pixels(double scale, double points) {
  // The cut comes after scaling and goes toward zero: 1.5 * 533 = 799.5 gives 799, and -0.5 gives
  // 0.
  return static_cast<std::int32_t>(std::trunc(scale * points));
}

}  // namespace

PixelPoint voice_position(const ScreenInfo& s) {
  return {s.origin_x + pixels(s.scale, (s.width - kVoiceSide) * 0.5),
          s.origin_y + pixels(s.scale, (s.height - kVoiceSide) * 0.5)};
}

PixelPoint dictation_position(const ScreenInfo& s) {
  // On the fallback screen x is (1440 - 300) * 0.5 * 2 = 1140 and y is (900 - 52 - 64) * 2 = 1568.
  return {s.origin_x + pixels(s.scale, (s.width - kDictationWidth) * 0.5),
          s.origin_y + pixels(s.scale, (s.height - kDictationHeight) - kDictationLift)};
}

std::string border_size_text(const ScreenInfo& s) {
  return "Border panel sized to " + core::format_number(s.width) + "x" +
         core::format_number(s.height);
}

const ScreenInfo& ScreenOnce::get() {
  // Concurrent first callers wait for the one read. A failed read stores the fallback for good,
  // but a reader that throws leaves the guard open, so the next call tries again.
  std::call_once(once_,
                 [this] { info_ = read_ ? read_().value_or(kFallbackScreen) : kFallbackScreen; });
  return info_;
}

void show_voice_window(PanelHost& host) {
  if (host.exists(kVoice)) host.move(kVoice, voice_position(host.screen()));
  host.show(kVoice);
}

void show_dictation_window(PanelHost& host) {
  if (host.exists(kDictation)) {
    host.resize(kDictation, kDictationWidth, kDictationHeight);
    host.move(kDictation, dictation_position(host.screen()));
  }
  host.show(kDictation);
}

}  // namespace panels
