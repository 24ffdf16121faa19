#include "api/prune.h"

#include <gtest/gtest.h>

namespace {

using api::ContentBlock;
using api::Message;
using api::ToolResultContent;

const api::ImageSource kJpeg{"base64", "image/jpeg", "AA=="};

// A run-like history: the first user message carries one image, then each step answers a tool
// call with a text item and a screenshot item.
std::vector<Message> history_with_images(std::size_t images) {
  std::vector<Message> messages;
  if (images == 0) return messages;
  messages.push_back({"user", {ContentBlock::Image{kJpeg}, ContentBlock::Text{"do it"}}});
  for (std::size_t i = 1; i < images; ++i) {
    messages.push_back(
        {"assistant", {ContentBlock::ToolUse{"t" + std::to_string(i), "computer", {}}}});
    messages.push_back({"user",
                        {ContentBlock::ToolResult{
                            "t" + std::to_string(i),
                            {ToolResultContent::Text{"step"}, ToolResultContent::Image{kJpeg}}}}});
  }
  return messages;
}

std::size_t remaining_images(const std::vector<Message>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages)
    for (const auto& b : m.content) {
      if (b.get_if<ContentBlock::Image>()) ++n;
      if (const auto* r = b.get_if<ContentBlock::ToolResult>())
        for (const auto& item : r->content)
          n += item.get_if<ToolResultContent::Image>() != nullptr;
    }
  return n;
}

TEST(PruneScreenshots, ReplacesTheOldestInBatchesOfTwenty) {
  struct Case {
    std::size_t images;
    std::size_t remaining;
  };
  for (auto [images, remaining] : {Case{0, 0}, Case{1, 1}, Case{30, 30}, Case{31, 11}, Case{50, 30},
                                   Case{51, 11}, Case{71, 11}}) {
    auto messages = history_with_images(images);
    const auto before = messages;
    api::prune_screenshots(messages);
    EXPECT_EQ(remaining_images(messages), remaining) << images;
    ASSERT_EQ(messages.size(), before.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].role, before[i].role);
      EXPECT_EQ(messages[i].content.size(), before[i].content.size());
    }
    if (remaining == images) {
      EXPECT_EQ(messages, before);
    }
  }
}

TEST(PruneScreenshots, ReplacementKeepsPlacesAndOtherItems) {
  auto messages = history_with_images(31);
  api::prune_screenshots(messages);
  // The first user message's image is the oldest: it becomes a text block in the same place.
  EXPECT_EQ(messages[0].content[0], ContentBlock(ContentBlock::Text{"[older screenshot removed]"}));
  EXPECT_EQ(messages[0].content[1], ContentBlock(ContentBlock::Text{"do it"}));
  // The 20th image is the screenshot of step 19: replaced, its text item and id kept.
  EXPECT_EQ(messages[38].content[0], ContentBlock(ContentBlock::ToolResult{
                                         "t19",
                                         {ToolResultContent::Text{"step"},
                                          ToolResultContent::Text{"[older screenshot removed]"}}}));
  // The 21st survives.
  EXPECT_EQ(messages[40].content[0].get_if<ContentBlock::ToolResult>()->content[1],
            ToolResultContent(ToolResultContent::Image{kJpeg}));
}

}  // namespace
