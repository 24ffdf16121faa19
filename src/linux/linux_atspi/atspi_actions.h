// Operating other apps through AT-SPI2: actions (Action.DoAction), text writes (EditableText),
// values (Value), selection (Selection.SelectChild) and text ranges (Text.SetSelection), and the
// few relations the actions walk (parent, focused element, menu bar, scroll bars). Reads the
// actions do not need go to the reading service it wraps.
#pragma once

#include <memory>

#include "platform/accessibility.h"

namespace linux_atspi {

// Wraps `reader`; the reader itself when there is no accessibility bus.
std::unique_ptr<platform::Accessibility> make_atspi_operating(
    std::unique_ptr<platform::Accessibility> reader);

}  // namespace linux_atspi
