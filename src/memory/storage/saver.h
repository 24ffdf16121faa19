// The background conversation saver of one run: the run hands it copies of its conversation and
// goes on at once; a background task writes them one at a time on the blocking pool, skipping
// every copy that a newer one has overtaken.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/event_sink.h"
#include "core/clock.h"
#include "core/error.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "storage/conversation.h"

namespace storage {

inline constexpr auto kSaveRetryInterval = std::chrono::seconds(10);

class ConversationSaver {
 public:
  // Writes one conversation; the run passes `storage::save_conversation`.
  using SaveOperation = std::function<core::Result<void>(const Conversation&)>;
  // Told after each successful save, with the conversation that was saved.
  using SavedCallback = std::function<void(const Conversation&)>;

  // Starts the background task on `runtime`. A copy whose save failed is tried again every
  // `retry_interval` of `clock` until it or a newer copy of its conversation is saved, also after
  // `flush`, and once more at quit (save_failed_copies_at_quit); `on_saved` is told of saves
  // until the task ends, never after.
  static ConversationSaver spawn(
      rt::Runtime& runtime, SaveOperation save, SavedCallback on_saved,
      core::Clock& clock = core::real_clock(),
      std::chrono::steady_clock::duration retry_interval = kSaveRetryInterval);
  static ConversationSaver spawn(SaveOperation save, SavedCallback on_saved);

  ConversationSaver(ConversationSaver&&) noexcept = default;
  ConversationSaver& operator=(ConversationSaver&&) noexcept = default;

  // Queues a copy; never waits. A copy handed in after the task has ended is dropped.
  void save(Conversation copy);

  // Closes the queue and waits until the task has tried the newest queued copy and ended (a failed
  // copy's retries go on).
  rt::Task<void> flush() &&;

 private:
  ConversationSaver(rt::Sender<Conversation> sender, rt::OneshotReceiver<bool> ended)
      : sender_(std::move(sender)), ended_(std::move(ended)) {}

  std::optional<rt::Sender<Conversation>> sender_;
  rt::OneshotReceiver<bool> ended_;
};

// The last try, at quit, for every copy whose save failed and that no retry or newer copy has
// saved since (the disk may have room again by now); each that still fails is logged with its
// conversation's id and what the database keeps instead, and dropped. Blocking; called once the
// runtime has stopped, so no retry runs beside it.
void save_failed_copies_at_quit();

inline constexpr std::string_view kConversationSavedEvent = "agent:conversation_saved";

// The run's saved callback: emits "agent:conversation_saved" with the conversation's id as a bare
// JSON string; a failed emit is ignored.
ConversationSaver::SavedCallback emit_conversation_saved(std::shared_ptr<bridge::EventSink> sink);

}  // namespace storage
