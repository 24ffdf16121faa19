#include "app/voice_wiring.h"

#include <gtest/gtest.h>

#include "rt/runtime.h"
#include "support/fake_microphone.h"

namespace {

// Signing out stops the three sessions and starts their states over: nothing a later stop or
// key release compares with belongs to the account that left.
TEST(VoiceWiring, StoppingAllWorkResetsTheSpeechStates) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  voice::SessionServices services;
  services.microphone = std::make_shared<test::FakeMicrophone>();
  services.runtime = &runtime;
  app::ManagedState state;
  state.voice =
      std::make_shared<voice_cmd::VoiceState>(std::make_shared<voice::VoiceSession>(services));
  state.global_dictation = std::make_shared<voice_cmd::GlobalDictationState>(
      std::make_shared<voice::DictationSession>(services));
  state.ptt =
      std::make_shared<voice_cmd::PttState>(std::make_shared<voice::PushToTalkSession>(services));
  state.voice->current_id.store(4);
  state.global_dictation->expected_id.store(5);
  state.ptt->expected_id.store(6);
  state.ptt->screenshot.store("U0NSRUVO");
  state.ptt->mode.store("browser");

  agent::ActiveWork work;
  app::add_speech_stops(work, state);
  rt::block_on(runtime, agent::stop_active_work(work));
  EXPECT_EQ(state.voice->current_id.load(), 0u);
  EXPECT_EQ(state.global_dictation->expected_id.load(), 0u);
  EXPECT_EQ(state.ptt->expected_id.load(), 0u);
  EXPECT_EQ(state.ptt->screenshot.load(), std::nullopt);
  EXPECT_EQ(state.ptt->mode.load(), std::nullopt);

  // States that are not there are skipped.
  agent::ActiveWork none;
  app::add_speech_stops(none, app::ManagedState{});
  EXPECT_FALSE(none.voice || none.push_to_talk || none.dictation);
}

}  // namespace
