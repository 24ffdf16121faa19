/*
 * Collects the lines about the app in view and the referenced records, then wraps them in one
 * context block. The lines are gathered first so that an empty list can give no block at all
 * instead of an empty pair of tags.
 */
#include "run_context/focus.h"

#include <vector>

#include "ui_snapshot/text.h"

namespace run_context {

std::optional<std::string> focus_block(std::optional<std::string_view> app_name,
                                       std::optional<std::string_view> window_title,
                                       std::span<const ContextRef> refs) {
  std::vector<std::string> lines;
  // The title is used only together with an app name; a title alone adds no line.
  if (app_name && !app_name->empty()) {
    std::string line = "The user was looking at " + std::string(*app_name);
    // A title of blanks still counts as a title: it was tested before cleaning.
    if (window_title && !window_title->empty())
      line += ": \"" + ui_snapshot::clean_text(*window_title, kFocusTextChars) + "\".";
    else
      line += ".";
    lines.push_back(std::move(line));
  }
  // Only the label is cleaned and shortened. The kind and id go in unchanged, so the id stays
  // usable for looking up the record.
  if (!refs.empty()) {
    lines.emplace_back("They referenced:");
    for (const ContextRef& ref : refs)
      lines.push_back("- " + ref.kind + " \"" +
                      ui_snapshot::clean_text(ref.label, kFocusTextChars) + "\" (id: " + ref.id +
                      ")");
  }
  if (lines.empty()) return std::nullopt;

  std::string block = "<context>\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
  }
  block += "\n</context>";
  return block;
}

}  // namespace run_context
