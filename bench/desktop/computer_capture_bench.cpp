// The computer tool's full-screen screenshot of a 2560x1600 screen (XShm capture, nearest resize
// to 1280x800, JPEG quality 60, Base64) side by side with ImageMagick's `import -window root`
// resized to the same size and quality; and the settle check between two frames (a capture
// sampled to 96x60 and compared with the previous one). Starts its own 2560x1600 Xvfb with the
// GTK fixture's grid on it, and stops both at the end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "computer/control.h"
#include "computer/frame.h"
#include "core/log.h"
#include "linux_x11/x11_screen.h"
#include "support/build_paths.h"

namespace {

std::shared_ptr<platform::Screen> g_screen;

void OurScreenshot(benchmark::State& state) {
  auto control = computer::ComputerControl::open(g_screen);
  if (!control) {
    state.SkipWithError(control.error().display().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto shot = control->take_screenshot();
    if (!shot) {
      state.SkipWithError(shot.error().display().c_str());
      return;
    }
    bytes = shot->size();
  }
  state.counters["base64_bytes"] = static_cast<double>(bytes);
}

void ImportAndResize(benchmark::State& state) {
  const std::string command =
      "import -window root -resize '1280x800!' -quality 60 jpeg:/dev/null 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("import failed");
      return;
    }
  }
}

void SettleCheck(benchmark::State& state) {
  auto previous = computer::capture_frame(*g_screen);
  if (!previous) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state) {
    auto frame = computer::capture_frame(*g_screen);
    benchmark::DoNotOptimize(computer::frames_alike(*previous, *frame));
    previous = std::move(frame);
  }
}

double fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The best of several repeats: on a shared machine the slow ones measure the neighbours.
BENCHMARK(OurScreenshot)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();
BENCHMARK(ImportAndResize)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Iterations(2)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();
BENCHMARK(SettleCheck)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

pid_t start(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  core::set_log_sink([](core::LogStream, const std::string&) {});
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t xvfb = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2560x1600x24",
                      "-nolisten", "tcp"});
  ::close(fds[1]);
  std::string number;
  for (char c = 0; ::read(fds[0], &c, 1) == 1 && c != '\n';)
    number += c;
  ::close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 1;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  pid_t grid = start({test::kAxFixture.c_str(), "--grid"});
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the grid draws; nothing is timed yet
  g_screen = linux_x11::make_x11_screen();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_screen.reset();
  for (pid_t pid : {grid, xvfb}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}
