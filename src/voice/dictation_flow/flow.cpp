/*
 * Turns presses and releases of the dictation key into a voice session, and its words into
 * inserted or copied text with an overlay notice. The key handlers only flip atomic flags and
 * spawn tasks: a press task starts the session, and a release task stops it and lets the live
 * inserter's release action decide what is still to be inserted. Each showing of the overlay
 * raises an epoch, by which a delayed hide knows whether it is still current. Tasks hold the flow
 * through shared_from_this, so it must be owned by a shared_ptr.
 */
#include "dictation_flow/flow.h"

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/time.h"

namespace dictation_flow {

namespace {

constexpr std::string_view kArea = "dictation";
using Kind = dictation_inject::ReleaseAction::Kind;

}  // namespace

std::shared_ptr<DictationFlow> DictationFlow::create(FlowServices services) {
  return std::make_shared<DictationFlow>(std::move(services));
}

DictationFlow::DictationFlow(FlowServices services) : services_(std::move(services)) {
  if (!services_.spawn) {
    services_.spawn = [runtime = services_.runtime](rt::Task<void> task) {
      rt::spawn(*runtime, std::move(task));
    };
  }
}

std::optional<dictation_settings::DictationPrefs> DictationFlow::prefs() const {
  if (!services_.settings) return std::nullopt;
  return services_.settings->prefs();
}

void DictationFlow::send_phase(Phase phase, std::optional<std::string_view> message) {
  if (services_.events)
    (void)services_.events->emit("dictation:phase", phase_event(phase, message));
}

void DictationFlow::show_overlay_now() {
  // Raised before the showing is queued, so a hide task that wakes from here on finds a newer
  // number and leaves the overlay up.
  overlay_epoch_.fetch_add(1, std::memory_order_acq_rel);
  services_.show_overlay();
}

void DictationFlow::spawn(rt::Task<void> task) {
  services_.spawn(std::move(task));
}

void DictationFlow::on_pressed() {
  // A held key repeats, and a press may still be in hand: only the first one counts.
  if (key_held_.exchange(true, std::memory_order_acq_rel)) return;
  const auto settings = prefs();
  // The key stays marked as held, so its repeats do not show the hint again; the release clears
  // the mark.
  if (!settings || !settings->enabled) {
    core::log(kArea, "pressed while disabled - showing hint");
    show_notice(kDisabledNotice);
    return;
  }
  core::log(kArea, "pressed - starting");
  // The overlay appears before the microphone or the network is touched.
  send_phase(Phase::listening, std::nullopt);
  show_overlay_now();

  // The inserter is made in the handler, not in the task, so live typing aims at the app in front
  // at the key press even if the task runs later. Missing settings count as insertion wanted.
  std::shared_ptr<voice::LiveInserter> inserter;
  const auto again = prefs();
  if ((!again || again->inject_at_focus) && services_.insertion) {
    inserter = services_.insertion->start_live_typing();
  }
  // Set before the task is queued: a release that comes before the task has run must still find a
  // recording to stop.
  recording_.store(true, std::memory_order_release);
  spawn(press_task(std::move(inserter)));
}

rt::Task<void> DictationFlow::press_task(std::shared_ptr<voice::LiveInserter> inserter) {
  auto self = shared_from_this();
  const auto state = services_.state;
  if (!state) {
    core::log(kArea, "state missing");
    co_return;
  }
  const auto backend = services_.backend;
  // No session starts here. With key_held_ cleared, the coming release returns at its first check
  // and does not replace this notice with the processing phase.
  if (!backend) {
    recording_.store(false, std::memory_order_release);
    show_notice(kSignInNotice);
    key_held_.store(false, std::memory_order_release);
    co_return;
  }
  auto events = services_.events;
  auto started = co_await state->session->start(std::move(events), backend, std::move(inserter));
  if (!started) {
    core::log(kArea, "start error: {}", started.error());
    recording_.store(false, std::memory_order_release);
    key_held_.store(false, std::memory_order_release);
    show_notice(kMicrophoneNotice);
    co_return;
  }
  // Kept for release_task, which compares it with the id that stop() returns.
  state->expected_id.store(*started);
  // Released while the session was starting: the release found nothing to stop, so this
  // recording is stopped here and its words dropped.
  if (!key_held_.load(std::memory_order_acquire)) co_await stop_and_drop();
}

void DictationFlow::on_released() {
  if (!key_held_.exchange(false, std::memory_order_acq_rel)) return;
  // Taken before the settings are looked at, because the branch for switched-off dictation needs
  // it too.
  const bool recording = recording_.exchange(false, std::memory_order_acq_rel);
  const auto settings = prefs();
  if (!settings || !settings->enabled) {
    // Switched off (or another account's settings came in) while the key was held: the
    // recording its press started is stopped all the same, and its words dropped.
    if (recording) spawn(stop_and_drop());
    return;
  }
  core::log(kArea, "released - finishing");
  send_phase(Phase::processing, std::nullopt);
  const auto fresh = prefs();
  spawn(release_task(!fresh || fresh->inject_at_focus));
}

rt::Task<void> DictationFlow::stop_and_drop() {
  auto self = shared_from_this();
  const auto state = services_.state;
  if (!state) co_return;
  auto dropped = co_await state->session->stop();
  (void)dropped;
  // Closing the inserter keeps a late update of this recording from typing anything.
  auto inserter = state->session->take_realtime();
  // The action for the empty text is thrown away; the call is made for the closing alone.
  if (inserter && services_.insertion) {
    std::string nothing;
    auto closed =
        co_await services_.insertion->release_action(std::move(inserter), std::move(nothing));
    (void)closed;
  }
}

rt::Task<void> DictationFlow::release_task(bool inject_at_focus) {
  auto self = shared_from_this();
  std::string text;
  std::shared_ptr<voice::LiveInserter> inserter;
  if (const auto state = services_.state) {
    // Read before the wait, since a new press may store another id meanwhile. If 7 is read here
    // and the stop ends recording 8, the text stays empty and the user gets the empty notice. An
    // id of 0 accepts whatever words come back.
    const auto expected = state->expected_id.load();
    auto stopped = co_await state->session->stop();
    inserter = state->session->take_realtime();
    // A newer start overtook the one this release belongs to: its words are not ours.
    if (expected == 0 || expected == stopped.second) text = std::move(stopped.first);
  }
  if (core::trim(text).empty()) {
    if (inserter && services_.insertion) {
      auto closed = co_await services_.insertion->release_action(std::move(inserter), text);
      (void)closed;
    }
    show_notice(kEmptyNotice);
    co_return;
  }
  if (services_.events) {
    core::OrderedJson payload;
    payload["text"] = text;
    (void)services_.events->emit("dictation:result", payload);
  }
  // Starts out as InsertAll, so without a live inserter the whole text is still to be inserted.
  dictation_inject::ReleaseAction action;
  if (inserter && services_.insertion) {
    action = co_await services_.insertion->release_action(std::move(inserter), text);
  }
  // Returns before the copy below, so fully live-typed words leave the user's clipboard alone.
  if (action.kind == Kind::AlreadyTyped) {
    show_notice(kInsertedNotice);
    co_return;
  }
  const bool shared = services_.shared_workstation();
  co_await services_.insertion->copy_to_clipboard(text, shared);
  if (inject_at_focus && action.kind != Kind::CopyOnly) {
    // With "good morning" typed live and "good morning all" as the final text, only " all" is
    // inserted, while the clipboard holds the whole text.
    std::string rest = action.kind == Kind::TypeRemainder ? action.remainder : text;
    auto inserted = co_await services_.insertion->insert_at_focus(std::move(rest));
    if (!inserted) {
      core::log(kArea, "inject failed: {}", inserted.error());
      // The text stays on the clipboard for the user to paste.
      show_notice(kInsertFailedNotice);
      co_return;
    }
    // Spawned, not awaited, so the notice need not wait for the delay. The failure branch above
    // schedules no clearing, since the user still has to paste.
    if (shared) spawn(clear_shared_clipboard_later(text));
    show_notice(kInsertedNotice);
    co_return;
  }
  if (shared) spawn(clear_shared_clipboard_later(text));
  show_notice(kCopiedNotice);
}

rt::Task<void> DictationFlow::clear_shared_clipboard_later(std::string text) {
  auto self = shared_from_this();
  co_await rt::sleep(*services_.clock, kSharedClipboardClear);
  co_await services_.insertion->clear_clipboard_if_holds(std::move(text));
}

void DictationFlow::show_notice(const Notice& notice) {
  send_phase(notice.phase, notice.message);
  show_overlay_now();
  // Read after the showing raised it; an earlier reading would never match and the overlay would
  // stay up. If this notice has epoch 3 and a press raises it to 4, the hide task wakes, sees 4
  // and does nothing.
  const auto epoch = overlay_epoch_.load(std::memory_order_acquire);
  spawn(hide_overlay_after(notice.shown_for, epoch));
}

rt::Task<void> DictationFlow::hide_overlay_after(std::chrono::milliseconds shown_for,
                                                 std::uint64_t epoch) {
  auto self = shared_from_this();
  co_await rt::sleep(*services_.clock, shown_for);
  // A newer notice or press owns the overlay now.
  if (overlay_epoch_.load(std::memory_order_acquire) == epoch) services_.hide_overlay();
}

}  // namespace dictation_flow
