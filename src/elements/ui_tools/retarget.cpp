/*
 * Moves an action's references from an old snapshot to a fresh one. retargeted copies the action
 * and passes each reference it holds through matching_reference, which looks the element up in the
 * old nodes, screens its label and then searches the fresh nodes for a single equal. One reference
 * without a match makes the whole action fail to move.
 */
#include "ui_tools/retarget.h"

#include <algorithm>

#include "core/text.h"
#include "ui_snapshot/ui_action.h"
#include "ui_tools/labels.h"

namespace ui_tools {
namespace {

bool same_element(const ui_snapshot::UiNode& candidate, const ui_snapshot::UiNode& stale) {
  // The value is compared only when the old node had one, so a field that was empty and has since
  // gained a value still matches.
  return candidate.ref && candidate.role == stale.role && candidate.name == stale.name &&
         (!stale.value || candidate.value == stale.value);
}

}  // namespace

std::optional<std::string> matching_reference(std::span<const ui_snapshot::UiNode> old,
                                              std::span<const ui_snapshot::UiNode> fresh,
                                              std::string_view ref) {
  auto stale = std::find_if(old.begin(), old.end(), [&](const ui_snapshot::UiNode& node) {
    return node.ref && *node.ref == ref;
  });
  if (stale == old.end()) return std::nullopt;
  if (core::trim(stale->name).empty()) return std::nullopt;
  if (!plain_write_label(stale->name)) return std::nullopt;
  // "cancel" is in none of the four word lists, so plain_write_label lets it through and it needs
  // its own test.
  if (mentions(stale->name, {"cancel"})) return std::nullopt;

  auto matches = [&](const ui_snapshot::UiNode& node) { return same_element(node, *stale); };
  // The stale node matches itself, so a count above one means a twin. If two equal rows existed
  // and one is left, nothing tells which one it is.
  if (std::count_if(old.begin(), old.end(), matches) > 1) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& node : fresh) {
    if (!matches(node)) continue;
    if (found) return std::nullopt;
    found = *node.ref;
  }
  return found;
}

std::optional<ui_snapshot::UiAction> retargeted(const ui_snapshot::UiAction& action,
                                                const ui_snapshot::Snapshot& old,
                                                const ui_snapshot::Snapshot& fresh) {
  auto move = [&](std::string& ref) {
    auto moved = matching_reference(old.nodes, fresh.nodes, ref);
    if (moved) ref = *moved;
    return moved.has_value();
  };
  ui_snapshot::UiAction copy = action;
  bool ok = std::visit(
      [&](auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        // A menu action has no reference to move, so there is nothing a re-read could mend.
        if constexpr (std::is_same_v<A, ui_snapshot::action::Menu>) {
          return false;
        } else if constexpr (std::is_same_v<A, ui_snapshot::action::Press> ||
                             std::is_same_v<A, ui_snapshot::action::Scroll>) {
          // The reference is optional here; without one the action passes unchanged.
          return !a.ref || move(*a.ref);
        } else if constexpr (std::is_same_v<A, ui_snapshot::action::Drag>) {
          // If the second move fails, the copy holds one moved reference, but it is discarded
          // below.
          return move(a.ref) && move(a.to);
        } else {
          return move(a.ref);
        }
      },
      copy.step);
  if (!ok) return std::nullopt;
  return copy;
}

}  // namespace ui_tools
