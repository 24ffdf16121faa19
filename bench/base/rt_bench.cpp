// The cost of the stop race: one race whose step completes at once, and the time from
// signalling a run's stop to the race returning (the stop wakes the waiting race directly).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "rt/time.h"

namespace {

namespace asio = boost::asio;
// Many races share one block_on, so the cost of entering the runtime is spread over 1000 of them.
constexpr int kRacesPerRound = 1000;

asio::awaitable<int> immediate() {
  co_return 1;
}

// Nothing requests a stop here, so each race yields 1 and the sum is 1000; a race without a value
// would add 0.
asio::awaitable<int> races(rt::StopToken stop) {
  int sum = 0;
  for (int i = 0; i < kRacesPerRound; ++i) {
    auto op = immediate();
    auto result = co_await rt::unless_stopped(std::move(op), stop);
    sum += result.value_or(0);
  }
  co_return sum;
}

void BM_StopRaceImmediateStep(benchmark::State& state) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  rt::StopSource stop;
  for (auto _ : state)
    benchmark::DoNotOptimize(rt::block_on(runtime, races(stop.token())));
  // The inverted rate gives seconds per race: 10 iterations taking 0.02 s are 10,000 races, so 2
  // µs each.
  state.counters["per_race"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRacesPerRound,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StopRaceImmediateStep)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Sleeps far longer than the benchmark waits, so the stop is what ends the race.
asio::awaitable<void> endless() {
  const auto forever = std::chrono::hours(1);
  co_await rt::sleep_real(forever);
}

void BM_StopLatencyFromSignalToReturn(benchmark::State& state) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  for (auto _ : state) {
    rt::StopSource stop;
    std::atomic<bool> started{false};
    auto [done_tx, done_rx] = rt::oneshot<std::chrono::steady_clock::time_point>();
    // The coroutine uses this iteration's locals by reference, so the iteration waits for its send
    // before they go away.
    auto race = [&](rt::OneshotSender<std::chrono::steady_clock::time_point> done)
        -> asio::awaitable<void> {
      started = true;
      auto op = endless();
      auto token = stop.token();
      co_await rt::unless_stopped(std::move(op), std::move(token));
      // The time is taken in the coroutine itself, which keeps the waking of the benchmark thread
      // out of the figure.
      done.send(std::chrono::steady_clock::now());
    };
    rt::spawn(runtime, race(std::move(done_tx)));
    while (!started)
      std::this_thread::yield();
    // The stop comes at a random moment, as a stop from the user would.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 100));
    auto signalled = std::chrono::steady_clock::now();
    stop.request_stop();
    auto returned = rt::block_on(runtime, done_rx.receive());
    state.SetIterationTime(std::chrono::duration<double>(*returned - signalled).count());
  }
}
// Manual time leaves out the random sleeps of 0 to 99 ms; the fixed 20 iterations keep those under
// 2 s in all.
BENCHMARK(BM_StopLatencyFromSignalToReturn)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
