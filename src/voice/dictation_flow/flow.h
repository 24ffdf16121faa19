// System-wide dictation: the user holds Super+Alt+Space in any app, speaks and lets go; the words
// land in the app that has focus, or at least on the clipboard. The two key handlers run on the
// main thread and return at once; starting and stopping the session, insertion and the overlay's
// delayed hide run as tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session.h"
#include "bridge/event_sink.h"
#include "core/clock.h"
#include "dictation_flow/insertion.h"
#include "dictation_flow/notice.h"
#include "dictation_settings/settings.h"
#include "rt/runtime.h"
#include "voice_cmd/states.h"

namespace dictation_flow {

struct FlowServices {
  std::shared_ptr<bridge::EventSink> events;
  // Null where the piece is missing: no settings means dictation is off; no session state or no
  // backend client ends the press with its own line or notice.
  std::shared_ptr<dictation_settings::DictationSettings> settings;
  std::shared_ptr<voice_cmd::GlobalDictationState> state;
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<Insertion> insertion;  // required
  std::function<bool()> shared_workstation = [] { return false; };
  // Queue the overlay's showing (sized and placed) and hiding onto the main thread; both return
  // at once and their failures are dropped.
  std::function<void()> show_overlay = [] {};
  std::function<void()> hide_overlay = [] {};
  rt::Runtime* runtime = &rt::Runtime::global();
  core::Clock* clock = &core::real_clock();
  // Starts a task without waiting for it; by default on the runtime. Tests may hold tasks back.
  std::function<void(rt::Task<void>)> spawn;
};

// How long after a notice the clipboard is emptied on a shared workstation.
inline constexpr std::chrono::milliseconds kSharedClipboardClear{600};

class DictationFlow : public std::enable_shared_from_this<DictationFlow> {
 public:
  static std::shared_ptr<DictationFlow> create(FlowServices services);

  // The dictation key went down / came up. Main thread; never waits.
  void on_pressed();
  void on_released();

  // Sends the phase, shows the overlay and hides it after the notice's time unless a newer
  // notice or press came meanwhile.
  void show_notice(const Notice& notice);
  // Sleeps, then hides the overlay if `epoch` is still the latest showing.
  rt::Task<void> hide_overlay_after(std::chrono::milliseconds shown_for, std::uint64_t epoch);

  bool key_held() const { return key_held_.load(std::memory_order_acquire); }
  std::uint64_t overlay_epoch() const { return overlay_epoch_.load(std::memory_order_acquire); }

  explicit DictationFlow(FlowServices services);

 private:
  std::optional<dictation_settings::DictationPrefs> prefs() const;
  void send_phase(Phase phase, std::optional<std::string_view> message);
  void show_overlay_now();
  void spawn(rt::Task<void> task);

  rt::Task<void> press_task(std::shared_ptr<voice::LiveInserter> inserter);
  rt::Task<void> release_task(bool inject_at_focus);
  rt::Task<void> stop_and_drop();
  rt::Task<void> finish_with(std::string text, bool copy_first, Notice notice);
  rt::Task<void> clear_shared_clipboard_later(std::string text);

  FlowServices services_;
  std::atomic<bool> key_held_{false};
  std::atomic<std::uint64_t> overlay_epoch_{0};
  // The press of the key now held started a recording; its release must stop it whatever the
  // settings say by then.
  std::atomic<bool> recording_{false};
};

}  // namespace dictation_flow
