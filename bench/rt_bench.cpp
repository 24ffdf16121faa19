// The cost of the stop race: one race whose step completes at once, and the time from clearing
// the running flag to the race returning (bounded by the 100 ms poll of the stop waiter).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "rt/rt.h"

namespace {

namespace asio = boost::asio;
constexpr int kRacesPerRound = 1000;

asio::awaitable<int> immediate() {
  co_return 1;
}

asio::awaitable<int> races(const std::atomic<bool>& running) {
  int sum = 0;
  for (int i = 0; i < kRacesPerRound; ++i) {
    auto result = co_await rt::unless_stopped(immediate(), running, core::real_clock());
    sum += result.value_or(0);
  }
  co_return sum;
}

void BM_StopRaceImmediateStep(benchmark::State& state) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  std::atomic<bool> running{true};
  for (auto _ : state)
    benchmark::DoNotOptimize(rt::block_on(runtime, races(running)));
  state.counters["per_race"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRacesPerRound,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StopRaceImmediateStep)->UseRealTime()->Unit(benchmark::kMicrosecond);

asio::awaitable<void> endless() {
  co_await rt::sleep_real(std::chrono::hours(1));
}

void BM_StopLatencyFromClearToReturn(benchmark::State& state) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::atomic<bool> started{false};
    auto [done_tx, done_rx] = rt::oneshot<std::chrono::steady_clock::time_point>();
    auto race = [&](rt::OneshotSender<std::chrono::steady_clock::time_point> done)
        -> asio::awaitable<void> {
      started = true;
      co_await rt::unless_stopped(endless(), running, core::real_clock());
      done.send(std::chrono::steady_clock::now());
    };
    rt::spawn(runtime, race(std::move(done_tx)));
    while (!started)
      std::this_thread::yield();
    // A random phase against the poll, as a stop from the user would have.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 100));
    auto cleared = std::chrono::steady_clock::now();
    running = false;
    auto returned = rt::block_on(runtime, done_rx.receive());
    state.SetIterationTime(std::chrono::duration<double>(*returned - cleared).count());
  }
}
BENCHMARK(BM_StopLatencyFromClearToReturn)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
