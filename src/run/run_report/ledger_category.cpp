#include "run_report/ledger_category.h"

#include <array>
#include <string>
#include <vector>

#include "core/text.h"
#include "run_report/ledger_text.h"

namespace run_report {
namespace {

struct PhraseRule {
  ActionCategory category;
  std::vector<std::string_view> phrases;  // lower case, matched as plain substrings
};

// Order matters: the first rule with a matching phrase wins, so "access denied" is a denial and
// a text with both "sign in" and "timed out" is a network failure.
const std::vector<PhraseRule>& phrase_rules() {
  static const std::vector<PhraseRule> rules = {
      {ActionCategory::Denied, {"denied", "not done. do not retry"}},
      {ActionCategory::Network,
       {"could not reach marrowlight", "connection", "timed out", "network", "http 502", "http 503",
        "http 504", "dns"}},
      {ActionCategory::NotSignedIn, {"not signed in", "sign in", "log in", "unauthori"}},
      {ActionCategory::NeedsScreen,
       {"needs the pointer", "needs the screen", "request_screen", "needs the keyboard",
        "no usable accessibility tree"}},
      {ActionCategory::FillFailed, {"did not stick", "can't be set through accessibility"}},
      {ActionCategory::NoWindow,
       {"no visible window", "no open window", "has no window", "no window to"}},
      {ActionCategory::AppNotRunning,
       {"isn't running", "isn't installed", "hasn't finished launching"}},
      {ActionCategory::StaleRef, {"unknown ref", "no longer exists"}},
      {ActionCategory::BlockedBySite,
       {"captcha", "verify you are human", "human verification", "too many requests",
        "access denied", "limit reached", "rate limit"}},
      {ActionCategory::InvalidInput,
       {"invalid", "is required", "needs a ref", "needs a value", "unknown action", "unknown key"}},
  };
  return rules;
}

constexpr std::array<std::string_view, 3> kErrorPrefixes = {"Error", "Browser error", "TTS error"};

}  // namespace

bool is_failed_result(std::string_view result) {
  std::string_view start = core::trim_start(result);
  for (std::string_view prefix : kErrorPrefixes)
    if (start.starts_with(prefix)) return true;
  for (std::string_view line : result_lines(result))
    if (line.find(kFailedStepMarker) != std::string_view::npos) return true;
  return false;
}

ActionCategory categorize_result(std::string_view result) {
  if (!is_failed_result(result)) return ActionCategory::Ok;

  std::string text;
  for (std::string_view line : result_lines(result)) {
    if (line.find(kFailedStepMarker) == std::string_view::npos) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (text.empty()) {
    // The line the error prefix was found on: leading blank lines would otherwise hide the
    // error's own words and leave every such failure uncategorised.
    std::vector<std::string_view> lines = result_lines(core::trim_start(result));
    if (!lines.empty()) text = lines.front();
  }
  text = core::to_lower(text);

  for (const PhraseRule& rule : phrase_rules())
    if (contains_any(text, rule.phrases)) return rule.category;
  return ActionCategory::ToolError;
}

}  // namespace run_report
