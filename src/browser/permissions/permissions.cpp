/*
 * Turns probe results into permission states and acts on requests to change them.
 * check_permissions runs one probe per permission, each filling its own state and, when
 * unavailable, its reason; to_json writes both out. Nothing is cached, so the effect of a request
 * shows only in a later check. Requests return nothing: a switch that would not turn on or a panel
 * that would not start is only logged.
 */
#include "permissions/permissions.h"

#include <span>

#include "core/log.h"

namespace permissions {

std::string_view wire_name(PermissionState state) {
  switch (state) {
    case PermissionState::granted:
      return "granted";
    case PermissionState::denied:
      return "denied";
    case PermissionState::not_asked:
      return "notAsked";
    case PermissionState::not_needed:
      return "notNeeded";
    case PermissionState::unavailable:
      return "unavailable";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. The switch has no
  // default label, which lets compilers warn when a new state lacks its case.
  return "denied";
}

core::OrderedJson PermissionStatus::to_json() const {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the
  // output.
  core::OrderedJson out = core::OrderedJson::object();
  out["accessibility"] = wire_name(accessibility);
  out["screenRecording"] = wire_name(screen_recording);
  out["microphone"] = wire_name(microphone);
  core::OrderedJson reasons = core::OrderedJson::object();
  if (!accessibility_reason.empty()) reasons["accessibility"] = accessibility_reason;
  if (!screen_recording_reason.empty()) reasons["screenRecording"] = screen_recording_reason;
  if (!microphone_reason.empty()) reasons["microphone"] = microphone_reason;
  // The key is left out rather than written empty. With only the sound server missing it is
  // {"microphone": "no sound server is running"}.
  if (!reasons.empty()) out["reasons"] = std::move(reasons);
  return out;
}

PermissionStatus check_permissions(platform::PermissionProbes& probes) {
  PermissionStatus status;
  // Two answers in one: the expected says whether the switch could be read, and its value whether
  // it is on. Off therefore gives not_asked, while a failed read gives unavailable with the
  // probe's error as the reason.
  if (auto on = probes.accessibility_switch(); !on) {
    status.accessibility = PermissionState::unavailable;
    status.accessibility_reason = std::move(on.error());
  } else {
    status.accessibility = *on ? PermissionState::granted : PermissionState::not_asked;
  }
  // An X server lets any of its clients capture the screen: there is nothing to grant.
  if (auto captured = probes.capture_screen_pixel(); captured) {
    status.screen_recording = PermissionState::not_needed;
  } else {
    status.screen_recording = PermissionState::unavailable;
    status.screen_recording_reason = std::move(captured.error());
  }
  // A sound server hands its sources to every client; only their absence stops the microphone.
  switch (probes.sound_input()) {
    case platform::SoundInput::available:
      status.microphone = PermissionState::granted;
      break;
    case platform::SoundInput::none:
      status.microphone = PermissionState::unavailable;
      status.microphone_reason = std::string(kNoMicrophoneReason);
      break;
    case platform::SoundInput::no_server:
      status.microphone = PermissionState::unavailable;
      status.microphone_reason = std::string(kNoSoundServerReason);
      break;
  }
  return status;
}

namespace {

void turn_on_accessibility(platform::PermissionProbes& probes) {
  if (probes.enable_accessibility()) {
    core::log("ax",
              "Turned on the desktop's accessibility switch (org.a11y.Status IsEnabled): a "
              "setting of the user's whole desktop session, which makes every app expose its "
              "interface");
  } else {
    core::log("ax", "Could not turn on the desktop's accessibility switch: no accessibility bus");
  }
}

}  // namespace

// The outcome of the capture is dropped here; check_permissions makes a capture of its own to
// learn the state.
void request_permission(std::string_view permission, platform::PermissionProbes& probes) {
  if (permission == "accessibility") {
    turn_on_accessibility(probes);
  } else if (permission == "screenRecording") {
    (void)probes.capture_screen_pixel();
  }
}

namespace {

// Stops at the first panel that launches, so at most one opens. If the first two names fail and
// the third starts, the remaining three are not tried.
bool open_first_installed(std::span<const std::string_view> panels, platform::Workspace& desktop) {
  for (const auto panel : panels) {
    if (desktop.launch(panel)) return true;
  }
  return false;
}

}  // namespace

// Unlike request_permission, this does nothing for "screenRecording", not even a capture.
void open_permission_settings(std::string_view permission, platform::PermissionProbes& probes,
                              platform::Workspace& desktop) {
  if (permission == "accessibility") {
    turn_on_accessibility(probes);
  } else if (permission == "microphone") {
    if (!open_first_installed(kSoundSettings, desktop))
      core::log("permissions", "no sound settings panel is installed to open for the microphone");
  }
}

}  // namespace permissions
