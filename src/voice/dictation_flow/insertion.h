// What the dictation flow asks of the desktop: live typing into the app in front while the key is
// held, the release action, insertion at the focus, and the clipboard copy it offers the user.
// The desktop form binds text insertion over X11; tests record.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "dictation_inject/planner.h"
#include "rt/runtime.h"
#include "voice/session.h"

namespace dictation_flow {

class Insertion {
 public:
  virtual ~Insertion() = default;

  // A live-typing inserter aimed at the app and window in front, or null when synthetic input
  // cannot be posted or no other app is in front. Called on the main thread; quick.
  virtual std::shared_ptr<voice::LiveInserter> start_live_typing() = 0;
  // What is left to do with the final text after live typing; closes the inserter.
  virtual rt::Task<dictation_inject::ReleaseAction> release_action(
      std::shared_ptr<voice::LiveInserter> inserter, std::string final_text) = 0;
  // Puts the text into the focused control of the app in front; the error is a sentence.
  virtual rt::Task<std::expected<void, std::string>> insert_at_focus(std::string text) = 0;
  // Offers the text on the clipboard for the user to paste (concealed from clipboard histories
  // on a shared workstation). Failures are ignored.
  virtual rt::Task<void> copy_to_clipboard(std::string text, bool shared_workstation) = 0;
  // Empties the clipboard when we still own it with exactly this text.
  virtual rt::Task<void> clear_clipboard_if_holds(std::string text) = 0;
};

}  // namespace dictation_flow
