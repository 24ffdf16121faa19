/*
 * Builds the handle through which the voice commands and the hold-to-talk tasks reach the speech
 * states, the panels and the screen capture. Windows are looked up through shared slots at the
 * time of each call, since the handle can be made before they exist. The speech states are also
 * offered to the two ways of ending them: an awaited stop with a reset, and the plain end of
 * capture at exit.
 */
#include "app/voice_wiring.h"

#include <chrono>
#include <future>
#include <memory>

#include "app/shortcuts_wiring.h"
#include "dictation_flow/flow.h"
#include "panels/panel.h"
#include "panels/placement.h"
#include "platform/main_thread.h"
#include "rt/runtime.h"

namespace app {

voice_cmd::AppHandle voice_handle(const AppServices& services,
                                  std::function<void(voice_cmd::Cue)> play) {
  voice_cmd::AppHandle handle;
  handle.voice = services.state.voice;
  handle.dictation = services.state.global_dictation;
  handle.ptt = services.state.ptt;
  handle.backend = services.state.backend;
  handle.events = services.events;
  handle.runtime = services.runtime;
  handle.play = std::move(play);
  // The panels are known once the windows exist; until then there is nothing to leave out of
  // the capture and no voice panel to show.
  if (auto desktop = services.screen_desktop) {
    handle.screenshot = [desktop]() -> std::expected<std::string, std::string> {
      return panels::take_screenshot_excluding_impl(desktop->panels(), desktop->screen(),
                                                    desktop->clock());
    };
  }
  // Sized and centred on the main screen, on the main thread; returns once it is shown there, so
  // that "ptt:recording" reaches a panel that is up (the caller is on the blocking pool). A main
  // thread that does not get to it within a bound does not hold the recording back.
  handle.show_voice_panel = [slot = services.windows, main = std::shared_ptr<platform::MainThread>(
                                                          platform::make_main_thread())] {
    // The slot is read when the panel is to be shown, not when the handle is made; while it holds
    // no panels this does nothing.
    auto show = [slot] {
      if (slot->panels) panels::show_voice_window(*slot->panels);
    };
    // On the main thread the panel is shown directly: waiting there for a posted task would block
    // the thread that has to run it, until the 2 s are over.
    if (main->is_current()) return show();
    // The promise is shared with the posted task, which may run after the wait has given up and
    // this call has returned.
    auto shown = std::make_shared<std::promise<void>>();
    auto done = shown->get_future();
    main->post([show, shown] {
      show();
      shown->set_value();
    });
    (void)done.wait_for(std::chrono::seconds(2));
  };
  handle.show_main_panel = [windows = services.windows] {
    if (windows->windows != nullptr) windows->windows->show("main");
  };
  return handle;
}

namespace {

// Pairs the awaited stop of a session with the reset of its state; a state that does not exist
// gives an empty optional. The stop's coroutine reads `state` from the lambda object, so the
// SpeechStop has to outlive the awaitable it hands out.
template <class State>
std::optional<agent::SpeechStop> speech_stop(std::shared_ptr<State> state) {
  if (!state) return std::nullopt;
  return agent::SpeechStop{[state]() -> boost::asio::awaitable<void> {
                             auto stopping = state->session->stop();
                             (void)co_await std::move(stopping);
                           },
                           [state] { state->reset(); }};
}

}  // namespace

void add_speech_stops(agent::ActiveWork& work, const ManagedState& state) {
  work.voice = speech_stop(state.voice);
  work.push_to_talk = speech_stop(state.ptt);
  work.dictation = speech_stop(state.global_dictation);
}

void end_speech_captures(const ManagedState& state) {
  if (state.voice) state.voice->session->end_capture();
  if (state.ptt) state.ptt->session->end_capture();
  if (state.global_dictation) state.global_dictation->session->end_capture();
}

std::function<void(voice_cmd::Cue)> voice_cues(std::shared_ptr<platform::Sounds> sounds) {
  if (!sounds) return {};
  return [sounds](voice_cmd::Cue cue) {
    // Each cue other than start plays the stopped sound, so a new cue needs its own case here.
    sounds->play(cue == voice_cmd::Cue::start ? platform::Sound::recording_started
                                              : platform::Sound::recording_stopped);
  };
}

void connect_shortcuts_to_voice(const AppServices& services) {
  if (!services.shortcuts) return;
  rt::Runtime* runtime = services.runtime != nullptr ? services.runtime : &rt::Runtime::global();
  auto handle = voice_handle(services, voice_cues(services.sounds));
  VoiceHooks& hooks = services.shortcuts->voice;
  // The hooks only spawn the task on the runtime, so the key handler returns without waiting for
  // the recording to start or stop.
  hooks.start_ptt = [handle, runtime](std::optional<std::string> screenshot, std::string mode) {
    rt::spawn(*runtime,
              voice_cmd::start_ptt_from_shortcut(handle, std::move(screenshot), std::move(mode)));
  };
  hooks.stop_ptt = [handle, runtime] {
    rt::spawn(*runtime, voice_cmd::stop_ptt_from_shortcut(handle));
  };
  // Without a dictation flow the two dictation hooks stay as they were.
  if (auto flow = services.dictation) {
    hooks.dictation_pressed = [flow] { flow->on_pressed(); };
    hooks.dictation_released = [flow] { flow->on_released(); };
  }
}

void register_voice_commands(bridge::CommandRegistry& work, const AppServices& services,
                             std::function<void(voice_cmd::Cue)> play) {
  voice_cmd::register_commands(work, voice_handle(services, std::move(play)));
}

}  // namespace app
