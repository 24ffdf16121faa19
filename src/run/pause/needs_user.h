// What the model asks the user for when it pauses (the ask_user tool), and what a site put in the
// agent's way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The namespace is `pauses`, not `pause`: the C library declares a global function pause(),
// and a namespace cannot share its name.
namespace pauses {

enum class PauseKind { Question, SignIn, Blocker };
enum class BlockerKind { SignIn, HumanCheck, TwoFactor };

// Wire names: "question", "sign_in", "blocker" / "sign_in", "human_check", "two_factor".
std::string_view wire_name(PauseKind kind);
std::string_view wire_name(BlockerKind kind);
// Display names for log lines: "Question", "SignIn", ... / "SignIn", "HumanCheck", "TwoFactor".
std::string_view display_name(PauseKind kind);
std::string_view display_name(BlockerKind kind);

std::optional<PauseKind> pause_kind_from_wire(std::string_view name);
std::optional<BlockerKind> blocker_kind_from_wire(std::string_view name);

inline constexpr std::string_view kNeedsUserEvent = "agent:needs-user";

// Payload of "agent:needs-user".
struct NeedsUser {
  std::string conversation_id;
  PauseKind kind = PauseKind::Question;
  std::string prompt;
  std::vector<std::string> options;  // 0 to 4 short answers
  std::optional<std::string> site;
  bool can_show_browser = false;

  bool operator==(const NeedsUser&) const = default;
};

// Members in declared order; an absent site is written as null.
core::OrderedJson to_json(const NeedsUser& request);

}  // namespace pauses
