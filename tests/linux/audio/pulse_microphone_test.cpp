// The microphone through a real PulseAudio server. Run through scripts/with-pulse (CTest does):
// it provides the default source mic_48000_2 and a second source mic_44100_1, both fed through
// FIFOs that the test writes a known signal into, in real time.
#include "linux_pulse/pulse_microphone.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/log.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "voice/mic_stream.h"

namespace {

using namespace std::chrono_literals;

// Writes the whole block unless `stop` is set meanwhile; a partial write would shift every
// later sample.
bool write_block(int fd, const std::vector<float>& block, const std::atomic<bool>& stop) {
  const char* data = reinterpret_cast<const char*>(block.data());
  std::size_t left = block.size() * sizeof(float);
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (stop) return false;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      return false;
    }
  }
  return true;
}

// Writes a 1 kHz sine, 20 ms every 20 ms (the pipe does not pace its writer).
class SineWriter {
 public:
  SineWriter(std::string fifo, unsigned rate, unsigned channels)
      : rate_(rate), channels_(channels), thread_([this, fifo] { run(fifo); }) {}
  ~SineWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& fifo) {
    // Never blocking for good: a source that is not being recorded may stop draining its pipe.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    const unsigned frames = rate_ / 50;
    std::vector<float> block(frames * channels_);
    std::uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (unsigned f = 0; f < frames; ++f, ++n) {
        float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * n / rate_));
        for (unsigned c = 0; c < channels_; ++c)
          block[f * channels_ + c] = v;
      }
      if (!write_block(fd, block, stop_)) break;
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  unsigned rate_;
  unsigned channels_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The strongest frequency between 100 Hz and 4 kHz, in steps of 50 Hz.
double dominant_frequency(const std::vector<std::int16_t>& samples) {
  double best = 0, best_power = -1;
  for (double f = 100; f <= 4000; f += 50) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      double phase = 2 * std::numbers::pi * f * static_cast<double>(i) / 16000.0;
      re += samples[i] * std::cos(phase);
      im += samples[i] * std::sin(phase);
    }
    double power = re * re + im * im;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

bool pactl(const std::string& arguments) {
  return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

class PulseMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TEST_PULSE_DIR");
    if (!dir) GTEST_SKIP() << "needs the private server of scripts/with-pulse";
    // A pipe whose server went away must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    dir_ = dir;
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
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto lines = log();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Captures for `span` while the writer feeds the source, then stops and checks the stop.
  void capture_sine(const std::string& source, unsigned rate, unsigned channels) {
    SineWriter writer(dir_ + "/" + source, rate, channels);
    auto stream = voice::start_mic_stream(running_, microphone_);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(wait_for_line("[mic] started"));
    std::vector<std::int16_t> samples;
    std::size_t chunks = 0;
    rt::block_on(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto until = std::chrono::steady_clock::now() + 5s;
      while (samples.size() < 16000 && std::chrono::steady_clock::now() < until) {
        auto waiting = stream->audio.receive();
        auto chunk = co_await rt::with_timeout(1s, std::move(waiting));
        if (!chunk || !*chunk) break;
        ++chunks;
        samples.insert(samples.end(), (*chunk)->begin(), (*chunk)->end());
      }
    }());
    ASSERT_GE(samples.size(), 16000u);
    // Short fragments: a second of audio arrives in many small chunks, not one late lump.
    EXPECT_GE(chunks, 20u);
    std::vector<std::int16_t> tail(samples.end() - 8000, samples.end());
    EXPECT_EQ(dominant_frequency(tail), 1000.0);

    auto stopping = std::chrono::steady_clock::now();
    running_->store(false);
    bool ended = rt::block_on(runtime_, [&]() -> boost::asio::awaitable<bool> {
      for (;;) {
        auto waiting = stream->audio.receive();
        auto chunk = co_await rt::with_timeout(2s, std::move(waiting));
        if (!chunk) co_return false;
        if (!*chunk) co_return true;
      }
    }());
    EXPECT_TRUE(ended);
    // One 50 ms poll, plus the stream's teardown.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
    EXPECT_TRUE(wait_for_line("[mic] stopped"));
  }

  std::string dir_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<platform::Microphone> microphone_ = linux_pulse::make_pulse_microphone();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(PulseMicrophoneTest, StereoFortyEightKilohertzBecomesSixteenKilohertzMono) {
  capture_sine("mic_48000_2", 48000, 2);
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[mic] 48000Hz, 2 ch");
}

TEST_F(PulseMicrophoneTest, MonoFortyFourKilohertzBecomesSixteenKilohertzMono) {
  ASSERT_TRUE(pactl("set-default-source mic_44100_1"));
  capture_sine("mic_44100_1", 44100, 1);
  EXPECT_EQ(log().front(), "[mic] 44100Hz, 1 ch");
}

TEST_F(PulseMicrophoneTest, NoDefaultSourceOrOnlyAMonitorMeansNoInputDevice) {
  ASSERT_TRUE(pactl("load-module module-null-sink sink_name=speakers"));
  ASSERT_TRUE(pactl("set-default-source speakers.monitor"));
  EXPECT_EQ(microphone_->default_input().error(), "no input device");
  ASSERT_TRUE(pactl("unload-module module-null-sink"));
  ASSERT_TRUE(pactl("unload-module module-pipe-source"));
  EXPECT_EQ(microphone_->default_input().error(), "no input device");
  EXPECT_EQ(voice::start_mic_stream(running_, microphone_).error(), "no input device");
}

TEST_F(PulseMicrophoneTest, TheServerGoingAwayIsReportedAndNothingHangs) {
  SineWriter writer(dir_ + "/mic_48000_2", 48000, 2);
  auto stream = voice::start_mic_stream(running_, microphone_);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wait_for_line("[mic] started"));
  ASSERT_TRUE(pactl("exit"));
  EXPECT_TRUE(wait_for_line("[mic] error: Connection terminated"));
  running_->store(false);
  EXPECT_TRUE(wait_for_line("[mic] stopped", 2s));
  // With no server at all, opening answers the server's own text.
  EXPECT_EQ(microphone_->default_input().error(), "Connection refused");
}

}  // namespace
