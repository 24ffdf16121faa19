// The run ledger: reviews every tool result of one run. It says whether the action worked, adds
// short notes for the model (a step that needs the user's screen, a sign-in or human-check page,
// an action that keeps repeating), asks the run to stop when the same action keeps giving the
// same result, and records what the run wrote to the clinical workspace.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "pause/needs_user.h"
#include "run_report/outcome.h"

namespace run_report {

// The calls compared by the repeat check.
inline constexpr std::size_t kRecentActionsKept = 8;
// The same signature this many times among the kept calls adds the repeat note...
inline constexpr std::size_t kRepeatNoteCount = 3;
// ...and this many times stops the run.
inline constexpr std::size_t kRepeatStopCount = 5;

// A page in the agent's browser that the user has to get past.
struct PageBlocker {
  std::optional<std::string> site;  // absent when the page address names no site
  pauses::BlockerKind kind = pauses::BlockerKind::SignIn;

  bool operator==(const PageBlocker&) const = default;
};

// The ledger's answer for one tool result.
struct ToolReview {
  std::vector<std::string> notes;      // appended, in order, as text items of the tool result
  std::optional<PageBlocker> blocker;  // only when this result gave a new page note
  bool stop = false;                   // the same action kept giving the same result
  ActionCategory category = ActionCategory::Ok;
};

class RunLedger {
 public:
  // `auto_mode`: the permission mode was Auto when the run started (the user cannot be asked).
  explicit RunLedger(bool auto_mode);

  // Reviews one tool result: `result_text` is the result's text items joined with line feeds,
  // `browser_mode` whether the run works in the agent's browser. Never fails.
  ToolReview review(std::string_view tool_name, const core::Json& input,
                    std::string_view result_text, bool browser_mode);

  // Everything the run wrote to the clinical workspace, in order.
  const std::vector<WriteRecord>& writes() const { return writes_; }
  bool auto_mode() const { return auto_mode_; }

 private:
  void check_page(std::string_view result_text, ToolReview& review);
  void count_repeat(std::string_view tool_name, const core::Json& input,
                    std::string_view result_text, ToolReview& review);

  std::deque<std::uint64_t> recent_actions_;  // oldest first
  std::vector<WriteRecord> writes_;
  std::unordered_set<std::string> noted_pages_;  // each page note is given once per run
  bool auto_mode_ = false;
};

}  // namespace run_report
