// The three permissions the program needs, as the front end sees them, on a Linux desktop:
// reading other programs (the accessibility bus and its switch), recording the screen (a capture
// of the X server, which asks no permission; never under Wayland) and the microphone (a sound
// server with a real input). What no step of the user's can change is "unavailable", with why.
//
// Accessibility maps the desktop's switch onto the front end's states: on is "granted"; off is
// "notAsked", whose button asks for it (request_permission turns the switch on: no desktop's
// settings panel reliably has that switch); no accessibility bus, or a session the drivers do not
// act in (Wayland), is "unavailable" with what would help. It is never "denied" here.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/permission_probes.h"
#include "platform/workspace.h"

namespace permissions {

enum class PermissionState { granted, denied, not_asked, not_needed, unavailable };

// "granted", "denied", "notAsked", "notNeeded", "unavailable".
std::string_view wire_name(PermissionState state);

struct PermissionStatus {
  PermissionState accessibility = PermissionState::denied;
  PermissionState screen_recording = PermissionState::denied;
  PermissionState microphone = PermissionState::denied;
  // Why a permission is unavailable; empty for the others.
  std::string accessibility_reason;
  std::string screen_recording_reason;
  std::string microphone_reason;

  bool operator==(const PermissionStatus&) const = default;
  // {"accessibility", "screenRecording", "microphone"}, in that order, then "reasons" {name:
  // reason} when a permission is unavailable.
  core::OrderedJson to_json() const;
};

// Why the microphone is unavailable.
inline constexpr std::string_view kNoMicrophoneReason = "the sound server offers no microphone";
inline constexpr std::string_view kNoSoundServerReason = "no sound server is running";

// Installed sound settings panels tried, in order, by open_permission_settings.
inline constexpr std::string_view kSoundSettings[] = {
    "gnome-sound-panel", "kcm_pulseaudio",          "org.pulseaudio.pavucontrol",
    "pavucontrol",       "cinnamon-settings-sound", "mate-volume-control"};

PermissionStatus check_permissions(platform::PermissionProbes& probes);

// "accessibility" turns the desktop's accessibility switch on; "screenRecording" makes the
// probe capture; any other name (case matters) does nothing.
void request_permission(std::string_view permission, platform::PermissionProbes& probes);

// "accessibility" turns the switch on, as request_permission does: that is what grants it here.
// "microphone" starts the first installed sound settings panel (said in the log when there is
// none); any other name does nothing.
void open_permission_settings(std::string_view permission, platform::PermissionProbes& probes,
                              platform::Workspace& desktop);

}  // namespace permissions
