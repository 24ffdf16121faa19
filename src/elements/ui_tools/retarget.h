// Finding the element a stale reference named in a freshly read snapshot, for the executor's
// one retry of an action whose references went stale.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/ui_action.h"

namespace ui_tools {

// The reference, in `fresh`, of the element that `ref` named in `old`: the one line with the same
// role, name and (when the old line had one) value. Nothing when the match is not unique, when
// the element has no name, or when its label is anything but a plain write (a send, pay, delete
// or commit button, or a cancel button), so a retry never lands on a consequential control.
std::optional<std::string> matching_reference(std::span<const ui_snapshot::UiNode> old,
                                              std::span<const ui_snapshot::UiNode> fresh,
                                              std::string_view ref);

// The same action with its references moved to the matching elements of `fresh`, or nothing
// when some reference has no single safe match (see matching_reference).
std::optional<ui_snapshot::UiAction> retargeted(const ui_snapshot::UiAction& action,
                                                const ui_snapshot::Snapshot& old,
                                                const ui_snapshot::Snapshot& fresh);

}  // namespace ui_tools
