// A native app's focused window as a snapshot for the element tools: a header naming the app
// and window, the window's elements as indented lines with references on the controls, a note
// when the model should know what it lacks, and whether it needs the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ax/app_target.h"
#include "ax/desktop.h"
#include "core/error.h"
#include "ui_snapshot/ref_registry.h"
#include "ui_snapshot/snapshot.h"

namespace ax {

// The accessibility session's content, shared by every driver; serialised by the session lock.
struct AxState {
  ui_snapshot::RefRegistry<AxElement> refs;
  // Processes already switched into full accessibility, once each per session.
  std::unordered_set<std::int32_t> prepared_pids;
  // Each app's shown windows as its last read found them: a window that an action opens is
  // told apart from the ones the model already saw.
  std::unordered_map<std::int32_t, std::vector<AxElement>> windows;
};

// Limits of one walk.
inline constexpr std::uint64_t kWalkElementLimit = 2500;
inline constexpr std::size_t kWalkDepthLimit = 60;

// The snapshot of the target's focused window: prepares the app on its first snapshot, reveals
// a window when it shows none, walks, and lets a Chrome-family browser's tree fill in. Fails
// only without the accessibility permission.
core::Result<ui_snapshot::Snapshot> snapshot_app(Desktop& desktop, AxState& state,
                                                 const AppTarget& target, bool computer_mode);

// The snapshot once the app has handled the input it was just given: an app shows a click's
// effect when its toolkit has run it (GTK gives a button's click 250 ms after the request) and a
// redraw may be read half done, so the target is read again until two reads in a row agree, the
// later begun at least `kInputQuiet` after the call; while nothing differs yet from `before`
// (what the model last saw), it is read until `kInputLimit` has passed, for an app that answers
// later still, or while a pop-up it put up shows no content yet. The last read stands when the
// limit passes. A window of the app that was not
// shown at its read before the input is named in the snapshot's note (a dialog the input opened),
// and the read then shows the window the app has in front.
inline constexpr auto kInputQuiet = std::chrono::milliseconds(150);
inline constexpr auto kInputLimit = std::chrono::milliseconds(1000);
inline constexpr auto kInputPoll = std::chrono::milliseconds(50);
core::Result<ui_snapshot::Snapshot> snapshot_after_input(Desktop& desktop, AxState& state,
                                                         const AppTarget& target,
                                                         bool computer_mode,
                                                         const ui_snapshot::Snapshot* before);

// One walk of the focused window of `app` (the target's application element).
ui_snapshot::Snapshot walk_app(Desktop& desktop, AxState& state, const AppTarget& target,
                               const AxElement& app, bool computer_mode);

// The element a reference names, when the current numbering was assigned by a snapshot of
// `target`; a reference from another app's snapshot is unknown.
core::Result<AxElement> resolve_ref(const AxState& state, const AppTarget& target,
                                    std::string_view ref);

}  // namespace ax
