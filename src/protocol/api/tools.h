// The tool catalogue of a model call: which tools the model may call in a run, in a fixed order
// (prompt caching covers the request up to the last, marked definition).
#pragma once

#include <string_view>
#include <vector>

#include "api/mode.h"
#include "core/json.h"

namespace api {

// Element tools (their example app `example_app`); computer (computer mode) or the browser
// tools (browser mode); bash; the workspace tools as given; ask_user (not in Auto); view_image;
// speak. The last definition carries "cache_control" {"type": "ephemeral"}, and no other does.
std::vector<core::Json> tools_for(api::AgentMode mode,
                                  const std::vector<core::Json>& marrowlight_tools, bool auto_mode,
                                  std::string_view example_app);

// browser_navigate, then request_screen.
std::vector<core::Json> build_browser_tools();

}  // namespace api
