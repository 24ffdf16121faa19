#include "voice/mic_stream.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fake_microphone.h"

namespace {

using namespace std::chrono_literals;

class MicStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override { core::set_log_sink({}); }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 2s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto lines = log();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Everything queued on the receiver now, and whether it has ended.
  std::pair<std::vector<pcm::Chunk>, bool> drain(rt::Receiver<pcm::Chunk>& receiver) {
    std::vector<pcm::Chunk> chunks;
    auto ended = rt::block_on(runtime_, [&]() -> boost::asio::awaitable<bool> {
      for (;;) {
        auto waiting = receiver.receive();
        auto next = co_await rt::with_timeout(100ms, std::move(waiting));
        if (!next) co_return false;
        if (!*next) co_return true;
        chunks.push_back(std::move(**next));
      }
    }());
    return {std::move(chunks), ended};
  }

  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<test::FakeMicrophone> mic_ =
      std::make_shared<test::FakeMicrophone>(platform::InputFormat{48000, 2});
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(MicStreamTest, DeliversResampledMonoChunksUntilTheFlagClears) {
  auto stream = voice::start_mic_stream(running_, mic_);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(mic_->wait_for_stream(true));
  ASSERT_TRUE(wait_for_line("[mic] started"));
  EXPECT_EQ(log().front(), "[mic] 48000Hz, 2 ch");
  ASSERT_TRUE(mic_->feed(std::vector<float>(16 * 2, 0.25f)));  // 16 frames: no output yet
  ASSERT_TRUE(mic_->feed(std::vector<float>(512 * 2, 0.25f)));
  auto [chunks, ended] = drain(stream->audio);
  EXPECT_FALSE(ended);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size(), 171u);  // 528 mono samples: outputs centred on 0, 3, ..., 510

  running_->store(false);
  // Blocks that arrive before the thread lets the stream go deliver nothing.
  mic_->feed(std::vector<float>(512 * 2, 0.25f));
  ASSERT_TRUE(mic_->wait_for_stream(false, 1s));
  auto [rest, done] = drain(stream->audio);
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(done);
  EXPECT_EQ(log(),
            (std::vector<std::string>{"[mic] 48000Hz, 2 ch", "[mic] started", "[mic] stopped"}));
}

TEST_F(MicStreamTest, CaptureEndsWhenTheReceiverIsDropped) {
  auto stream = voice::start_mic_stream(running_, mic_);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(mic_->wait_for_stream(true));
  { auto dropped = std::move(stream->audio); }
  // The flag is still set: only the transcription's end stops the microphone here.
  EXPECT_TRUE(mic_->wait_for_stream(false, 1s));
  EXPECT_TRUE(running_->load());
  EXPECT_TRUE(wait_for_line("[mic] stopped"));
}

// The stream's owner going ends the capture before it is gone, with the flag still set and the
// audio still wanted: nothing of the capture runs on after it.
TEST_F(MicStreamTest, CaptureHasEndedOnceItsStreamIsGone) {
  auto stream = voice::start_mic_stream(running_, mic_);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(mic_->wait_for_stream(true));
  auto audio = std::move(stream->audio);
  { auto capture = std::move(stream->capture); }
  EXPECT_TRUE(mic_->wait_for_stream(false, 0ms));
  EXPECT_EQ(log().back(), "[mic] stopped");
  auto [chunks, ended] = drain(audio);
  EXPECT_TRUE(ended);
}

TEST_F(MicStreamTest, StreamErrorsAreLoggedAndFailuresReported) {
  auto stream = voice::start_mic_stream(running_, mic_);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(mic_->wait_for_stream(true));
  ASSERT_TRUE(mic_->report_error("Connection terminated"));
  EXPECT_TRUE(wait_for_line("[mic] error: Connection terminated"));
  running_->store(false);
  ASSERT_TRUE(mic_->wait_for_stream(false, 1s));

  mic_->fail_input("no input device");
  EXPECT_EQ(voice::start_mic_stream(running_, mic_).error(), "no input device");

  // A stream that cannot be built ends the audio at once, without a line.
  mic_->fail_input(std::nullopt);
  mic_->fail_stream("boom");
  running_->store(true);
  clear_log();
  auto ended = voice::start_mic_stream(running_, mic_);
  ASSERT_TRUE(ended);
  auto [chunks, done] = drain(ended->audio);
  EXPECT_TRUE(done);
  EXPECT_EQ(log(), (std::vector<std::string>{"[mic] 48000Hz, 2 ch"}));
}

}  // namespace
