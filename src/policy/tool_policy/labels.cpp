/*
 * Turns the wording of a control or the name of a key into a risk record. Both functions test the
 * gravest outcome first and return at the first match, so the order of the tests decides the
 * rating.
 */
#include "tool_policy/labels.h"

#include "core/text.h"
#include "ui_tools/labels.h"

namespace tool_policy {

using ui_tools::kBillingWords;
using ui_tools::kCommitWords;
using ui_tools::kDestructiveWords;
using ui_tools::kMessagingWords;
using ui_tools::mentions;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

}  // namespace

ToolMeta label_meta(std::string_view label, Scope scope) {
  std::vector<Sensitivity> sensitive;
  if (mentions(label, kMessagingWords)) sensitive.push_back(Sensitivity::messaging);
  if (mentions(label, kBillingWords)) sensitive.push_back(Sensitivity::billing);
  // The messaging and billing marks are collected before this test, so a destructive label keeps
  // them in its record.
  if (mentions(label, kDestructiveWords))
    return ToolMeta::make(std::move(sensitive), false, false, scope, Risk::destructive);
  if (!sensitive.empty())
    return ToolMeta::make(std::move(sensitive), false, false, scope, Risk::communicate);
  if (mentions(label, kCommitWords))
    return ToolMeta::make({}, false, false, scope, Risk::communicate);
  return ToolMeta::write(scope, {}, true);
}

ToolMeta keypress_meta(Scope scope, std::string_view key) {
  std::string k = core::to_lower(key);
  if (k.find("delete") != std::string::npos)
    return ToolMeta::make({}, false, false, scope, Risk::destructive);
  // The "+" marks a chord: "cmd+backspace" matches here, while a plain "backspace" falls through
  // and is rated as a reversible write.
  if (ends_with(k, "backspace") && k.find('+') != std::string::npos)
    return ToolMeta::make({}, false, false, scope, Risk::destructive);
  bool submits = ends_with(k, "enter") || ends_with(k, "return");
  return ToolMeta::write(scope, {}, !submits);
}

}  // namespace tool_policy
