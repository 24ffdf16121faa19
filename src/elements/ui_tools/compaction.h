// Keeping old element observations from filling the model's context.
#pragma once

#include <vector>

#include "api/messages.h"

namespace ui_tools {

inline constexpr std::string_view kTrimmedMarker = "[older UI observation trimmed]";

// Leaves the two newest element-tool results whole; every older one loses its images and keeps
// only its step lines (" → "), its first "Page: "/"App: " header line and the trimmed marker.
// Other tools' results are never touched. Running it again changes nothing.
void compact_stale_observations(std::vector<api::Message>& messages);

}  // namespace ui_tools
