/*
 * Connects the voice commands to the application's services. A handle is filled with shared state
 * and callbacks and passed to the command registration, while a separate path wraps each speech
 * state as a stop action for the active work.
 */
#include "app/voice_wiring.h"

#include "panels/panel.h"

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
    // The panels are looked up at each call, so a capture leaves out the ones that exist at that
    // moment.
    handle.screenshot = [desktop]() -> std::expected<std::string, std::string> {
      return panels::take_screenshot_excluding_impl(desktop->panels(), desktop->screen(),
                                                    desktop->clock());
    };
    handle.show_voice_panel = [desktop] {
      if (auto voice = desktop->panels().voice) voice->show();
    };
  }
  // The holder is captured instead of the windows themselves, because its inner pointer may still
  // be null now; it is tested at each call.
  handle.show_main_panel = [windows = services.windows] {
    if (windows->windows != nullptr) windows->windows->show("main");
  };
  return handle;
}

namespace {

// A missing state gives no stop action. Otherwise both callbacks share ownership of the state. The
// coroutine reads `state` from the closure, not from its own frame, so the SpeechStop must outlive
// the awaitable it returned.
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

void register_voice_commands(bridge::CommandRegistry& work, const AppServices& services,
                             std::function<void(voice_cmd::Cue)> play) {
  voice_cmd::register_commands(work, voice_handle(services, std::move(play)));
}

}  // namespace app
