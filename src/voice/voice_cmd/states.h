// The speech sessions as the program keeps them for its whole life: one hands-free voice
// session, one system-wide dictation session and one push-to-talk session, each with the ids and
// slots its commands and shortcuts compare and fill. Every slot has its own lock, taken only to
// read or replace the value, never across a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "voice/session.h"

namespace voice_cmd {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // The value, leaving T{} behind.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Hands-free voice into the composer.
struct VoiceState {
  explicit VoiceState(std::shared_ptr<voice::VoiceSession> session) : session(std::move(session)) {}
  std::shared_ptr<voice::VoiceSession> session;
  // The id of the session the last successful start began; 0: none (after a cancel or a
  // sign-out).
  Locked<std::uint64_t> current_id;

  void reset() { current_id.store(0); }
};

// System-wide dictation (Super+Alt+Space).
struct GlobalDictationState {
  explicit GlobalDictationState(std::shared_ptr<voice::DictationSession> session)
      : session(std::move(session)) {}
  std::shared_ptr<voice::DictationSession> session;
  // The id the last successful press started, which its release expects its stop to report;
  // 0 until then and after a sign-out.
  Locked<std::uint64_t> expected_id;

  void reset() { expected_id.store(0); }
};

// Push-to-talk requests to the agent, from the command and from the hold-to-talk keys.
struct PttState {
  explicit PttState(std::shared_ptr<voice::PushToTalkSession> session)
      : session(std::move(session)) {}
  std::shared_ptr<voice::PushToTalkSession> session;
  // The screen as it was when a recording started (Base64 JPEG), and the run mode asked for.
  Locked<std::optional<std::string>> screenshot;
  Locked<std::optional<std::string>> mode;
  // The id the last successful start reported; 0 at first and after a sign-out.
  Locked<std::uint64_t> expected_id;

  void reset() {
    expected_id.store(0);
    screenshot.store(std::nullopt);
    mode.store(std::nullopt);
  }
};

}  // namespace voice_cmd
