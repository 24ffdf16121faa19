// Operating other apps through AT-SPI2: actions (Action.DoAction), text writes (EditableText),
// values (Value), selection (Selection.SelectChild) and text ranges (Text.SetSelection), and the
// few relations the actions walk (parent, focused element, menu bar, scroll bars). Reads the
// actions do not need go to the reading service it wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/accessibility.h"

namespace linux_atspi {

// Where on the screen the inside of a window of the app `pid`, `width` by `height`, starts.
using WindowOrigin =
    std::function<std::optional<std::pair<int, int>>(std::int32_t pid, int width, int height)>;

// Wraps `reader`; the reader itself when there is no accessibility bus. `window_origin` places
// the elements of toolkits that give positions within their window (GTK 4) on the screen.
std::unique_ptr<platform::Accessibility> make_atspi_operating(
    std::unique_ptr<platform::Accessibility> reader, WindowOrigin window_origin = {});

}  // namespace linux_atspi
