/*
 * Translates the pause and blocker enumerations to and from their text names, and writes a pause
 * request as JSON. Two constant tables hold both spellings of each value, and every lookup in
 * either direction goes through them, so a name is changed in one place.
 */
#include "pause/needs_user.h"

#include <array>

namespace pauses {
namespace {

struct Names {
  std::string_view wire;
  std::string_view display;
};

// Rows stand in the order of PauseKind, because the enumerator's value is the index. A reordered
// row would silently rename a kind, and a new enumerator needs its own row and a larger array
// size.
constexpr std::array<Names, 3> kPauseNames{{
    {"question", "Question"},
    {"sign_in", "SignIn"},
    {"blocker", "Blocker"},
}};

// Same rule as above, with the rows in the order of BlockerKind: HumanCheck is 1 and so reads
// "human_check".
constexpr std::array<Names, 3> kBlockerNames{{
    {"sign_in", "SignIn"},
    {"human_check", "HumanCheck"},
    {"two_factor", "TwoFactor"},
}};

}  // namespace

std::string_view wire_name(PauseKind kind) {
  return kPauseNames[static_cast<int>(kind)].wire;
}
std::string_view wire_name(BlockerKind kind) {
  return kBlockerNames[static_cast<int>(kind)].wire;
}
std::string_view display_name(PauseKind kind) {
  return kPauseNames[static_cast<int>(kind)].display;
}
std::string_view display_name(BlockerKind kind) {
  return kBlockerNames[static_cast<int>(kind)].display;
}

// Searches the wire names for an exact, case-sensitive match and turns the row index back into the
// enumerator; "sign_in" is found at 1, which is SignIn. Display names such as "SignIn" are not
// accepted.
std::optional<PauseKind> pause_kind_from_wire(std::string_view name) {
  for (std::size_t i = 0; i < kPauseNames.size(); ++i) {
    if (kPauseNames[i].wire == name) return static_cast<PauseKind>(i);
  }
  return std::nullopt;
}

std::optional<BlockerKind> blocker_kind_from_wire(std::string_view name) {
  for (std::size_t i = 0; i < kBlockerNames.size(); ++i) {
    if (kBlockerNames[i].wire == name) return static_cast<BlockerKind>(i);
  }
  return std::nullopt;
}

core::OrderedJson to_json(const NeedsUser& request) {
  core::OrderedJson out = core::OrderedJson::object();
  out["conversationId"] = request.conversation_id;
  out["kind"] = std::string(wire_name(request.kind));
  out["prompt"] = request.prompt;
  out["options"] = request.options;
  out["site"] = request.site ? core::OrderedJson(*request.site) : core::OrderedJson(nullptr);
  out["canShowBrowser"] = request.can_show_browser;
  return out;
}

}  // namespace pauses
