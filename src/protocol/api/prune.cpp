/*
 * Counts the images in a history, both direct blocks and items inside tool results, and then swaps
 * the oldest for a short text. Counting and replacing must recognise the same two places, or the
 * number to replace would not match what the second walk finds.
 */
#include "api/prune.h"

namespace api {
namespace {

std::size_t count_images(const std::vector<Message>& messages) {
  std::size_t count = 0;
  for (const auto& message : messages) {
    for (const auto& block : message.content) {
      if (block.get_if<ContentBlock::Image>()) ++count;
      if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
        for (const auto& item : result->content) {
          if (item.get_if<ToolResultContent::Image>()) ++count;
        }
      }
    }
  }
  return count;
}

}  // namespace

void prune_screenshots(std::vector<Message>& messages) {
  const std::size_t images = count_images(messages);
  if (images <= kMaxImagesPerRequest) return;
  const std::size_t excess = images - kMaxImagesPerRequest;
  // Rounds the excess up to a whole batch: 31 images give an excess of 1 and 20 replaced, as do
  // 50; 51 give 40.
  std::size_t to_replace = (excess + kImagePruneBatch - 1) / kImagePruneBatch * kImagePruneBatch;

  for (auto& message : messages) {
    for (auto& block : message.content) {
      if (to_replace == 0) return;
      if (block.get_if<ContentBlock::Image>()) {
        block = ContentBlock::Text{std::string(kPrunedImageText)};
        --to_replace;
      } else if (auto* result = block.get_if<ContentBlock::ToolResult>()) {
        for (auto& item : result->content) {
          if (to_replace == 0) return;
          if (item.get_if<ToolResultContent::Image>()) {
            item = ToolResultContent::Text{std::string(kPrunedImageText)};
            --to_replace;
          }
        }
      }
    }
  }
}

}  // namespace api
