// One call of an element tool (ui_snapshot, ui_act, fill_fields, ui_batch) parsed from its JSON
// input. Shared by the executor, the run loop's label lookup and the risk policy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "ui_snapshot/ui_action.h"

namespace ui_snapshot {

// Most actions one fill_fields or ui_batch call may carry.
inline constexpr std::size_t kMaxActionsPerCall = 25;

struct SnapshotRequest {
  std::optional<std::string> find;  // trimmed; absent when missing or blank
  std::size_t page = 1;
  bool screenshot = false;
  bool operator==(const SnapshotRequest&) const = default;
};

struct ActionsRequest {
  std::vector<UiAction> actions;  // 1 for ui_act, 1 to 25 for fill_fields and ui_batch
  bool operator==(const ActionsRequest&) const = default;
};

using UiRequestKind = std::variant<SnapshotRequest, ActionsRequest>;

struct UiRequest {
  std::optional<std::string> app;  // trimmed; absent when missing or blank
  UiRequestKind kind;

  // A failure is one message for the model; nothing of a refused call runs.
  static core::Result<UiRequest> parse(std::string_view tool_name, const core::Json& input);

  bool operator==(const UiRequest&) const = default;
};

}  // namespace ui_snapshot
