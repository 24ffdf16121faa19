/*
 * Runs one recording at a time per session: start() claims the running flag, opens the microphone
 * and spawns a task that feeds its audio to transcribe(). Updates come back through a callback
 * that fills the recording's own buffer and emits events. stop() clears the flag, which ends the
 * capture and so the audio, then waits for the task's done signal and takes the text. The flag
 * stays set when a transcription ends by itself, so stop() is needed before the next start().
 */
#include "voice/session.h"

#include <boost/asio/use_awaitable.hpp>

#include "core/json.h"
#include "core/log.h"
#include "rt/time.h"
#include "voice/mic_stream.h"

namespace voice {

namespace asio = boost::asio;

namespace {

// The word serves both as the log area and as the event prefix, as in "ptt:started".
std::string_view kind_word(SessionKind kind) {
  switch (kind) {
    case SessionKind::push_to_talk:
      return "ptt";
    case SessionKind::voice:
      return "voice";
    case SessionKind::dictation:
      return "dictation";
  }
  return "voice";
}

std::string event_name(SessionKind kind, std::string_view what) {
  return std::string(kind_word(kind)) + ":" + std::string(what);
}

// Event payloads are JSON text, so plain text has to be quoted and escaped first.
std::string json_string(const std::string& text) {
  return core::to_json_text(core::Json(text));
}

// What a transcription task shares with its session. It holds no pointer to the session itself,
// because the task may still be running after stop() has given up on it.
struct TaskContext {
  SessionKind kind;
  std::uint64_t id;
  // The session's start counter: a task whose start is no longer the latest (its stop gave up
  // waiting and a new recording began) stays silent, so none of its words reach the new one.
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  std::shared_ptr<bridge::EventSink> events;
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<TranscriptionSession::Buffer> buffer;
  std::shared_ptr<LiveInserter> inserter;
};

transcription::OnUpdate make_on_update(std::shared_ptr<TaskContext> context) {
  return [context](const transcription::TranscriptUpdate& update) {
    if (context->counter->load() != context->id) return;
    const bool is_final = update.kind == transcription::TranscriptUpdate::Kind::Final;
    auto& buffer = *context->buffer;
    if (context->kind == SessionKind::dictation) {
      // Both strings are copied under the lock and used after it, so a slow inserter does not keep
      // stop() from reaching the buffer.
      std::string committed;
      std::string interim;
      {
        std::lock_guard lock(buffer.mutex);
        buffer.text.apply(update);
        if (is_final) committed = buffer.text.committed;
        interim = transcription::joined(buffer.text.committed, buffer.text.partial);
      }
      (void)context->events->emit(event_name(context->kind, "interim"), json_string(interim));
      // Partials never reach the inserter, since a later update may still change their words.
      if (is_final && context->inserter && !committed.empty()) {
        context->inserter->on_committed(committed);
      }
      return;
    }
    std::lock_guard lock(buffer.mutex);
    buffer.text.apply(update);
    auto interim = transcription::joined(buffer.text.committed, buffer.text.partial);
    (void)context->events->emit(event_name(context->kind, "interim"), json_string(interim));
    // Hands-free voice gets a second event with this update's text alone. After a final "hello"
    // and a partial "wor", interim carries "hello wor" and this one "wor".
    if (context->kind == SessionKind::voice) {
      core::OrderedJson payload = core::OrderedJson::object();
      payload["text"] = update.text;
      payload["is_final"] = is_final;
      (void)context->events->emit("voice:transcription", payload);
    }
  };
}

asio::awaitable<void> transcription_task(std::shared_ptr<TaskContext> context,
                                         rt::Receiver<pcm::Chunk> audio,
                                         transcription::TranscribeOptions options,
                                         rt::OneshotSender<bool> done) {
  const auto area = kind_word(context->kind);
  auto on_update = make_on_update(context);
  auto result = co_await transcription::transcribe(*context->backend, std::move(audio),
                                                   std::move(on_update), options);
  if (result) {
    core::log(area, "{} stream ended", transcription::provider_name(*result));
  } else {
    core::log(area, "transcription failed: {}", result.error());
    if (context->counter->load() == context->id)
      (void)context->events->emit(event_name(context->kind, "error"), json_string(result.error()));
  }
  // Sent after success and failure alike, so that stop() does not sit out its whole limit after an
  // error.
  done.send(true);
}

}  // namespace

TranscriptionSession::TranscriptionSession(SessionKind kind, SessionServices services)
    : kind_(kind), services_(std::move(services)) {
  if (!services_.microphone) services_.microphone = platform::unavailable_microphone();
}

asio::awaitable<std::expected<std::uint64_t, std::string>> TranscriptionSession::start(
    std::shared_ptr<bridge::EventSink> events, std::shared_ptr<backend::Backend> backend,
    std::shared_ptr<LiveInserter> inserter) {
  // Testing and setting the flag is one step: of two starts at the same instant only one
  // proceeds, the other answers "already running".
  bool idle = false;
  if (!running_->compare_exchange_strong(idle, true)) {
    co_return std::unexpected(std::string(kAlreadyRunning));
  }
  const std::uint64_t id = counter_->fetch_add(1) + 1;
  auto buffer = std::make_shared<Buffer>();
  {
    // From here stop() reads the new buffer; the previous recording keeps its own through its
    // task's context.
    std::lock_guard lock(transcript_mutex_);
    transcript_ = buffer;
  }
  if (kind_ == SessionKind::dictation) {
    std::lock_guard lock(realtime_mutex_);
    realtime_ = inserter;
  }
  auto audio = start_mic_stream(running_, services_.microphone, *services_.clock);
  if (!audio) {
    // Releasing the flag lets a later start() try again. The id and the empty buffer stay in
    // place, so a stop() after this failure answers this id with no text.
    running_->store(false);
    if (kind_ == SessionKind::dictation) {
      std::lock_guard lock(realtime_mutex_);
      realtime_.reset();
    }
    co_return std::unexpected(std::move(audio.error()));
  }
  // An earlier start's capture that is still going (a quick restart sets the flag again before
  // it looked) is told to stop and waited for here: one capture at a time.
  std::jthread earlier;
  {
    std::lock_guard lock(capture_mutex_);
    earlier = std::exchange(capture_, std::move(audio->capture));
  }
  // Assigning an empty thread requests the stop and joins. It happens after capture_mutex_ is
  // released, so the lock is not held during the join.
  earlier = {};
  auto context = std::make_shared<TaskContext>(
      TaskContext{kind_, id, counter_, events, std::move(backend), buffer, std::move(inserter)});
  auto [done, finished] = rt::oneshot<bool>();
  rt::spawn(*services_.runtime, transcription_task(std::move(context), std::move(audio->audio),
                                                   services_.transcribe, std::move(done)));
  {
    std::lock_guard lock(task_mutex_);
    task_ = std::move(finished);  // an earlier task, if any, runs on detached
  }
  (void)events->emit(event_name(kind_, "started"), std::to_string(id));
  co_return id;
}

asio::awaitable<std::pair<std::string, std::uint64_t>> TranscriptionSession::stop() {
  // Read before the flag is cleared, because from then on another start() may raise the counter.
  const std::uint64_t id = counter_->load();
  running_->store(false);
  std::optional<rt::OneshotReceiver<bool>> task;
  {
    std::lock_guard lock(task_mutex_);
    // Taking the receiver out leaves none behind, so a second stop() does not wait for the same
    // task again.
    task.swap(task_);
  }
  if (task) {
    auto finishing = task->receive();
    auto waited = co_await rt::with_timeout(services_.stop_limit, std::move(finishing));
    // On a timeout the task is not cancelled here, and the text gathered so far is still returned.
    if (!waited) core::log(kind_word(kind_), "transcription did not finish in time");
  }
  std::shared_ptr<Buffer> buffer;
  {
    std::lock_guard lock(transcript_mutex_);
    buffer = transcript_;
  }
  transcription::TranscriptBuffer taken;
  {
    std::lock_guard lock(buffer->mutex);
    // The swap empties the buffer, so the same text is not handed out twice. A partial that never
    // became final is kept in the answer.
    std::swap(taken, buffer->text);
  }
  co_return std::pair{transcription::joined(taken.committed, taken.partial), id};
}

void TranscriptionSession::end_capture() {
  std::jthread ending;
  {
    std::lock_guard lock(capture_mutex_);
    // The thread is moved to a variable that outlives the lock, so the join runs with
    // capture_mutex_ free.
    ending = std::move(capture_);
  }
  // Its destruction tells the thread to stop and waits for it.
}

std::shared_ptr<LiveInserter> TranscriptionSession::take_realtime() {
  std::lock_guard lock(realtime_mutex_);
  // Leaves null behind, so a second call gets nothing until another dictation start.
  return std::exchange(realtime_, nullptr);
}

}  // namespace voice
