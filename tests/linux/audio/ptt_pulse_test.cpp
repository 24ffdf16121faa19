// Push-to-talk end to end on a real PulseAudio server (scripts/with-pulse, as CTest runs it):
// the default pipe source is fed through its FIFO, the microphone sends what it records to a
// scripted live speech server, and the server's final text comes back in "ptt:result".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "linux_pulse/pulse_microphone.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_speech.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "transcription/wire.h"
#include "voice_cmd/commands.h"

namespace {

using namespace std::chrono_literals;

// Feeds the 48 kHz stereo pipe source 20 ms of quiet noise every 20 ms until destroyed.
class SourceFeeder {
 public:
  explicit SourceFeeder(std::string fifo) : thread_([this, fifo] { run(fifo); }) {}
  ~SourceFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& fifo) {
    // Never blocking for good: a source nobody records may stop draining its pipe.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<float> block(960 * 2);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = (i % 7) * 0.01f;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      const char* data = reinterpret_cast<const char*>(block.data());
      std::size_t left = block.size() * sizeof(float);
      while (left > 0 && !stop_) {
        ssize_t n = ::write(fd, data, left);
        if (n > 0) {
          data += n;
          left -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, 50);
        } else {
          stop_ = true;
        }
      }
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PushToTalkOnPulse, TheSpokenRequestComesBackAsTheResult) {
  const char* dir = std::getenv("TEST_PULSE_DIR");
  if (!dir) GTEST_SKIP() << "needs the private server of scripts/with-pulse";
  std::signal(SIGPIPE, SIG_IGN);
  test::TempHome home;
  test::FakeBackend fake;
  test::FakeSpeechServer live(fake, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {R"({"type":"ready"})"},
                               .after_audio = {{3, {R"({"type":"final","text":"Hello world"})"}}},
                               .on_end = {R"({"type":"end"})"}});
  fake.on("POST", std::string(transcription::kLiveTicketPath),
          test::Reply{.body = test::live_ticket_json("t", "s1", live.url(), 0, 600000)});
  auto backend = std::make_shared<backend::Backend>(fake.url(), home.root() / "session");
  ASSERT_TRUE(backend->store_token("token"));
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  auto events = std::make_shared<test::RecordingEventSink>();

  voice::SessionServices services;
  services.microphone = linux_pulse::make_pulse_microphone();
  services.runtime = &runtime;
  voice_cmd::AppHandle app;
  app.ptt =
      std::make_shared<voice_cmd::PttState>(std::make_shared<voice::PushToTalkSession>(services));
  app.backend = backend;
  app.events = events;
  app.runtime = &runtime;

  SourceFeeder feeder(std::string(dir) + "/mic_48000_2");
  auto started = rt::block_on(runtime, voice_cmd::start_ptt(app, "browser"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(events->payloads("ptt:recording"),
            std::vector<std::string>{
                R"({"recording":true,"screenshot":null,"mode":"browser","sessionId":0})"});
  ASSERT_TRUE(live.wait_for_audio(3, 10s));
  ASSERT_TRUE(events->wait_for("ptt:interim"));
  rt::block_on(runtime, voice_cmd::stop_ptt(app));
  EXPECT_EQ(events->payloads("ptt:recording").back(), R"({"recording":false,"sessionId":1})");
  EXPECT_EQ(events->payloads("ptt:result"),
            std::vector<std::string>{
                R"({"text":"Hello world","screenshot":null,"mode":"browser","sessionId":1})"});
  // The microphone went quiet with the stop, and the server heard the end of the audio.
  EXPECT_EQ(live.end_messages(), 1u);
  EXPECT_FALSE(app.ptt->session->is_running());
}

}  // namespace
