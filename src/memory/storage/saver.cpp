#include "storage/saver.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// The newest failed copy of a conversation, kept for its retries and for the last try at quit.
struct FailedCopy {
  SaveOperationPtr save;
  std::shared_ptr<const Conversation> conversation;
  std::shared_ptr<SavedNotice> on_saved;
  std::uint64_t note = 0;  // the unsaved note of its failure
  std::string why;
};

// Every conversation's failed copy still waiting for a retry, process-wide: the try at quit finds
// them here once the runtime and its timers are gone. One per conversation, the newest.
class FailedCopies {
 public:
  void keep(FailedCopy copy) {
    std::lock_guard lock(mutex_);
    const std::string id = copy.conversation->id;
    by_id_.insert_or_assign(id, std::move(copy));
  }
  // The copy of `id` whose failure was noted as `note`, if it is still the one kept.
  std::optional<FailedCopy> find(std::string_view id, std::uint64_t note) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end() || it->second.note != note) return std::nullopt;
    return it->second;
  }
  void forget(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto it = by_id_.find(id); it != by_id_.end()) by_id_.erase(it);
  }
  // Every copy kept, in the order of their ids; none is kept after this.
  std::vector<FailedCopy> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<FailedCopy> copies;
    for (auto& [id, copy] : by_id_)
      copies.push_back(std::move(copy));
    by_id_.clear();
    return copies;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FailedCopy, std::less<>> by_id_;
};

FailedCopies& failed_copies() {
  static FailedCopies copies;
  return copies;
}

struct Attempt {
  enum class Kind { saved, failed, panicked, superseded };
  Kind kind = Kind::saved;
  std::string why;
  std::uint64_t note = 0;  // the unsaved note of a failed attempt
};

// Saves and notes the outcome; a failed copy is kept for its retries (unless `keep_failed` is
// false: the last try), a saved one clears what was kept of its conversation. A retry names the
// note of the failure it follows and is skipped when anything newer was saved or failed since.
Attempt attempt_save(FailedCopy copy, std::optional<std::uint64_t> retrying,
                     bool keep_failed = true) {
  std::lock_guard lock(save_order());
  Attempt attempt;
  const std::string id = copy.conversation->id;
  if (retrying && !unsaved_since(id, *retrying)) {
    attempt.kind = Attempt::Kind::superseded;
    return attempt;
  }
  try {
    auto outcome = (*copy.save)(*copy.conversation);
    if (outcome) {
      note_saved(id);
      failed_copies().forget(id);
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
  copy.note = attempt.note;
  copy.why = attempt.why;
  if (keep_failed) failed_copies().keep(std::move(copy));
  return attempt;
}

// A copy whose save failed is tried again every `interval` of the program's clock until it is
// saved or something newer of its conversation was: with no next change coming (the run's final
// save), nothing else would ever write it once the disk has room again.
rt::Task<void> retry_until_saved(rt::Runtime& runtime, core::Clock& clock,
                                 std::chrono::steady_clock::duration interval, std::string id,
                                 std::uint64_t note) {
  while (true) {
    co_await rt::sleep(clock, interval);
    // Gone when a newer copy was saved or failed since, or the try at quit took it.
    auto copy = failed_copies().find(id, note);
    if (!copy) co_return;
    auto job = [copy = *copy]() mutable {
      const std::uint64_t following = copy.note;
      return attempt_save(std::move(copy), following);
    };
    const Attempt done = co_await rt::blocking(runtime, std::move(job));
    switch (done.kind) {
      case Attempt::Kind::superseded:
        co_return;
      case Attempt::Kind::saved:
        core::log("storage", "background save of {} succeeded on retry", id);
        copy->on_saved->tell(*copy->conversation);
        co_return;
      case Attempt::Kind::failed:
      case Attempt::Kind::panicked:
        // Said once per cause, not at every retry.
        if (done.why != copy->why)
          core::log("storage", "background save retry failed: {}", done.why);
        note = done.note;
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
    auto conversation = std::make_shared<const Conversation>(std::move(kept));
    // The job is a named value: g++ 12 destroys a temporary argument of a co_await twice.
    auto job = [copy = FailedCopy{
                    .save = save, .conversation = conversation, .on_saved = on_saved}]() mutable {
      return attempt_save(std::move(copy), std::nullopt);
    };
    const Attempt done = co_await rt::blocking(runtime, std::move(job));
    switch (done.kind) {
      case Attempt::Kind::saved: {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
        core::log("storage", "background save took {}ms", elapsed.count());
        on_saved->tell(*conversation);
        break;
      }
      case Attempt::Kind::failed:
      case Attempt::Kind::panicked:
        // Until a later copy or a retry is saved the conversation counts as unsaved, which its
        // task's result says.
        core::log("storage", "background save {}: {}",
                  done.kind == Attempt::Kind::failed ? "failed" : "panicked", done.why);
        rt::spawn(runtime,
                  retry_until_saved(runtime, clock, retry_interval, conversation->id, done.note));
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

void save_failed_copies_at_quit() {
  // Taken out: nothing is tried after this, and no copy (nor the database its save holds) stays
  // for the process's exit.
  for (auto& copy : failed_copies().take_all()) {
    const std::string id = copy.conversation->id;
    const std::size_t messages = copy.conversation->messages.size();
    const std::uint64_t note = copy.note;
    const Attempt done = attempt_save(std::move(copy), note, /*keep_failed=*/false);
    switch (done.kind) {
      case Attempt::Kind::saved:
        core::log("storage", "background save of {} succeeded at quit", id);
        break;
      case Attempt::Kind::failed:
      case Attempt::Kind::panicked:
        core::log("storage",
                  "not saved at quit: conversation {} as of its {} messages; the database keeps "
                  "its last saved copy ({})",
                  id, messages, done.why);
        break;
      case Attempt::Kind::superseded:
        break;
    }
  }
}

ConversationSaver::SavedCallback emit_conversation_saved(std::shared_ptr<bridge::EventSink> sink) {
  return [sink = std::move(sink)](const Conversation& conversation) {
    (void)sink->emit(kConversationSavedEvent, core::Json(conversation.id));
  };
}

}  // namespace storage
