/*
 * Gets dictated text into the app in front, as synthetic keys or through a clipboard paste, and
 * makes or clears the clipboard copy. Live updates run one at a time on a strand of the blocking
 * pool; under the mutex, the planner picks the new piece and is told how far typing got. The
 * release action is queued on the same strand, so it sees the result of earlier updates before it
 * closes the planner. Whole or remaining texts go through a separate function that chooses typing
 * or pasting by length and by the app in front.
 */
#include "dictation_inject/inserter.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "clipboard/paste.h"
#include "clipboard/paste_way.h"
#include "core/log.h"
#include "core/text.h"
#include "keys/post.h"
#include "rt/blocking.h"
#include "rt/waiter.h"

namespace dictation_inject {

namespace asio = boost::asio;

namespace {

// Runs fn on `executor` (a strand of the blocking pool) and gives its result. Like rt::blocking:
// fn owns what it touches, since an abandoned await leaves it running.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> run_on(asio::any_io_executor executor, Fn fn) {
  using T = std::invoke_result_t<Fn&>;
  // Shared by the coroutine and the posted work, so it outlives whichever ends first. A void
  // result is kept as a bool, as std::optional cannot hold void.
  struct Outcome {
    std::mutex mutex;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  co_await rt::detail::suspend([&](std::shared_ptr<rt::detail::Waiter> waiter) {
    asio::post(executor, [outcome, waiter, fn = std::move(fn)]() mutable {
      {
        std::lock_guard lock(outcome->mutex);
        try {
          if constexpr (std::is_void_v<T>) {
            fn();
            outcome->value = true;
          } else {
            outcome->value.emplace(fn());
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
      }
      // Runs after the lock's scope has ended, so the woken coroutine does not meet a mutex still
      // held here. It is reached after an exception too, which would otherwise leave the coroutine
      // waiting.
      waiter->complete();
    });
  });
  std::lock_guard lock(outcome->mutex);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

// The representations a plain copy offers: the same text targets as the paste's own offer.
platform::SavedClipboard plain_offer(std::string_view text) {
  platform::SavedClipboard offer;
  // Every target carries the same bytes, so an app gets the text under whichever of these names it
  // asks for. clear_if_holds looks for the UTF8_STRING entry.
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"})
    offer.push_back({target, "UTF8_STRING", 8, std::string(text)});
  return offer;
}

}  // namespace

std::optional<Target> frontmost_target(platform::Workspace& workspace) {
  auto front = workspace.front_window();
  if (!front || front->pid <= 0 || front->pid == workspace.own_pid()) return std::nullopt;
  // Both values come from one reading of the front window, so they cannot describe two different
  // windows.
  return Target{front->pid, front->window};
}

std::optional<std::int32_t> frontmost_pid(platform::Workspace& workspace) {
  auto target = frontmost_target(workspace);
  if (!target) return std::nullopt;
  return target->pid;
}

// The strand is built from the member desktop_, as the parameter has been moved from by then; this
// relies on desktop_ being declared before serial_.
RealtimeInserter::RealtimeInserter(Desktop desktop, std::optional<Target> target)
    : desktop_(std::move(desktop)),
      target_(target),
      serial_(asio::make_strand(desktop_.runtime->blocking_executor())) {}

std::shared_ptr<RealtimeInserter> RealtimeInserter::create(Desktop desktop,
                                                           std::optional<Target> target) {
  return std::make_shared<RealtimeInserter>(std::move(desktop), target);
}

void RealtimeInserter::on_committed(const std::string& committed) {
  // The text is copied because the caller's reference may be gone when the work runs, and self
  // keeps the inserter alive until then. Nobody awaits this work, so a failure is logged here.
  asio::post(serial_, [self = shared_from_this(), committed] {
    try {
      self->type_update(committed);
    } catch (const std::exception& error) {
      core::log("dictation", "live typing failed: {}", error.what());
    }
  });
}

// Unlike on_committed, an exception from the typing reaches the caller, carried over by run_on.
asio::awaitable<void> RealtimeInserter::commit(std::string committed) {
  // Named, not a temporary in the co_await: g++ 12 destroys such temporaries twice.
  auto work = [self = shared_from_this(), committed = std::move(committed)] {
    self->type_update(committed);
  };
  co_await run_on(serial_, std::move(work));
}

asio::awaitable<ReleaseAction> RealtimeInserter::release_action(std::string final_text) {
  // Queued behind every update handed in before it; the lock also waits out an update whose
  // keys are being posted right now.
  auto work = [self = shared_from_this(), final_text = std::move(final_text)] {
    std::lock_guard lock(self->mutex_);
    return self->planner_.release(final_text);
  };
  co_return co_await run_on(serial_, std::move(work));
}

// type_update holds this lock while it posts keys, so a call here can wait for a piece to finish.
InsertionStatus RealtimeInserter::status() const {
  std::lock_guard lock(mutex_);
  return planner_.status();
}

std::string RealtimeInserter::typed() const {
  std::lock_guard lock(mutex_);
  return planner_.typed_text();
}

// Planning, posting and recording happen under one lock, so the planner's record keeps step with
// the keys posted. With "good" typed and "good day" committed, the plan is " day" and the record
// becomes "good day".
void RealtimeInserter::type_update(const std::string& committed) {
  std::lock_guard lock(mutex_);
  // Nothing to ask of the desktop once typing has stopped or the release closed the planner.
  if (planner_.closed() || planner_.status() != InsertionStatus::Active) return;
  // Without a target this stays false, so plan() gives no piece and target_ is not dereferenced
  // below; the release then only copies.
  bool focus_kept = false;
  if (target_) {
    auto front = desktop_.workspace->front_window();
    focus_kept = front && front->pid == target_->pid && front->window == target_->window;
  }
  auto piece = planner_.plan(committed, focus_kept);
  if (!piece) return;
  // Counts bytes of the piece. If " day" fails after 2 bytes, the planner records "good d", and a
  // final "good day" leaves "ay" for the release.
  std::size_t reached = 0;
  auto typed = desktop_.input->type_lifting_modifiers(target_->pid, *piece, &reached);
  if (!typed) {
    // Quietly: the rest goes in at release, after what the app already has.
    planner_.failed(reached);
    return;
  }
  planner_.typed(committed);
}

std::expected<void, std::string> inject_text_at_focus(const Desktop& desktop,
                                                      std::string_view text) {
  const auto front = desktop.workspace->front_window();
  // With no window in front the pid is 0: the text is still typed or pasted, with the ordinary
  // paste way, as there is no app to look up.
  const std::int32_t pid = front ? front->pid : 0;
  // Characters count, not bytes: twenty "é" take 40 bytes in UTF-8 and are still typed, while a
  // twenty-first makes it a long text.
  if (core::scalar_count(text) <= kTypedCharacters) {
    if (auto typed = desktop.input->type_lifting_modifiers(pid, text); !typed)
      return std::unexpected(computer::ComputerError::input(typed.error().message()).display());
    return {};
  }
  // A terminal takes ctrl+v as a key of its own: its own chord pastes there, or the text is
  // typed where no chord pastes the clipboard.
  const clipboard::PasteWay way = pid > 0
                                      ? clipboard::paste_way(desktop.workspace->app_for_pid(pid))
                                      : clipboard::PasteWay::Paste;
  if (way == clipboard::PasteWay::Type) {
    if (auto typed = desktop.input->type_lifting_modifiers(pid, text); !typed)
      return std::unexpected(computer::ComputerError::input(typed.error().message()).display());
    return {};
  }
  const std::string_view chord = clipboard::paste_chord(way);
  auto input = desktop.input;
  auto pasted = clipboard::paste_text(
      *desktop.clipboard, text,
      [input, pid, chord]() -> std::expected<void, computer::ComputerError> {
        // A failed press is wrapped as an input error, the same kind the typing branches report.
        auto pressed = keys::post::press_to_pid(*input, pid, chord, platform::Delivery::Foreground);
        if (!pressed)
          return std::unexpected(computer::ComputerError::input(pressed.error().message()));
        return {};
      },
      clipboard::kRequestLimit, clipboard::kServeLimit, {}, pid);
  if (!pasted) return std::unexpected(pasted.error().display());
  return {};
}

asio::awaitable<std::expected<void, std::string>> inject_text_at_focus_async(Desktop desktop,
                                                                             std::string text) {
  auto& runtime = *desktop.runtime;
  // The work owns the desktop's services and the text, since it may go on running after the await
  // is abandoned.
  auto work = [desktop = std::move(desktop), text = std::move(text)] {
    return inject_text_at_focus(desktop, text);
  };
  co_return co_await rt::blocking(runtime, std::move(work));
}

bool copy_text(platform::Clipboard& clipboard, std::string_view text, bool shared_workstation) {
  if (shared_workstation) {
    auto written = clipboard.write_transient_text(text);
    if (!written) core::log("dictation", "could not copy the text: {}", written.error().message());
    return written.has_value();
  }
  clipboard.write_items(plain_offer(text));
  // Success is judged by whether the clipboard is ours after the write.
  return clipboard.owned();
}

bool clear_if_holds(platform::Clipboard& clipboard, std::string_view text) {
  if (!clipboard.owned()) return false;
  const auto items = clipboard.save();
  // Ownership alone is not enough, as a later dictation may have made its own copy: the delayed
  // clearing for "one" must leave "two" in place.
  const bool holds = std::any_of(items.begin(), items.end(), [&](const auto& item) {
    return item.target == "UTF8_STRING" && item.bytes == text;
  });
  if (!holds) return false;
  clipboard.write_items({});
  return true;
}

}  // namespace dictation_inject
