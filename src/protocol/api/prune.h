// Keeps the number of images in a model request bounded.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "api/messages.h"

namespace api {

inline constexpr std::size_t kMaxImagesPerRequest = 30;
inline constexpr std::size_t kImagePruneBatch = 20;
inline constexpr std::string_view kPrunedImageText = "[older screenshot removed]";

// When the history holds more than 30 images (image blocks and image items of tool results),
// replaces the oldest by a short text, a multiple of 20 at a time, so that the replaced prefix
// stays the same across the following calls and the prompt cache keeps working. Edits the given
// copy of the history in place; nothing else changes.
void prune_screenshots(std::vector<Message>& messages);

}  // namespace api
