// The run loop's own cost per iteration: with a model that answers at once, the time from the end
// of one reply to the start of the next request (the reply's handling, one workspace call, the
// review and the hand-over to the saver), median over 50 iterations of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "agent/agent.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "run/agent/agent_fakes.h"
#include "storage/database.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps the start and end of every call of the wrapped model.
class TimedModel final : public api::ModelCaller {
 public:
  // The two vectors are borrowed, not owned: they must outlive the model, and every model given
  // the same pair appends to the same record.
  TimedModel(std::shared_ptr<test::ModelScript> script, std::vector<Clock::time_point>* starts,
             std::vector<Clock::time_point>* ends)
      : inner_(std::move(script)), starts_(starts), ends_(ends) {}
  boost::asio::awaitable<std::expected<api::ApiResult, api::ApiError>> send(
      std::vector<api::Message> messages, rt::Sender<api::StreamEvent> events, api::AgentMode mode,
      bool voice) override {
    // Stamped before the inner call is even built, so its cost falls inside the model's time and
    // not in the gap measured between calls.
    starts_->push_back(Clock::now());
    auto calling = inner_.send(std::move(messages), std::move(events), mode, voice);
    auto result = co_await std::move(calling);
    // Runs for an error result too, so as long as calls follow one another, starts[i] and ends[i]
    // belong to the same call.
    ends_->push_back(Clock::now());
    co_return result;
  }

 private:
  test::ScriptedModel inner_;
  std::vector<Clock::time_point>* starts_;
  std::vector<Clock::time_point>* ends_;
};

void BM_LoopIteration(benchmark::State& state) {
  // Swallows log lines for the length of the benchmark, so that writing them does not add to the
  // gaps; the empty sink set at the end takes this one out again.
  core::set_log_sink([](core::LogStream, const std::string&) {});
  test::TempHome home;
  data_dirs::testing::forget_current_account();
  auto db = storage::Database::open(home.root() / "conversations.db",
                                    [] { return std::optional<std::string>(); });
  auto backend = std::make_shared<backend::Backend>("http://127.0.0.1:9", home.root() / "session");
  (void)backend->store_token("token");
  rt::Runtime runtime;
  test::FakeClock clock;
  test::FakeWorkspace workspace;
  std::vector<double> medians;

  for (auto _ : state) {
    auto script = std::make_shared<test::ModelScript>();
    // Every reply asks for a tool, with its own id and page number, so the model never closes the
    // run with a plain answer and the loop keeps going round.
    script->fallback = [](std::size_t i) {
      return test::ScriptedReply{
          .blocks = {
              test::tool_use("t" + std::to_string(i), "marrowlight_list_tasks", {{"page", i}})}};
    };
    // New for each run and declared before the agent, whose models write into them through the
    // factory below, so they are destroyed after it.
    std::vector<Clock::time_point> starts, ends;
    agent::AgentParts parts;
    parts.backend = backend;
    parts.database = *db;
    parts.desktop = std::make_shared<test::FakeDesktop>();
    parts.model_factory = [&](std::string, bool, std::vector<core::Json>) {
      return std::make_unique<TimedModel>(script, &starts, &ends);
    };
    parts.workspace_factory = [&] {
      return marrowlight::MarrowlightTools(
          workspace.post(), [](std::string_view) { return true; }, clock, std::nullopt);
    };
    agent::Agent agent(std::move(parts), runtime, clock);
    test::RecordingEventSink sink;
    agent::RunRequest request;
    request.instructions = "List the tasks";
    request.model = "model";
    (void)rt::block_on(runtime, agent.run(sink, request, rt::StopToken()));

    std::vector<double> gaps;
    // Adding 1 to i, rather than taking 1 from the size, keeps the unsigned comparison right for
    // an empty list. Fifty starts or more give 49 gaps, a single start gives none.
    for (std::size_t i = 0; i + 1 < std::min<std::size_t>(starts.size(), 50); ++i) {
      // From the end of one reply to the start of the next request, so the scripted model's own
      // time is left out.
      gaps.push_back(std::chrono::duration<double, std::micro>(starts[i + 1] - ends[i]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    // With 49 gaps this is the one at index 24, the exact middle; an even count takes the upper of
    // the two middle values.
    if (!gaps.empty()) medians.push_back(gaps[gaps.size() / 2]);
  }
  std::sort(medians.begin(), medians.end());
  // The median of the runs' medians, so of three runs the middle one counts and a single slow run
  // does not shift the figure.
  if (!medians.empty()) state.counters["median_iteration_us"] = medians[medians.size() / 2];
  core::set_log_sink({});
}

// The time column covers whole runs with their setup; the cost per loop iteration is in the
// counter.
BENCHMARK(BM_LoopIteration)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
