// The three permissions the program needs, as the front end sees them, on a Linux desktop:
// reading other programs (the accessibility bus and its switch), recording the screen (a capture
// of the X server, which asks no permission; never under Wayland) and the microphone (a sound
// server with a real input). What no step of the user's can change is "unavailable", with why.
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

// Installed settings panels tried, in order, by open_permission_settings.
inline constexpr std::string_view kAccessibilitySettings[] = {
    "gnome-universal-access-panel", "kcm_access", "xfce4-accessibility-settings",
    "cinnamon-settings-universal-access", "mate-at-properties"};
inline constexpr std::string_view kSoundSettings[] = {
    "gnome-sound-panel", "kcm_pulseaudio",          "org.pulseaudio.pavucontrol",
    "pavucontrol",       "cinnamon-settings-sound", "mate-volume-control"};

PermissionStatus check_permissions(platform::PermissionProbes& probes);

// "accessibility" turns the desktop's accessibility switch on; "screenRecording" makes the
// probe capture; any other name (case matters) does nothing.
void request_permission(std::string_view permission, platform::PermissionProbes& probes);

// "accessibility" and "microphone" start the first installed settings panel of their list;
// nothing when none is installed, and nothing for any other name.
void open_permission_settings(std::string_view permission, platform::Workspace& desktop);

}  // namespace permissions
