// A snapshot of the GTK fixture with about 200, 1,000 and 2,500 elements, and of its table of
// 1,000 rows (5,000 elements with the cells, read up to the walk's 2,500), through our AT-SPI
// backend, side by side with a walk of the same window through python3-pyatspi that reads the
// same properties (stopped after 2,500 elements too for the table), in interleaved pairs: cold
// with cold (our snapshot through a new connection, which has no role remembered; pyatspi's
// first walk in a new process) and warm with warm (our next snapshot on that connection;
// pyatspi's second walk). The counters are the medians and how many times faster ours is. The
// forms are also read by the request floor (bench/desktop/ax/atspi_floor.c: the snapshot's own
// requests from C over libdbus, on as many connections, each sent as soon as what it depends on
// is answered), cold and warm in the same iterations: ours / floor is how far from it we are. Needs
// a desktop: run it as scripts/with-desktop build/<preset>/bench_ax_snapshot_bench (it re-runs
// itself that way when started without one).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "ax/snapshot.h"
#include "core/clock.h"
#include "core/log.h"
#include "linux_atspi/atspi_accessibility.h"
#include "linux_atspi/atspi_actions.h"
#include "linux_atspi/atspi_transport.h"
#include "linux_x11/desktop_services.h"
#include "support/build_paths.h"

