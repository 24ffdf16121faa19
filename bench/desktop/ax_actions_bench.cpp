// A 200-character fill and a click with its change report on the GTK fixture, end to end through
// the element tools, side by side with their anchors in the same run: the bare accessibility
// write and action on the same elements, and the same 200 characters typed on the keyboard.
// Needs a desktop: run it as scripts/with-desktop build/<preset>/bench_ax_actions_bench (it
// re-runs itself that way when started without one).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "ax/app_target.h"
#include "ax/element.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "keys/post.h"
#include "linux_x11/desktop_services.h"
#include "rt/runtime.h"
#include "support/build_paths.h"
#include "ui_tools/ui_tools.h"

namespace {

using namespace std::chrono_literals;

// These globals carry the setup from main to the benchmark functions, which receive nothing but
// their State. main fills them before any benchmark runs and frees them in reverse order, tools,
// then runtime, then services, because the tools are built on references into the other two.
linux_x11::DesktopServices* g_services = nullptr;
// Also the fixture's process group id, since the child calls setpgid(0, 0); main can therefore
// signal the whole group with the negated value.
pid_t g_fixture = 0;
rt::Runtime* g_runtime = nullptr;
ui_tools::UiTools* g_tools = nullptr;
std::string g_name_ref, g_save_ref;

// One payload for all three fill benchmarks, so their times compare the route and not the text.
const std::string kText(200, 'x');

// Blocks the calling thread until the tool has replied, so a benchmark times the whole round trip.
// The input must be valid JSON: callers splice strings in without escaping, which suits refs like
// e12 and a run of x.
std::string call(const std::string& name, const std::string& input) {
  const core::Json json = core::parse_json(input).value();
  return rt::block_on(*g_runtime, g_tools->call(name, json, api::AgentMode::Computer)).text;
}

// The pattern goes into the regular expression as it is, so special characters in it count. The
// first match wins: "[e12] button "Save"" gives e12, and no match gives an empty string.
std::string ref_of(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (std::regex_search(text, match, std::regex("\\[(e\\d+)\\] " + pattern))) return match[1];
  return {};
}

// The element behind a reference, found by walking like the snapshot does.
std::optional<platform::AxElement> find(const std::string& role, const std::string& name) {
  auto& ax = *g_services->accessibility;
  auto app = ax.application(g_fixture);
  if (!app) return std::nullopt;
  std::vector<platform::AxElement> queue{*app};
  // Breadth first, with the queue growing as it is read; the cap bounds the elements visited, not
  // those queued.
  for (std::size_t i = 0; i < queue.size() && i < 2000; ++i) {
    const auto& e = queue[i];
    if (ax::value_text(ax.attribute(e, "AXRole")) == role) {
      std::string label = ax::label(ax, e);
      // An element without a label of its own takes that of its title element, if it has one.
      if (label.empty()) {
        auto title = ax.attribute(e, "AXTitleUIElement");
        if (auto* t = std::get_if<platform::AxElement>(&title)) label = ax::label(ax, *t);
      }
      if (label == name) return e;
    }
    // The last use of e: appending the children may reallocate the queue and leave that reference
    // dangling.
    auto children = ax.attribute(e, "AXChildren");
    if (auto* list = std::get_if<std::vector<platform::AxElement>>(&children))
      queue.insert(queue.end(), list->begin(), list->end());
  }
  return std::nullopt;
}

void FillThroughTools(benchmark::State& state) {
  const std::string input =
      R"({"action":"fill","ref":")" + g_name_ref + R"(","value":")" + kText + R"("})";
  for (auto _ : state) {
    auto out = call("ui_act", input);
    if (!out.starts_with("1. fill")) state.SkipWithError(out.c_str());
    state.PauseTiming();
    // Empties the field with the timer stopped, so each timed fill starts from an empty field.
    call("ui_act", R"({"action":"fill","ref":")" + g_name_ref + R"(","value":""})");
    state.ResumeTiming();
  }
}

// The tree walk happens once, before the loop. Each timed iteration then covers the write, the
// read back and the clearing write.
void FillBareWrite(benchmark::State& state) {
  auto field = find("AXTextField", "Patient name");
  if (!field) return state.SkipWithError("no field");
  for (auto _ : state) {
    g_services->accessibility->set_value(*field, "AXValue", kText);
    auto back = g_services->accessibility->attribute(*field, "AXValue");
    benchmark::DoNotOptimize(back);
    g_services->accessibility->set_value(*field, "AXValue", std::string());
  }
}

void FillTyped(benchmark::State& state) {
  auto field = find("AXTextField", "Patient name");
  if (!field) return state.SkipWithError("no field");
  for (auto _ : state) {
    // Focus is set in every iteration and is part of the measured time, while the clearing below
    // is not.
    g_services->accessibility->set_bool(*field, "AXFocused", true);
    auto typed = keys::post::type_to_pid(*g_services->input, g_fixture, kText,
                                         platform::Delivery::Foreground);
    if (!typed) state.SkipWithError(typed.error().message().c_str());
    state.PauseTiming();
    g_services->accessibility->set_value(*field, "AXValue", std::string());
    state.ResumeTiming();
  }
}

// Nothing is reset between clicks: every iteration reuses the ref from main's single snapshot.
void ClickThroughTools(benchmark::State& state) {
  const std::string input = R"({"action":"click","ref":")" + g_save_ref + R"("})";
  for (auto _ : state) {
    auto out = call("ui_act", input);
    if (!out.starts_with("1. click")) state.SkipWithError(out.c_str());
  }
}

void ClickBareAction(benchmark::State& state) {
  auto button = find("AXButton", "Save");
  if (!button) return state.SkipWithError("no button");
  for (auto _ : state)
    benchmark::DoNotOptimize(g_services->accessibility->perform_action(*button, "AXPress"));
}

// Fixed counts replace the library's own search for an iteration count, which bounds how often the
// live window is acted on.
BENCHMARK(FillThroughTools)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(FillBareWrite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(FillTyped)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ClickThroughTools)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ClickBareAction)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // Builds the wrapper's command line: "bench --x" becomes "with-desktop -- bench --x". An empty
    // DISPLAY counts as unset.
    std::vector<char*> args{const_cast<char*>(test::kWithDesktop.c_str()), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(test::kWithDesktop.c_str(), args.data());
    // Reached only when execv fails, as a successful call does not return.
    std::perror("with-desktop");
    return 1;
  }
  core::set_log_sink([](core::LogStream, const std::string&) {});
  g_services = new linux_x11::DesktopServices(linux_x11::make_desktop_services());
  // Forks before the runtime starts its threads; the child only sets its group and executes the
  // fixture, or leaves through _exit without running the parent's exit handlers.
  g_fixture = ::fork();
  if (g_fixture == 0) {
    ::setpgid(0, 0);
    ::execl(test::kAxFixture.c_str(), test::kAxFixture.c_str(), "--rows", "20",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls every 100 ms, for at most 60 s, until the fixture reports a focused window.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto app = g_services->accessibility->application(g_fixture);
    if (app && ax::focused_window(*g_services->accessibility, *app)) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(500ms);
  g_runtime = new rt::Runtime({.io_threads = 1, .blocking_threads = 2});
  auto running = std::make_shared<std::atomic<bool>>(true);
  g_tools = new ui_tools::UiTools(
      ui_tools::TargetServices{*g_runtime,
                               ax::Desktop{*g_services->accessibility, *g_services->workspace,
                                           *g_services->windows, core::real_clock()},
                               std::make_shared<browser::BrowserSlot>(),
                               [] { return std::filesystem::path("/nonexistent"); }, running},
      *g_services->input);
  // Must come before the benchmarks, as the refs they act on are read out of this text.
  const std::string snapshot = call("ui_snapshot", "{}");
  g_name_ref = ref_of(snapshot, "textbox \"Patient name\"");
  g_save_ref = ref_of(snapshot, "button \"Save\"");
  // Runs after the re-run check above, because it removes the flags it recognises from argv and
  // the second process needs them all.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_tools;
  delete g_runtime;
  ::kill(-g_fixture, SIGTERM);
  ::waitpid(g_fixture, nullptr, 0);
  delete g_services;
  return 0;
}
