#include "storage/saver.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "rt/blocking.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "storage/unsaved.h"

namespace storage {
namespace {

using SaveOperationPtr = std::shared_ptr<const ConversationSaver::SaveOperation>;

// Every save of every saver, first tries and retries alike, runs under this lock together with
// its note of the outcome: a retried older copy can then never land after a newer one was saved.
std::mutex& save_order() {
  static std::mutex order;
  return order;
}

// The saved callback, shared by the saver and its retries. It is dropped when the saver ends:
// whoever gave it (the run) may be gone after the flush, so a retry that succeeds later only logs.
class SavedNotice {
 public:
  explicit SavedNotice(ConversationSaver::SavedCallback callback)
      : callback_(std::move(callback)) {}
  void tell(const Conversation& conversation) {
    std::lock_guard lock(mutex_);
    if (callback_) callback_(conversation);
  }
  void drop() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
  }

 private:
  std::mutex mutex_;
  ConversationSaver::SavedCallback callback_;
};

struct Attempt {
  enum class Kind { saved, failed, panicked, superseded };
  Kind kind = Kind::saved;
  std::string why;
  std::uint64_t note = 0;  // the unsaved note of a failed attempt
  Conversation conversation;
};

// Saves and notes the outcome. A retry names the note of the failure it follows and is skipped
// when anything newer was saved or failed since.
Attempt attempt_save(const ConversationSaver::SaveOperation& save, Conversation conversation,
                     std::optional<std::uint64_t> retrying) {
  std::lock_guard lock(save_order());
  Attempt attempt{.conversation = std::move(conversation)};
  const std::string& id = attempt.conversation.id;
  if (retrying && !unsaved_since(id, *retrying)) {
    attempt.kind = Attempt::Kind::superseded;
    return attempt;
  }
  try {
    auto outcome = save(attempt.conversation);
    if (outcome) {
      note_saved(id);
      return attempt;
    }
    attempt.kind = Attempt::Kind::failed;
    attempt.why = outcome.error().display();
  } catch (const std::exception& e) {
    attempt.kind = Attempt::Kind::panicked;
    attempt.why = e.what();
  } catch (...) {
    attempt.kind = Attempt::Kind::panicked;
    attempt.why = "unknown failure";
  }
  attempt.note = note_unsaved(id, attempt.why);
  return attempt;
}

// A copy whose save failed is tried again every `interval` until it is saved or something newer
// of its conversation was: with no next change coming (the run's final save), nothing else would
// ever write it once the disk has room again.
rt::Task<void> retry_until_saved(rt::Runtime& runtime, SaveOperationPtr save,
                                 std::shared_ptr<SavedNotice> on_saved,
                                 std::chrono::steady_clock::duration interval, Attempt failed) {
  while (true) {
    co_await rt::sleep_real(interval);
    const std::string why = failed.why;
    auto job = [save, conversation = std::move(failed.conversation), note = failed.note]() mutable {
      return attempt_save(*save, std::move(conversation), note);
    };
    failed = co_await rt::blocking(runtime, std::move(job));
    switch (failed.kind) {
      case Attempt::Kind::superseded:
        co_return;
      case Attempt::Kind::saved:
        core::log("storage", "background save of {} succeeded on retry", failed.conversation.id);
        on_saved->tell(failed.conversation);
        co_return;
      case Attempt::Kind::failed:
      case Attempt::Kind::panicked:
        // Said once per cause, not at every retry.
        if (failed.why != why) core::log("storage", "background save retry failed: {}", failed.why);
        break;
    }
  }
}

rt::Task<void> run_saver(rt::Runtime& runtime, rt::Receiver<Conversation> queue,
                         SaveOperationPtr save, std::shared_ptr<SavedNotice> on_saved,
                         core::Clock& clock, std::chrono::steady_clock::duration retry_interval,
                         rt::OneshotSender<bool> ended) {
  while (auto next = co_await queue.receive()) {
    // Only the newest copy matters: every older one still queued is dropped unsaved.
    Conversation kept = std::move(*next);
    while (auto newer = queue.try_receive())
      kept = std::move(*newer);

    const auto started = clock.now();
    // The job is a named value: g++ 12 destroys a temporary argument of a co_await twice.
    auto job = [save, conversation = std::move(kept)]() mutable {
      return attempt_save(*save, std::move(conversation), std::nullopt);
    };
    Attempt done = co_await rt::blocking(runtime, std::move(job));
    switch (done.kind) {
      case Attempt::Kind::saved: {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
        core::log("storage", "background save took {}ms", elapsed.count());
        on_saved->tell(done.conversation);
        break;
      }
      case Attempt::Kind::failed:
      case Attempt::Kind::panicked:
        // Until a later copy or a retry is saved the conversation counts as unsaved, which its
        // task's result says.
        core::log("storage", "background save {}: {}",
                  done.kind == Attempt::Kind::failed ? "failed" : "panicked", done.why);
        rt::spawn(runtime,
                  retry_until_saved(runtime, save, on_saved, retry_interval, std::move(done)));
        break;
      case Attempt::Kind::superseded:
        break;
    }
  }
  on_saved->drop();
  ended.send(true);
}

}  // namespace

ConversationSaver ConversationSaver::spawn(rt::Runtime& runtime, SaveOperation save,
                                           SavedCallback on_saved, core::Clock& clock,
                                           std::chrono::steady_clock::duration retry_interval) {
  auto [sender, receiver] = rt::channel<Conversation>();
  auto [ended_sender, ended_receiver] = rt::oneshot<bool>();
  rt::spawn(runtime, run_saver(runtime, std::move(receiver),
                               std::make_shared<const SaveOperation>(std::move(save)),
                               std::make_shared<SavedNotice>(std::move(on_saved)), clock,
                               retry_interval, std::move(ended_sender)));
  return ConversationSaver(std::move(sender), std::move(ended_receiver));
}

ConversationSaver ConversationSaver::spawn(SaveOperation save, SavedCallback on_saved) {
  return spawn(rt::Runtime::global(), std::move(save), std::move(on_saved));
}

void ConversationSaver::save(Conversation copy) {
  if (sender_) sender_->send(std::move(copy));
}

rt::Task<void> ConversationSaver::flush() && {
  sender_.reset();
  // Gives nothing rather than true when the task ended abnormally; either way it has ended.
  (void)co_await ended_.receive();
}

ConversationSaver::SavedCallback emit_conversation_saved(std::shared_ptr<bridge::EventSink> sink) {
  return [sink = std::move(sink)](const Conversation& conversation) {
    (void)sink->emit(kConversationSavedEvent, core::Json(conversation.id));
  };
}

}  // namespace storage
