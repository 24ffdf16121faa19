// Rating a control or a key from its words: "Send to patient" communicates, "Delete note"
// destroys, "Save" writes; Return may submit, cmd+backspace deletes.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "tool_policy/tool_meta.h"

namespace tool_policy {

// The word lists of label_meta.
extern const std::initializer_list<std::string_view> kMessagingWords;
extern const std::initializer_list<std::string_view> kBillingWords;
extern const std::initializer_list<std::string_view> kDestructiveWords;
extern const std::initializer_list<std::string_view> kCommitWords;

// True when some word of `text` (lower-cased; words are runs of letters, digits and "-")
// begins with one of the lower-case `words`: "Sending" mentions "send", "resend" does not.
bool mentions(std::string_view text, std::span<const std::string_view> words);
inline bool mentions(std::string_view text, std::initializer_list<std::string_view> words) {
  return mentions(text, std::span<const std::string_view>(words.begin(), words.size()));
}

// The record of activating a control labelled `label`: destructive, communicate (a messaging or
// billing word, or a commit word) or a plain reversible write. Never asks by itself.
ToolMeta label_meta(std::string_view label, Scope scope);

// The record of pressing a key or chord: delete and cmd+backspace destroy; Return and Enter are
// writes that cannot be undone (they may submit); any other key is a reversible write.
ToolMeta keypress_meta(Scope scope, std::string_view key);

}  // namespace tool_policy
