/*
 * Judges each tool result of a run and keeps the state that spans results: recent action
 * signatures, page notes already given and workspace writes. review drives it all: it categorises
 * the text, adds the browser-only notes, counts repeats and finally collects writes from
 * successful results. The helpers fill in the same ToolReview, so their call order is the order of
 * the notes. Auto mode swaps each note for one that does not tell the model to ask the user.
 */
#include "run_report/ledger.h"

#include <algorithm>
#include <utility>

#include "run_report/ledger_category.h"
#include "run_report/ledger_page.h"
#include "run_report/ledger_signature.h"
#include "run_report/ledger_writes.h"

namespace run_report {
namespace {

using pauses::BlockerKind;

constexpr std::string_view kNeedsScreenNote =
    "This step needs the user's mouse and keyboard. If there's no other way (a different "
    "control, a direct marrowlight_* tool), call request_screen with a short reason.";
constexpr std::string_view kNeedsScreenNoteAuto =
    "This step needs the user's mouse and keyboard, and the user chose Auto, so you can't ask "
    "for the screen. Try a different control or a direct marrowlight_* tool; otherwise skip "
    "this step, finish the rest and list it under \"Not done:\".";

constexpr std::string_view kRepeatNote =
    "You have now done this same action with the same result several times. It is not working. "
    "Change approach: re-read the page with ui_snapshot find, try a different control, use a "
    "direct marrowlight_* tool, or ask the user with ask_user.";
constexpr std::string_view kRepeatNoteAuto =
    "You have now done this same action with the same result several times. It is not working. "
    "Change approach: re-read the page with ui_snapshot find, try a different control or a "
    "direct marrowlight_* tool. If nothing works, skip this part and list it under \"Not "
    "done:\".";

// Only shown in the note's text; the key in noted_pages_ uses an empty site instead.
constexpr std::string_view kUnnamedSite = "this site";

// The key of a page note: the kind's diagnostic name and the site.
std::string page_note_key(BlockerKind kind, std::string_view site) {
  return std::string(pauses::display_name(kind)) + ":" + std::string(site);
}

std::string page_note(BlockerKind kind, std::string_view site, bool auto_mode) {
  std::string shown(site);
  if (auto_mode) {
    // A kind that is neither of the two tested gets the verification-code label, so a new kind
    // would need its own branch here.
    std::string_view label = kind == BlockerKind::SignIn       ? "Sign-in page"
                             : kind == BlockerKind::HumanCheck ? "Human check"
                                                               : "Verification code";
    return "[" + std::string(label) + " on " + shown +
           "] If this window is already past it, continue. Otherwise don't type credentials or "
           "stop to ask: try another route, or skip this part, finish the rest of the task and "
           "list " +
           shown + " under \"Not done:\".";
  }
  switch (kind) {
    case BlockerKind::SignIn:
      return "[Sign-in page on " + shown +
             "] If this window is already signed in, continue. Otherwise don't guess or type the "
             "user's credentials: call ask_user with kind \"sign_in\" and site \"" +
             shown + "\" so they can sign in once in your window, then continue.";
    case BlockerKind::HumanCheck:
      return "[Human check on " + shown + "] You can't solve this. Call ask_user with kind " +
             "\"blocker\" and site \"" + shown +
             "\", asking the user to complete the check in your window and tap Continue.";
    case BlockerKind::TwoFactor:
      return "[Verification code on " + shown +
             "] Call ask_user with kind \"blocker\" asking the user for the code or to enter it "
             "in your window, then continue.";
  }
  return {};
}

}  // namespace

RunLedger::RunLedger(bool auto_mode) : auto_mode_(auto_mode) {}

ToolReview RunLedger::review(std::string_view tool_name, const core::Json& input,
                             std::string_view result_text, bool browser_mode) {
  ToolReview review;
  // The category comes first because the screen note and the recording of writes both depend on
  // it.
  review.category = categorize_result(result_text);

  if (browser_mode) {
    if (review.category == ActionCategory::NeedsScreen)
      review.notes.emplace_back(auto_mode_ ? kNeedsScreenNoteAuto : kNeedsScreenNote);
    check_page(result_text, review);
  }

  // Repeats are counted in both modes and for successes as well as failures, since an action that
  // "works" without changing anything is also a loop.
  count_repeat(tool_name, input, result_text, review);

  // A failed call adds nothing to writes_, even if its input describes a write.
  if (review.category == ActionCategory::Ok) {
    std::vector<WriteRecord> recorded = workspace_writes(tool_name, input, result_text);
    std::move(recorded.begin(), recorded.end(), std::back_inserter(writes_));
  }
  return review;
}

// Each early return leaves the review untouched, so a note and a blocker are set together or not
// at all.
void RunLedger::check_page(std::string_view result_text, ToolReview& review) {
  std::optional<std::string_view> page_line = find_page_line(result_text);
  if (!page_line) return;
  std::optional<BlockerKind> kind = detect_page_blocker(*page_line, result_text);
  if (!kind) return;

  std::optional<std::string> site = site_of_page_line(*page_line);
  // insert reports false for a key already present. A second sign-in page on the same site
  // therefore gives neither note nor blocker, while a human check on that site still does. Pages
  // without a site share one key per kind.
  if (!noted_pages_.insert(page_note_key(*kind, site.value_or(""))).second) return;
  review.notes.push_back(page_note(*kind, site ? *site : kUnnamedSite, auto_mode_));
  // The site is moved from here, so this must stay after the note that reads it.
  review.blocker = PageBlocker{std::move(site), *kind};
}

void RunLedger::count_repeat(std::string_view tool_name, const core::Json& input,
                             std::string_view result_text, ToolReview& review) {
  // Calls that do not count are never stored, so waiting or scrolling between attempts does not
  // push older attempts out of the window.
  if (!counts_as_action(tool_name, input, result_text)) return;
  std::uint64_t signature = action_signature(tool_name, input, result_text);
  recent_actions_.push_back(signature);
  // Trimming after the push keeps the newest signature in the window, so the count below is at
  // least 1.
  while (recent_actions_.size() > kRecentActionsKept)
    recent_actions_.pop_front();

  // Repeats need not be adjacent: for calls A, B, A, B, A the fifth call finds three A's and adds
  // the note.
  auto repeats = static_cast<std::size_t>(
      std::count(recent_actions_.begin(), recent_actions_.end(), signature));
  // The higher limit is tested first because it also meets the lower one. With identical calls,
  // the third and fourth get a note and the fifth only sets stop.
  if (repeats >= kRepeatStopCount)
    review.stop = true;
  else if (repeats >= kRepeatNoteCount)
    review.notes.emplace_back(auto_mode_ ? kRepeatNoteAuto : kRepeatNote);
}

}  // namespace run_report
