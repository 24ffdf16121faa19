// Putting dictated text into the app the user works in: live typing of each committed piece while
// the dictation key is held, and insertion of a whole text (or the rest) at release, typed when
// short and pasted when long. Also the clipboard copy the dictation offers the user.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dictation_inject/planner.h"
#include "platform/clipboard.h"
#include "platform/process_input.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "voice/session.h"

namespace dictation_inject {

// Texts of at most this many characters (Unicode scalar values) are typed, longer ones pasted.
inline constexpr std::size_t kTypedCharacters = 20;

// What insertion works with. The wiring hands in the desktop's services (shared, so that work
// left on the blocking pool keeps them alive).
struct Desktop {
  std::shared_ptr<platform::Workspace> workspace;
  std::shared_ptr<platform::ProcessInput> input;
  std::shared_ptr<platform::Clipboard> clipboard;
  // Whether synthetic input can be posted at all (an X11 display with XTest).
  std::function<bool()> input_trusted = [] { return false; };
  rt::Runtime* runtime = &rt::Runtime::global();
};

// The app in front and the window of it that is in front: a move to another window of the same
// app (another patient's chart) is a change of focus too.
struct Target {
  std::int32_t pid = 0;
  std::uint64_t window = 0;

  bool operator==(const Target&) const = default;
};

// The window in front and its process; none when there is none, when it names no process, or
// when it is this program's own. Blocking (reads window properties).
std::optional<Target> frontmost_target(platform::Workspace& workspace);
std::optional<std::int32_t> frontmost_pid(platform::Workspace& workspace);

// Live typing for one dictation. The session's transcription task hands it every committed text;
// each update is typed on the blocking pool, one after the other in the order they came. The
// release action waits for the typing of the updates handed in before it, then closes the
// planner, so a speech task that outlives its stop can never type again.
class RealtimeInserter final : public voice::LiveInserter,
                               public std::enable_shared_from_this<RealtimeInserter> {
 public:
  static std::shared_ptr<RealtimeInserter> create(Desktop desktop, std::optional<Target> target);

  // Queues the update and returns at once (the transcription task's callback).
  void on_committed(const std::string& committed) override;
  // The same, finished when the update's keys have been posted (or it typed nothing).
  boost::asio::awaitable<void> commit(std::string committed);

  // After the updates handed in so far: the action for the final transcript. Closes the planner.
  boost::asio::awaitable<ReleaseAction> release_action(std::string final_text);

  InsertionStatus status() const;
  std::string typed() const;
  std::optional<Target> target() const { return target_; }

  // Use create().
  RealtimeInserter(Desktop desktop, std::optional<Target> target);

 private:
  void type_update(const std::string& committed);

  Desktop desktop_;
  std::optional<Target> target_;
  boost::asio::any_io_executor serial_;
  mutable std::mutex mutex_;
  InsertionPlanner planner_;
};

// Puts `text` into the focused control of the app in front: typed when at most kTypedCharacters
// characters, else pasted with ctrl+v (a terminal's own ctrl+shift+v, or typed into a terminal
// that pastes the clipboard with no chord), the user's clipboard put back once the app has read the
// text (or the paste's limit passed) unless someone copied meanwhile. The error is a sentence
// such as "Input error: ...". Blocking.
std::expected<void, std::string> inject_text_at_focus(const Desktop& desktop,
                                                      std::string_view text);
// The same on the blocking pool.
boost::asio::awaitable<std::expected<void, std::string>> inject_text_at_focus_async(
    Desktop desktop, std::string text);

// Offers `text` on the clipboard for the user to paste. On a shared workstation it carries the
// same concealed hint as the paste's own offer, so clipboard histories keep no copy. False when
// the copy could not be made. Blocking.
bool copy_text(platform::Clipboard& clipboard, std::string_view text, bool shared_workstation);
// Empties the clipboard when we still own it with `text` (a paste in between may have put our
// copy back; a copy by anyone else since wins). True when it emptied it. Blocking.
bool clear_if_holds(platform::Clipboard& clipboard, std::string_view text);

}  // namespace dictation_inject
