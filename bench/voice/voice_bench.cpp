// Voice figures: the resampler's speed on 48 kHz stereo as a multiple of real time on one core;
// the CPU share of the whole capture path while recording through the Pulse pipe source (only
// under scripts/with-pulse, else skipped); and the time from a final message leaving a scripted
// speech server to the "<kind>:interim" event.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

#include "linux_pulse/pulse_microphone.h"
#include "pcm/resampler.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_microphone.h"
#include "support/fake_speech.h"
#include "support/temp_home.h"
#include "transcription/wire.h"
#include "voice/mic_stream.h"
#include "voice/session.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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

std::vector<float> stereo_sine(std::size_t frames) {
  std::vector<float> block(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    block[2 * i] = block[2 * i + 1] =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
  return block;
}

// One second of 48 kHz stereo in 10 ms blocks, as the audio callback sees it (mixing included).
void BM_Resample48kStereoOneSecond(benchmark::State& state) {
  auto block = stereo_sine(480);
  pcm::Resampler resampler(48000);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto mono = pcm::mix_to_mono(block, 2);
      benchmark::DoNotOptimize(resampler.push(mono));
    }
  }
  // Seconds of audio per second of CPU: the multiple of real time.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample48kStereoOneSecond)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Records through the private server's default source (mic_48000_2) for the given seconds,
// writing a sine into its pipe in real time. The share counts everything in this process but the
// writer: the Pulse client thread, the callback's mixing and resampling, the capture thread and
// the receiving task.
void BM_CapturePathCpuShare(benchmark::State& state) {
  const char* dir = std::getenv("TEST_PULSE_DIR");
  if (!dir) {
    state.SkipWithError("run through scripts/with-pulse");
    return;
  }
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<double> writer_cpu{0};
    std::thread writer([&] {
      int fd = ::open((std::string(dir) + "/mic_48000_2").c_str(), O_WRONLY | O_NONBLOCK);
      auto block = stereo_sine(960);
      auto next = SteadyClock::now();
      while (!stop) {
        if (!write_block(fd, block, stop)) break;
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
      writer_cpu = thread_cpu_seconds();
    });
    rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    auto running = std::make_shared<std::atomic<bool>>(true);
    const double cpu_before = process_cpu_seconds();
    const auto began = SteadyClock::now();
    auto stream = voice::start_mic_stream(running, linux_pulse::make_pulse_microphone());
    if (!stream) {
      stop = true;
      writer.join();
      state.SkipWithError(stream.error().c_str());
      return;
    }
    std::size_t samples = rt::block_on(runtime, [&]() -> boost::asio::awaitable<std::size_t> {
      std::size_t n = 0;
      while (SteadyClock::now() - began < seconds) {
        auto chunk = co_await stream->audio.receive();
        if (!chunk) break;
        n += chunk->size();
      }
      co_return n;
    }());
    running->store(false);
    stop = true;
    writer.join();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - began).count();
    const double cpu = process_cpu_seconds() - cpu_before - writer_cpu.load();
    state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
    state.counters["output_seconds"] = static_cast<double>(samples) / 16000.0;
  }
}
BENCHMARK(BM_CapturePathCpuShare)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Notes when each "ptt:interim" event arrives.
class TimedSink final : public bridge::EventSink {
 public:
  std::optional<SteadyClock::time_point> wait_for(std::size_t count,
                                                  std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return times_.size() >= count; }))
      return std::nullopt;
    return times_[count - 1];
  }

 protected:
  bridge::EmitResult deliver(std::string_view event, std::string) override {
    if (event == "ptt:interim") {
      std::lock_guard lock(mutex_);
      times_.push_back(SteadyClock::now());
      changed_.notify_all();
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SteadyClock::time_point> times_;
};

void BM_FinalToInterimEvent(benchmark::State& state) {
  constexpr std::size_t kFinals = 2000;
  test::TempHome home;
  test::FakeBackend fake;
  test::SpeechScript script{.greeting = {R"({"type":"ready"})"}, .on_end = {R"({"type":"end"})"}};
  for (std::size_t i = 1; i <= kFinals; ++i)
    script.after_audio[i] = {R"({"type":"final","text":"word"})"};
  test::FakeSpeechServer live(fake, "/live", test::FakeSpeechServer::Kind::live, script);
  fake.on("POST", std::string(transcription::kLiveTicketPath),
          test::Reply{.body = test::live_ticket_json("t", "s", live.url(), 0, 600000)});
  auto backend = std::make_shared<backend::Backend>(fake.url(), home.root() / "session");
  (void)backend->store_token("token");
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  auto mic = std::make_shared<test::FakeMicrophone>();
  voice::SessionServices services;
  services.microphone = mic;
  services.runtime = &runtime;
  voice::PushToTalkSession ptt(services);
  auto sink = std::make_shared<TimedSink>();
  if (!rt::block_on(runtime, ptt.start(sink, backend))) {
    state.SkipWithError("session did not start");
    return;
  }
  mic->wait_for_stream(true);
  std::vector<float> block(160, 0.1f);
  std::size_t n = 0;
  double total_ms = 0;
  for (auto _ : state) {
    if (n == kFinals) {
      state.SkipWithError("out of scripted finals");
      break;
    }
    ++n;
    mic->feed(block);
    auto arrived = sink->wait_for(n, 5s);
    if (!arrived) {
      state.SkipWithError("no interim event");
      break;
    }
    auto left = live.sent().at(n).second;  // the first sent text is the ready message
    total_ms += std::chrono::duration<double, std::milli>(*arrived - left).count();
  }
  if (n) state.counters["final_to_interim_ms"] = total_ms / static_cast<double>(n);
  rt::block_on(runtime, ptt.stop());
}
BENCHMARK(BM_FinalToInterimEvent)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
