#include "dictation_inject/planner.h"

#include <algorithm>

namespace dictation_inject {

std::optional<std::string> InsertionPlanner::plan(std::string_view committed, bool focus_kept) {
  if (closed_ || status_ != InsertionStatus::Active) return std::nullopt;
  if (!focus_kept) {
    status_ = InsertionStatus::FocusChanged;
    return std::nullopt;
  }
  if (committed.empty() || committed == typed_) return std::nullopt;
  if (!committed.starts_with(typed_)) {
    status_ = InsertionStatus::Diverged;
    return std::nullopt;
  }
  planned_ = committed.substr(typed_.size());
  return planned_;
}

void InsertionPlanner::typed(std::string_view committed) {
  if (status_ == InsertionStatus::Active) typed_ = committed;
}

void InsertionPlanner::failed(std::size_t reached) {
  if (status_ != InsertionStatus::Active) return;
  // Only ever a beginning of the piece planned last: it follows what was typed.
  typed_ += std::string_view(planned_).substr(0, std::min(reached, planned_.size()));
  status_ = InsertionStatus::Failed;
}

ReleaseAction InsertionPlanner::release(std::string_view final_text) {
  using Kind = ReleaseAction::Kind;
  closed_ = true;
  if (status_ == InsertionStatus::FocusChanged) return {Kind::CopyOnly, {}};
  if (final_text.empty() || typed_.empty()) return {Kind::InsertAll, {}};
  if (final_text == typed_) return {Kind::AlreadyTyped, {}};
  if (status_ == InsertionStatus::Diverged) return {Kind::CopyOnly, {}};
  // Shorter than what was typed, or not beginning with it: the app holds words the final text
  // no longer has.
  if (!final_text.starts_with(typed_)) return {Kind::CopyOnly, {}};
  return {Kind::TypeRemainder, std::string(final_text.substr(typed_.size()))};
}

}  // namespace dictation_inject
