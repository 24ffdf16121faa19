// The words of a control's label that say what activating it does: "Send to patient"
// communicates, "Delete note" destroys, "Submit" commits. The element tools read them to keep a
// retry off consequential controls; the tool policy rates calls by them.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ui_tools {

// The labels the last snapshot shows, by element reference.
using LabelsMap = std::unordered_map<std::string, std::string>;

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

// True when the label mentions none of the word lists: activating the control is a plain write.
bool plain_write_label(std::string_view label);

}  // namespace ui_tools
