/*
 * Shrinks a conversation's older element-tool results in place. One pass over the messages gathers
 * the ids of element-tool calls; a second, from the newest block backwards, counts the matching
 * results and cuts down those beyond the limit. Only the contents of a result shrink, the block
 * itself stays, so its call is still answered.
 */
#include "ui_tools/compaction.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace ui_tools {
namespace {

constexpr std::size_t kKeptWhole = 2;
constexpr std::string_view kStepArrow = " \u2192 ";

bool is_element_tool(std::string_view name) {
  return name == "ui_snapshot" || name == "ui_act" || name == "fill_fields" || name == "ui_batch";
}

// Gathers step lines in order, then the header if one was found, then the marker. "1. click e5 →
// ok", "Page: 1" and ten element lines become the step, "Page: 1" and the marker. The marker ends
// the text without a newline, which trim_result's ends_with test relies on.
std::string trimmed_text(std::string_view text) {
  std::string kept;
  std::optional<std::string_view> header;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(kStepArrow) != std::string_view::npos) {
      kept += line;
      kept += '\n';
    }
    if (!header && (line.starts_with("Page: ") || line.starts_with("App: "))) header = line;
    start = end + 1;
  }
  if (header) {
    kept += *header;
    kept += '\n';
  }
  kept += kTrimmedMarker;
  return kept;
}

void trim_result(api::ContentBlock::ToolResult& result) {
  std::erase_if(result.content, [](const api::ToolResultContent& item) {
    return item.get_if<api::ToolResultContent::Image>() != nullptr;
  });
  for (auto& item : result.content) {
    auto* text = item.get_if<api::ToolResultContent::Text>();
    if (text != nullptr && !text->text.ends_with(kTrimmedMarker))
      text->text = trimmed_text(text->text);
  }
}

}  // namespace

void compact_stale_observations(std::vector<api::Message>& messages) {
  // A result carries its call's id but not the tool's name, so the ids have to be known before
  // results can be told apart.
  std::unordered_set<std::string> element_calls;
  for (const auto& message : messages)
    for (const auto& block : message.content)
      if (const auto* use = block.get_if<api::ContentBlock::ToolUse>();
          use && is_element_tool(use->name))
        element_calls.insert(use->id);

  std::size_t counted = 0;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    for (auto block = message->content.rbegin(); block != message->content.rend(); ++block) {
      auto* result = block->get_if<api::ContentBlock::ToolResult>();
      if (result == nullptr || !element_calls.contains(result->tool_use_id)) continue;
      // With five element results, the newest two count as 1 and 2 and stay whole; the three
      // before them are trimmed.
      if (++counted > kKeptWhole) trim_result(*result);
    }
  }
}

}  // namespace ui_tools
