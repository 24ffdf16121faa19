// What live typing of a dictation has done and may still do. The transcript's committed text
// only grows while the speech service keeps its words; live typing follows it as long as the app
// that was in front at key press stays in front, and at key release the planner says what is
// left to insert. Pure bookkeeping: no desktop calls, no locking (the inserter holds the lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictation_inject {

enum class InsertionStatus {
  Active,        // live typing goes on
  FocusChanged,  // another app or window is in front: nothing more is typed or inserted
  Diverged,      // the committed text no longer extends what was typed: nothing more typed live
  Failed,        // keys could not be posted: nothing more typed live; the rest goes in at release
};

struct ReleaseAction {
  enum class Kind {
    AlreadyTyped,   // live typing typed the whole final text
    TypeRemainder,  // a prefix was typed; `remainder` (never empty) is still to be inserted
    InsertAll,      // nothing usable was typed; the whole final text is to be inserted
    CopyOnly,       // insert nothing; the text only goes to the clipboard
  };
  Kind kind = Kind::InsertAll;
  std::string remainder;

  bool operator==(const ReleaseAction&) const = default;
};

class InsertionPlanner {
 public:
  // What one committed update should type: the new piece, or nothing (typing has stopped, the
  // planner is closed, nothing is new, or the update moved the status on). `focus_kept` says
  // whether the target app and window are still in front.
  std::optional<std::string> plan(std::string_view committed, bool focus_kept);
  // The planned piece reached the app: `committed` is now what was typed.
  void typed(std::string_view committed);
  // Posting the planned piece failed after its first `reached` bytes reached the app: those
  // count as typed with what was typed before; nothing more is typed live.
  void failed(std::size_t reached = 0);

  // The release action for the final transcript. Closes the planner: no later update types.
  ReleaseAction release(std::string_view final_text);

  InsertionStatus status() const { return status_; }
  const std::string& typed_text() const { return typed_; }
  bool closed() const { return closed_; }

 private:
  std::string typed_;
  std::string planned_;  // the piece the last plan asked to type
  InsertionStatus status_ = InsertionStatus::Active;
  bool closed_ = false;
};

}  // namespace dictation_inject
