/*
 * Builds the closing texts of a run from its outcome, reason and writes. outcome_line picks the
 * opening sentence; fallback_summary adds the list of writes to it, and wrap_up_prompt adds
 * instructions for the model. The other functions work on plain text alone: they shorten a
 * summary, search a reply for admissions of unfinished work and turn tool names into labels.
 */
#include "run_report/summary.h"

#include <array>

#include "core/text.h"

namespace run_report {
namespace {

// Phrases of a final reply that admit unfinished work, lower-case.
constexpr std::array<std::string_view, 6> kUnfinishedPhrases{
    "not done:",       "not done yet:",    "still to do:",
    "couldn't finish", "could not finish", "left to do:",
};

constexpr std::string_view kContinueSentence = "Say \"continue\" and I'll pick up from here.";

}  // namespace

std::string humanize(std::string_view name) {
  std::string spaced(name);
  for (char& c : spaced) {
    if (c == '_') c = ' ';
  }
  if (spaced.empty()) return spaced;
  // The first character may take several bytes, so next_scalar moves `pos` past all of it before
  // it is upper-cased. For "create task" `pos` becomes 1, and "C" is joined to "reate task".
  std::size_t pos = 0;
  core::next_scalar(spaced, pos);
  return core::to_upper(std::string_view(spaced).substr(0, pos)) + spaced.substr(pos);
}

std::string truncate_summary(std::string_view text) {
  std::string_view trimmed = core::trim(text);
  // Counting scalars and not bytes keeps a multi-byte character from being cut in half. A text of
  // 4000 characters passes unchanged; one of 4001 keeps its first 4000 and gains the ellipsis.
  if (core::scalar_count(trimmed) <= kSummaryMaxChars) return std::string(trimmed);
  std::string out(core::take_scalars(trimmed, kSummaryMaxChars));
  out += "…";
  return out;
}

bool reports_unfinished_work(std::string_view text) {
  // The phrases are lower-case, so the reply is lowered before the search. "Not done: the invoice"
  // matches, while "It is not done." does not, because the colon is part of the phrase.
  std::string lower = core::to_lower(text);
  for (std::string_view phrase : kUnfinishedPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string_view outcome_line(RunOutcome outcome, const std::optional<std::string>& reason) {
  auto reason_is = [&](std::string_view r) { return reason && *reason == r; };
  switch (outcome) {
    case RunOutcome::Stopped:
      return "Stopped.";
    case RunOutcome::StepLimit:
      return "I reached the step limit for one run before finishing.";
    case RunOutcome::Error:
      if (reason_is("browser_unavailable")) return "I couldn't start my browser window.";
      if (reason_is("network")) return "I lost the connection to Marrowlight before finishing.";
      return "Something went wrong before I could finish.";
    case RunOutcome::Blocked:
      if (reason_is("loop")) {
        return "I stopped because I kept repeating the same step without progress.";
      }
      return "I stopped before finishing.";
    // These outcomes share the sentence after the switch. Naming them instead of using a default
    // lets the compiler warn when a new outcome is not handled.
    case RunOutcome::Completed:
    case RunOutcome::Partial:
    case RunOutcome::NeedsUser:
      break;
  }
  return "I stopped before finishing.";
}

std::string fallback_summary(RunOutcome outcome, const std::optional<std::string>& reason,
                             std::span<const WriteRecord> writes) {
  std::string out(outcome_line(outcome, reason));
  if (writes.empty()) {
    out += "\n\nNothing was changed yet.";
  } else {
    out += "\n\nDone so far:";
    // With 15 writes, 12 are listed by label and the closing line counts the other 3.
    std::size_t listed = std::min(writes.size(), kSummaryMaxListedWrites);
    for (std::size_t i = 0; i < listed; ++i) {
      out += "\n✓ ";
      out += writes[i].label;
    }
    if (writes.size() > kSummaryMaxListedWrites) {
      out += "\n✓ …and " + std::to_string(writes.size() - kSummaryMaxListedWrites) + " more";
    }
  }
  if (outcome != RunOutcome::Stopped) {
    out += "\n\n";
    out += kContinueSentence;
  }
  return out;
}

std::string wrap_up_prompt(RunOutcome outcome, const std::optional<std::string>& reason) {
  std::string out = "[System] ";
  out += outcome_line(outcome, reason);
  out +=
      " Do not call any tools. Reply to the user now with a short checklist: lines starting with ✓ "
      "for what is done (with names or IDs), then \"Not done:\" with what is left and why. End "
      "with the one thing they can do next (for example, say \"continue\").";
  return out;
}

}  // namespace run_report
