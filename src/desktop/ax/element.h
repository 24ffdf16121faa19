// Reading accessibility values: the text of a value, an element's frame and label, and the
// wording of accessibility result codes for the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ax/desktop.h"
#include "core/error.h"

namespace ax {

// The sentence every accessibility operation gives when this program cannot read other apps,
// naming the step that helps: kPermissionMessage on an X11 session, where the switch is the
// matter; an X11 session itself under Wayland.
inline constexpr std::string_view kPermissionMessage =
    "Marrowlight needs Accessibility permission (turn on the accessibility bus).";
std::string permission_message(platform::Accessibility& accessibility);

// An element's frame in screen points, origin at the top left of the main screen.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// A text value unchanged; a number written out (3 for 3.0, 0.25 for 0.25); nothing otherwise.
std::optional<std::string> value_text(const AxValue& value);

// The frame from AXPosition and AXSize, when both are pairs.
std::optional<Rect> frame(platform::Accessibility& accessibility, const AxElement& element);

// AXTitle when it is not blank, else AXDescription when it is not blank, else empty; untrimmed.
std::string label(platform::Accessibility& accessibility, const AxElement& element);

// The model's sentence for an accessibility result code.
std::string describe_error(std::int32_t code);

// Writes a boolean attribute; a non-zero result code fails with its sentence.
core::Result<void> set_bool(platform::Accessibility& accessibility, const AxElement& element,
                            std::string_view name, bool value);

}  // namespace ax
