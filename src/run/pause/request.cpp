/*
 * Builds a complete pause request from whatever JSON the model supplied, replacing unusable parts
 * with defaults instead of reporting an error. The entry point deals with input that is not an
 * object first, then lets one helper per member do its own checking, so a bad member does not
 * affect the others.
 */
#include "pause/request.h"

#include "core/text.h"
#include "ui_snapshot/text.h"

namespace pauses {
namespace {

PauseKind kind_of(const core::Json& input) {
  auto member = input.find("kind");
  if (member == input.end()) return PauseKind::Question;
  if (member->is_string()) {
    return pause_kind_from_wire(member->get_ref<const std::string&>())
        .value_or(PauseKind::Question);
  }
  // The enumeration's object form: one member named after the kind.
  if (member->is_object() && member->size() == 1) {
    // The key alone decides and its value is not looked at, so {"blocker": null} reads as Blocker.
    // An unknown key falls back to Question.
    return pause_kind_from_wire(member->begin().key()).value_or(PauseKind::Question);
  }
  return PauseKind::Question;
}

// The member as a string trimmed of white space; nothing when missing, not a string, or blank.
std::optional<std::string> trimmed_member(const core::Json& input, const char* name) {
  auto member = input.find(name);
  if (member == input.end() || !member->is_string()) return std::nullopt;
  std::string_view text = core::trim(member->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> options_of(const core::Json& input) {
  std::vector<std::string> options;
  auto member = input.find("options");
  if (member == input.end() || !member->is_array()) return options;
  for (const auto& item : *member) {
    // The limit applies to the options kept, not to the items read: non-strings and texts that
    // clean to nothing use up no place, so a good fifth item can still get in.
    if (options.size() == kMaxOptions) break;
    if (!item.is_string()) continue;
    std::string cleaned =
        ui_snapshot::clean_text(item.get_ref<const std::string&>(), kMaxOptionChars);
    if (!cleaned.empty()) options.push_back(std::move(cleaned));
  }
  return options;
}

}  // namespace

NeedsUser parse_request(const core::Json& input, std::string_view conversation_id,
                        bool browser_mode) {
  NeedsUser request;
  request.conversation_id = std::string(conversation_id);
  if (!input.is_object()) {
    request.prompt = std::string(kDefaultPrompt);
    return request;
  }
  request.kind = kind_of(input);
  request.prompt = trimmed_member(input, "question").value_or(std::string(kDefaultPrompt));
  request.options = options_of(input);
  request.site = trimmed_member(input, "site");
  // Reads the kind settled above, so it must come after that assignment. An unknown kind has
  // become Question by then and never offers the browser.
  request.can_show_browser = request.kind != PauseKind::Question && browser_mode;
  return request;
}

}  // namespace pauses
