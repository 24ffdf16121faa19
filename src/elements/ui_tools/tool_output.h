// The result of one element-tool call and the content of the tool_result sent back for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/messages.h"

namespace ui_tools {

struct UiToolOutput {
  std::string text;
  std::optional<std::string> screenshot;  // standard Base64 of a JPEG

  // A text item, then an image item ("base64", "image/jpeg") when there is a screenshot.
  std::vector<api::ToolResultContent> into_content() &&;

  bool operator==(const UiToolOutput&) const = default;
};

}  // namespace ui_tools
