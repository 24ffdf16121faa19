/*
 * Builds the system prompt by appending fixed texts to one string in a set order. Both
 * placeholders are filled while only the mode text is present, so later sections are not searched
 * for them. Tool descriptions come from a helper that joins what the computer has.
 */
#include "api/system_prompt.h"

#include "api/element_tools.h"

namespace api {

std::string bash_tools_text(const platform::DesktopTools& tools) {
  std::string text;
  // The separator goes before an item, and only once text is non-empty, so absent tools leave no
  // stray comma.
  auto add = [&](std::string_view item) {
    if (!text.empty()) text += ", ";
    text += item;
  };
  if (tools.launcher) add(*tools.launcher + " with an app's desktop entry id");
  if (tools.opener) add(*tools.opener + " with a file or URL");
  if (tools.clipboard == "xclip") add("xclip -selection clipboard (-o to read)");
  if (tools.clipboard == "xsel") add("xsel --clipboard (-o to read)");
  add(tools.file_search);
  return text;
}

std::string system_prompt(api::AgentMode mode, bool auto_mode, bool has_workspace_tools,
                          std::string_view desktop, const platform::DesktopTools& tools) {
  std::string text;
  if (mode == api::AgentMode::Computer) {
    text = kForegroundText;
  } else {
    text = kBackgroundText;
    text += "\n\n";
    text += auto_mode ? kSkipStepHint : kRequestScreenHint;
  }
  // Each mode text must contain this placeholder: otherwise find returns npos and replace throws
  // std::out_of_range.
  text.replace(text.find(kDesktopPlaceholder), kDesktopPlaceholder.size(), desktop);
  // The background text has no such placeholder, hence the npos check.
  if (const auto at = text.find(kBashToolsPlaceholder); at != std::string::npos)
    text.replace(at, kBashToolsPlaceholder.size(), bash_tools_text(tools));
  text += "\n\n";
  // Without a known text editor, element_prompt receives an empty name.
  text += element_prompt(mode, auto_mode, tools.text_editor.value_or(""));
  text += "\n\n";
  // Without the workspace's tools the model is told of no marrowlight_* tool: it has none.
  text += has_workspace_tools ? kWorkingRules : kWorkingRulesWithoutWorkspace;
  // The rules continue the bullet list under "How to work:", hence a single line break.
  text += "\n";
  if (has_workspace_tools)
    text += auto_mode ? kAutoRules : kAskRules;
  else
    text += auto_mode ? kAutoRulesWithoutWorkspace : kAskRulesWithoutWorkspace;
  if (has_workspace_tools) {
    text += "\n\n";
    text += kWorkspaceBlock;
  }
  return text;
}

}  // namespace api
