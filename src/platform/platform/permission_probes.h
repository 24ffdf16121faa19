// What the permission commands ask of the desktop: whether other programs' interfaces can be read
// (the accessibility bus answers and its switch is on), whether the screen can be captured, and
// whether a sound server with a real input is there. Every call blocks briefly (a bus or server
// round trip, each bounded), so callers use the blocking pool. Safe to call from several threads.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace platform {

enum class SoundInput {
  available,  // a sound server answers and has a source that is not a sink's monitor
  none,       // a sound server answers, without such a source
  no_server,  // no sound server answers
};

class PermissionProbes {
 public:
  virtual ~PermissionProbes() = default;

  // The desktop's accessibility switch (org.a11y.Status IsEnabled on the accessibility bus); else
  // why other programs cannot be read here whatever it says (a reason shown to the user: not an
  // X11 session, or no accessibility bus).
  virtual std::expected<bool, std::string> accessibility_switch() = 0;
  // Turns that switch on (a setting of the user's whole desktop session); false when the bus
  // does not answer.
  virtual bool enable_accessibility() = 0;
  // A capture of one pixel of the screen succeeds; else why it cannot (a reason shown to the user,
  // "screen capture needs an X11 session").
  virtual std::expected<void, std::string> capture_screen_pixel() = 0;
  virtual SoundInput sound_input() = 0;
};

// Every probe fails: nothing can be read, captured or heard.
std::unique_ptr<PermissionProbes> make_unavailable_permission_probes();
// The desktop's probes: the X11 session's, or the unavailable stand-in's answers for the screen
// under Wayland or without a display.
std::unique_ptr<PermissionProbes> make_permission_probes();

}  // namespace platform