namespace {

using namespace std::chrono_literals;

linux_x11::DesktopServices* g_services = nullptr;
std::map<std::pair<bool, int>, pid_t> g_fixtures;  // (table, rows) -> pid

// The form with a list of `rows` rows, or the window holding only a table of `rows` rows.
pid_t fixture_with(int rows, bool table = false) {
  if (auto found = g_fixtures.find({table, rows}); found != g_fixtures.end()) return found->second;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    std::string count = std::to_string(rows);
    ::execl(test::kAxFixture.c_str(), test::kAxFixture.c_str(), table ? "--table" : "--rows",
            count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  g_fixtures[{table, rows}] = pid;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto app = g_services->accessibility->application(pid);
    if (app && ax::focused_window(*g_services->accessibility, *app)) break;
    std::this_thread::sleep_for(100ms);
  }
  // The app makes its accessible objects when they are first asked for: have them made before
  // either side is timed, so neither pays for it.
  ax::Desktop desktop{*g_services->accessibility, *g_services->workspace, *g_services->windows,
                      core::real_clock()};
  ax::AxState warm;
  (void)ax::snapshot_app(desktop, warm, ax::AppTarget{"Fixture", {}, {}, pid, true}, false);
  return pid;
}

void OurSnapshot(benchmark::State& state) {
  pid_t pid = fixture_with(static_cast<int>(state.range(0)), state.range(1) != 0);
  ax::Desktop desktop{*g_services->accessibility, *g_services->workspace, *g_services->windows,
                      core::real_clock()};
  ax::AppTarget target{"Fixture", "marrowlight-fixture", {}, pid, true};
  std::size_t lines = 0;
  std::uint64_t exchanges = 0, requests = 0;
  for (auto _ : state) {
    std::uint64_t before = linux_atspi::atspi_exchanges();
    std::uint64_t asked_before = linux_atspi::atspi_requests();
    ax::AxState ax_state;
    ax_state.prepared_pids.insert(pid);  // measure the walk, not the one-time preparation
    auto snapshot = ax::snapshot_app(desktop, ax_state, target, false);
    if (!snapshot) {
      state.SkipWithError(snapshot.error().message().c_str());
      return;
    }
    lines = snapshot->nodes.size();
    exchanges = linux_atspi::atspi_exchanges() - before;
    requests = linux_atspi::atspi_requests() - asked_before;
  }
  state.counters["lines"] = static_cast<double>(lines);
  // The waits for the app one snapshot costs.
  state.counters["batches"] = static_cast<double>(exchanges);
  state.counters["requests"] = static_cast<double>(requests);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration: a pyatspi process walking twice (cold, then warm), then our snapshot through a
// new connection (cold) and again through it (warm). The iteration's time is our cold one.
void SnapshotPairs(benchmark::State& state) {
  const bool table = state.range(1) != 0;
  pid_t pid = fixture_with(static_cast<int>(state.range(0)), table);
  std::string command = std::string("/usr/bin/python3 ") + test::kBenchDir +
                        "/desktop/ax/pyatspi_walk.py " + std::to_string(pid) + " 2" +
                        (table ? " 2500" : "");
  ax::AppTarget target{"Fixture", "marrowlight-fixture", {}, pid, true};
  double elements = 0;
  std::size_t lines = 0;
  // The floor reads the forms only (it makes no rows of a table's cells).
  const std::string floor_command =
      table ? std::string() : test::build_dir() + "/atspi_floor " + std::to_string(pid) + " 2";
  std::vector<double> ours_cold, ours_warm, walk_cold, walk_warm, floor_cold, floor_warm;
  double floor_requests = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    if (!floor_command.empty()) {
      FILE* floor = ::popen(floor_command.c_str(), "r");
      if (floor == nullptr) {
        state.SkipWithError("the floor did not start");
        return;
      }
      std::vector<double> seconds;
      char line[256];
      while (std::fgets(line, sizeof line, floor)) {
        std::istringstream in(line);
        double s = 0, read = 0, sent = 0;
        in >> s >> read >> sent;
        if (seconds.empty()) floor_requests = sent;  // the cold walk's
        seconds.push_back(s);
      }
      ::pclose(floor);
      if (seconds.size() < 2) {
        state.SkipWithError("the floor gave no timing");
        return;
      }
      floor_cold.push_back(seconds[0]);
      floor_warm.push_back(seconds[1]);
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("python3 did not start");
      return;
    }
    std::vector<double> seconds;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream in(line);
      double s = 0;
      in >> s >> elements;
      seconds.push_back(s);
    }
    ::pclose(pipe);
    if (seconds.size() < 2) {
      state.SkipWithError("the pyatspi walk gave no timing");
      return;
    }
    // The walks' own time, without the interpreter's start.
    walk_cold.push_back(seconds[0]);
    walk_warm.push_back(seconds[1]);

    auto fresh = linux_atspi::make_atspi_operating(linux_atspi::make_atspi_accessibility());
    // Connected to the app before the timing, as pyatspi is when its walk starts.
    (void)fresh->application(pid);
    ax::Desktop desktop{*fresh, *g_services->workspace, *g_services->windows, core::real_clock()};
    for (auto* times : {&ours_cold, &ours_warm}) {
      ax::AxState ax_state;
      ax_state.prepared_pids.insert(pid);  // measure the walk, not the one-time preparation
      const auto start = Clock::now();
      auto snapshot = ax::snapshot_app(desktop, ax_state, target, false);
      times->push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!snapshot) {
        state.SkipWithError(snapshot.error().message().c_str());
        return;
      }
      lines = snapshot->nodes.size();
    }
    state.SetIterationTime(ours_cold.back());
  }
  state.counters["elements"] = elements;
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["ours_cold_ms"] = median(ours_cold) * 1000;
  state.counters["pyatspi_cold_ms"] = median(walk_cold) * 1000;
  state.counters["times_faster_cold"] = median(walk_cold) / median(ours_cold);
  state.counters["ours_warm_ms"] = median(ours_warm) * 1000;
  state.counters["pyatspi_warm_ms"] = median(walk_warm) * 1000;
  state.counters["times_faster_warm"] = median(walk_warm) / median(ours_warm);
  if (!floor_cold.empty()) {
    state.counters["floor_cold_ms"] = median(floor_cold) * 1000;
    state.counters["floor_warm_ms"] = median(floor_warm) * 1000;
    state.counters["floor_requests_cold"] = floor_requests;
    state.counters["ours_over_floor_cold"] = median(ours_cold) / median(floor_cold);
    state.counters["ours_over_floor_warm"] = median(ours_warm) / median(floor_warm);
  }
}

// About 200, 1,000 and 2,500 elements: the form has a few dozen, each row two. Then the table
// of 1,000 rows (second argument 1).
BENCHMARK(OurSnapshot)
    ->Args({85, 0})
    ->Args({485, 0})
    ->Args({1235, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SnapshotPairs)
    ->Args({85, 0})
    ->Args({485, 0})
    ->Args({1235, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::vector<char*> args{const_cast<char*>(test::kWithDesktop.c_str()), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(test::kWithDesktop.c_str(), args.data());
    std::perror("with-desktop");
    return 1;
  }
  core::set_log_sink([](core::LogStream, const std::string&) {});
  g_services = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [rows, pid] : g_fixtures) {
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  delete g_services;
  return 0;
}
