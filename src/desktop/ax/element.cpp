/*
 * Turns raw accessibility values and result codes into text, rectangles and results for the rest
 * of the namespace. Values are picked apart by type, so an attribute of an unexpected type counts
 * as absent instead of failing. Reading a label builds on the text conversion, and writing a
 * boolean builds on the error wording. Nothing is kept between calls.
 */
#include "ax/element.h"

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace ax {

// Booleans, pairs and elements give nothing, so a caller that wants a tick or a link must look at
// the AxValue itself.
std::optional<std::string> value_text(const AxValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<double>(&value)) {
    char buffer[64];
    // Shortest form that reads back to the same value; a whole number has no fraction part.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number);
    if (ec != std::errc{}) return std::nullopt;
    // to_chars writes no terminating zero, so the length has to come from end.
    return std::string(buffer, end);
  }
  return std::nullopt;
}

std::optional<Rect> frame(platform::Accessibility& accessibility, const AxElement& element) {
  AxValue position = accessibility.attribute(element, "AXPosition");
  const auto* at = std::get_if<AxPair>(&position);
  // Without a position the size is not asked for, which saves a call.
  if (at == nullptr) return std::nullopt;
  AxValue size = accessibility.attribute(element, "AXSize");
  const auto* extent = std::get_if<AxPair>(&size);
  if (extent == nullptr) return std::nullopt;
  return Rect{at->first, at->second, extent->first, extent->second};
}

std::string label(platform::Accessibility& accessibility, const AxElement& element) {
  for (const char* name : {"AXTitle", "AXDescription"}) {
    // A numeric title counts as a name too: 3.0 gives "3".
    auto text = value_text(accessibility.attribute(element, name));
    if (text && !core::trim(*text).empty()) return *text;
  }
  return {};
}

std::string permission_message(platform::Accessibility& accessibility) {
  return "Marrowlight needs Accessibility permission (" +
         std::string(accessibility.permission_step()) + ").";
}

std::string describe_error(std::int32_t code) {
  switch (code) {
    case platform::ax_code::kInvalidElement:
      return "the element no longer exists; take a fresh ui_snapshot";
    case platform::ax_code::kCannotComplete:
      return "the app did not respond (it may be busy)";
    case platform::ax_code::kAttributeUnsupported:
      return "the element does not support that";
    case platform::ax_code::kActionUnsupported:
      return "the element does not support that action";
    case platform::ax_code::kApiDisabled:
      // Only the code is known here, so the wording is the fixed one; permission_message asks the
      // platform for its step.
      return std::string(kPermissionMessage);
    default:
      return "accessibility error " + std::to_string(code);
  }
}

core::Result<void> set_bool(platform::Accessibility& accessibility, const AxElement& element,
                            std::string_view name, bool value) {
  std::int32_t code = accessibility.set_bool(element, name, value);
  if (code != platform::ax_code::kSuccess) return core::fail(describe_error(code));
  return {};
}

}  // namespace ax
