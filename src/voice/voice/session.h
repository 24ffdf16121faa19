// The three transcription sessions: hands-free voice, push-to-talk and dictation. Each binds one
// microphone capture to one streaming transcription per start, keeps the text that comes back and
// reports it through "<kind>:..." events.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "backend/session.h"
#include "bridge/event_sink.h"
#include "core/clock.h"
#include "platform/microphone.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "transcription/transcribe.h"
#include "transcription/update.h"

namespace voice {

using namespace std::chrono_literals;

inline constexpr std::string_view kAlreadyRunning = "already running";
inline constexpr std::chrono::seconds kStopLimit{8};

// Takes the committed dictation text as it grows and types what is new into the front app.
class LiveInserter {
 public:
  virtual ~LiveInserter() = default;
  // The whole committed text so far (not only the new segment).
  virtual void on_committed(const std::string& committed) = 0;
};

enum class SessionKind { push_to_talk, voice, dictation };

// What every session works with; tests substitute the clock, the limits and the microphone.
struct SessionServices {
  std::shared_ptr<platform::Microphone> microphone;
  rt::Runtime* runtime = &rt::Runtime::global();
  core::Clock* clock = &core::real_clock();
  transcription::TranscribeOptions transcribe;
  std::chrono::steady_clock::duration stop_limit = kStopLimit;
};

// The common machinery; the three public types below only fix the kind.
class TranscriptionSession {
 public:
  TranscriptionSession(SessionKind kind, SessionServices services);
  TranscriptionSession(const TranscriptionSession&) = delete;
  TranscriptionSession& operator=(const TranscriptionSession&) = delete;

  // The new session id, "already running", or the microphone's error text.
  boost::asio::awaitable<std::expected<std::uint64_t, std::string>> start(
      std::shared_ptr<bridge::EventSink> events, std::shared_ptr<backend::Backend> backend,
      std::shared_ptr<LiveInserter> inserter);
  // Clears the running flag, waits for the transcription at most the stop limit, and answers the
  // text with the id of the most recent start (0 when there was none). Never fails.
  boost::asio::awaitable<std::pair<std::string, std::uint64_t>> stop();
  // Ends the microphone capture now and waits until its thread is gone, for the program's exit:
  // the session itself may outlive main() in a task of the runtime, and its capture must not.
  void end_capture();

  bool is_running() const { return running_->load(); }
  std::uint64_t current_id() const { return counter_->load(); }
  // The dictation inserter of the last start, taken out.
  std::shared_ptr<LiveInserter> take_realtime();

  struct Buffer {
    std::mutex mutex;
    transcription::TranscriptBuffer text;
  };

 private:
  SessionKind kind_;
  SessionServices services_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> counter_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Each start makes its own buffer, so a task left running by a timed-out stop writes only into
  // the buffer of its own recording, never into the next one.
  std::mutex transcript_mutex_;
  std::shared_ptr<Buffer> transcript_ = std::make_shared<Buffer>();
  std::mutex task_mutex_;
  std::optional<rt::OneshotReceiver<bool>> task_;
  std::mutex realtime_mutex_;
  std::shared_ptr<LiveInserter> realtime_;
  // The last start's capture thread, last so that it is stopped and waited for first when the
  // session goes.
  std::mutex capture_mutex_;
  std::jthread capture_;
};

class PushToTalkSession : public TranscriptionSession {
 public:
  explicit PushToTalkSession(SessionServices services)
      : TranscriptionSession(SessionKind::push_to_talk, std::move(services)) {}
  boost::asio::awaitable<std::expected<std::uint64_t, std::string>> start(
      std::shared_ptr<bridge::EventSink> events, std::shared_ptr<backend::Backend> backend) {
    return TranscriptionSession::start(std::move(events), std::move(backend), nullptr);
  }
};

class VoiceSession : public TranscriptionSession {
 public:
  explicit VoiceSession(SessionServices services)
      : TranscriptionSession(SessionKind::voice, std::move(services)) {}
  boost::asio::awaitable<std::expected<std::uint64_t, std::string>> start(
      std::shared_ptr<bridge::EventSink> events, std::shared_ptr<backend::Backend> backend) {
    return TranscriptionSession::start(std::move(events), std::move(backend), nullptr);
  }
};

class DictationSession : public TranscriptionSession {
 public:
  explicit DictationSession(SessionServices services)
      : TranscriptionSession(SessionKind::dictation, std::move(services)) {}
  using TranscriptionSession::start;
};

}  // namespace voice
