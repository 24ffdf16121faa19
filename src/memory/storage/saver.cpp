#include "storage/saver.h"

#include <chrono>
#include <memory>

#include "core/log.h"
#include "rt/blocking.h"
#include "rt/channel.h"
#include "rt/runtime.h"

namespace storage {
namespace {

struct SaveJobResult {
  core::Result<void> outcome;
  Conversation conversation;
};

rt::Task<void> run_saver(rt::Runtime& runtime, rt::Receiver<Conversation> queue,
                         std::shared_ptr<const ConversationSaver::SaveOperation> save,
                         ConversationSaver::SavedCallback on_saved, core::Clock& clock,
                         rt::OneshotSender<bool> ended) {
  while (auto next = co_await queue.receive()) {
    // Only the newest copy matters: every older one still queued is dropped unsaved.
    Conversation kept = std::move(*next);
    while (auto newer = queue.try_receive())
      kept = std::move(*newer);

    const auto started = clock.now();
    // The job is a named value: g++ 12 destroys a temporary argument of a co_await twice.
    auto job = [save, conversation = std::move(kept)]() mutable {
      auto outcome = (*save)(conversation);
      return SaveJobResult{std::move(outcome), std::move(conversation)};
    };
    try {
      SaveJobResult done = co_await rt::blocking(runtime, std::move(job));
      if (done.outcome) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
        core::log("storage", "background save took {}ms", elapsed.count());
        if (on_saved) on_saved(done.conversation);
      } else {
        core::log("storage", "background save failed: {}", done.outcome.error().display());
      }
    } catch (const std::exception& e) {
      core::log("storage", "background save panicked: {}", e.what());
    } catch (...) {
      core::log("storage", "background save panicked: unknown failure");
    }
  }
  ended.send(true);
}

}  // namespace

ConversationSaver ConversationSaver::spawn(rt::Runtime& runtime, SaveOperation save,
                                           SavedCallback on_saved, core::Clock& clock) {
  auto [sender, receiver] = rt::channel<Conversation>();
  auto [ended_sender, ended_receiver] = rt::oneshot<bool>();
  rt::spawn(runtime, run_saver(runtime, std::move(receiver),
                               std::make_shared<const SaveOperation>(std::move(save)),
                               std::move(on_saved), clock, std::move(ended_sender)));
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
