/*
 * Builds short display texts, shortening one text or joining several, with both limits held in the
 * constants below.
 */
#include "tool_policy/summary_text.h"

#include "ui_snapshot/text.h"

namespace tool_policy {
namespace {
constexpr std::size_t kShortenLimit = 120;
constexpr std::size_t kSummariesShown = 3;
}  // namespace

std::string shorten(std::string_view text) {
  return ui_snapshot::clean_text(text, kShortenLimit);
}

std::string summarize(const std::vector<std::string>& summaries) {
  std::string out;
  for (std::size_t i = 0; i < summaries.size() && i < kSummariesShown; ++i) {
    if (i > 0) out += "; ";
    out += summaries[i];
  }
  // The test also keeps the unsigned subtraction from wrapping; five summaries give "; +2 more".
  if (summaries.size() > kSummariesShown)
    out += "; +" + std::to_string(summaries.size() - kSummariesShown) + " more";
  return out;
}

}  // namespace tool_policy
