/*
 * Turns a tool's output into the content list sent back, moving the text and any image out, so the
 * output is spent afterwards.
 */
#include "ui_tools/tool_output.h"

namespace ui_tools {

std::vector<api::ToolResultContent> UiToolOutput::into_content() && {
  std::vector<api::ToolResultContent> items;
  items.emplace_back(api::ToolResultContent::Text{std::move(text)});
  if (screenshot) {
    items.emplace_back(api::ToolResultContent::Image{
        api::ImageSource{"base64", "image/jpeg", std::move(*screenshot)}});
  }
  return items;
}

}  // namespace ui_tools
