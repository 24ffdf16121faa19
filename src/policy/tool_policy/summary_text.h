// One-line texts for approval cards and the cloud reviewer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tool_policy {

// White space folded to single spaces; cut to 120 characters followed by "…".
std::string shorten(std::string_view text);

// The first three summaries joined with "; ", and "; +N more" for the rest.
std::string summarize(const std::vector<std::string>& summaries);

}  // namespace tool_policy
