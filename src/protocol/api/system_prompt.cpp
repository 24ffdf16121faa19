#include "api/system_prompt.h"

#include "api/element_tools.h"

namespace api {

std::string system_prompt(api::AgentMode mode, bool auto_mode, bool has_workspace_tools,
                          std::string_view desktop) {
  std::string text;
  if (mode == api::AgentMode::Computer) {
    text = kForegroundText;
  } else {
    text = kBackgroundText;
    text += "\n\n";
    text += auto_mode ? kSkipStepHint : kRequestScreenHint;
  }
  text.replace(text.find(kDesktopPlaceholder), kDesktopPlaceholder.size(), desktop);
  text += "\n\n";
  text += element_prompt(mode, auto_mode);
  text += "\n\n";
  text += kWorkingRules;
  // The rules continue the bullet list under "How to work:", hence a single line break.
  text += "\n";
  text += auto_mode ? kAutoRules : kAskRules;
  if (has_workspace_tools) {
    text += "\n\n";
    text += kWorkspaceBlock;
  }
  return text;
}

}  // namespace api
