// The agent's Chrome: a cold connect (launch to the first usable tab) and a warm one (reusing the
// running Chrome and its window); one DevTools command's round trip through our client, over
// WebSocket to a Chromium started with a port for the benchmark and over the agent Chrome's
// pipe, side by side with the same command through playwright-core's CDP session to that same
// Chromium and page; and one check_permissions. Needs a desktop: it re-runs itself under
// scripts/with-desktop and scripts/with-pulse when started without one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/browser_client.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "browser/together.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "permissions/permissions.h"
#include "platform/permission_probes.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "support/fixture_pages.h"
#include "support/large_page.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "ui_snapshot/snapshot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page of about `elements` elements: rows of a list, each with a link, a button, a field and a
// note.
std::string generated_page(int elements) {
  std::string html = "<!doctype html><title>Generated</title><body><ul>";
  for (int i = 0; i < elements / 5; ++i) {
    const std::string n = std::to_string(i);
    html += "<li><a href='#r" + n + "'>Link " + n + "</a> <button>Act " + n +
            "</button> <input aria-label='Field " + n + "'> <span>Note " + n + "</span></li>";
  }
  return html + "</ul></body>";
}

// The sizes measured: generated pages of about 500 and 5,000 elements, one of 10,800 elements
// (about 28,000 accessibility nodes), and the 40 MB page (size 0); and a real page of about
// 16,000 elements, Python's reference of its os module (size -1), read in part as a large page.
constexpr int kLarge = 0;
constexpr int kPythonOs = -1;
constexpr int kSizes[] = {500, 5000, 10800, kLarge, kPythonOs};
constexpr std::string_view kPythonOsUrl = "file:///usr/share/doc/python3/html/library/os.html";

std::string page_path(int size) {
  return size == kLarge ? "/large" : "/gen" + std::to_string(size);
}

const std::map<std::string, std::string> kPages = {
    {"/", "<!doctype html><title>Bench</title><body><p>bench page</p></body>"},
    {"/gen500", generated_page(500)},
    {"/gen5000", generated_page(5000)},
    {"/gen10800", generated_page(10800)},
    {"/large", test::large_register_page()}};

// The process's peak resident size so far, in MiB, and a fresh start for it.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct World {
  test::TempHome home;
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
  test::FixturePages pages{runtime, kPages};
  std::shared_ptr<platform::Workspace> desktop = platform::make_desktop_workspace();
  pid_t ported = -1;  // the Chromium with a port
  std::string ported_endpoint;
  // Mean round trips in ms, for the ratio printed at the end.
  double ours_websocket_ms = 0;
  double ours_pipe_ms = 0;
  double playwright_ms = 0;
  // Page snapshots by generated page size: ours (read and render), the raw DevTools calls it
  // makes, playwright-core's aria snapshot; mean ms and bytes of text.
  std::map<int, double> snapshot_ms, raw_ms, aria_ms;
  std::map<int, double> snapshot_bytes, raw_bytes, aria_bytes;
  // Our first read of a page (nothing read of it before), and our peak resident size while
  // reading it, in MiB.
  std::map<int, double> first_ms, peak_mib;
  // Our page snapshot and playwright-core's aria snapshot taken in turns on the same page: the
  // medians of each, ms.
  std::map<int, double> turns_ours_ms, turns_aria_ms;
};
World* g_world = nullptr;

template <class T>
T run(boost::asio::awaitable<T> task) {
  return rt::block_on(g_world->runtime, std::move(task));
}

browser::ConnectOptions connect_options() {
  browser::ConnectOptions options;
  options.client.desktop = g_world->desktop;
  options.client.runtime = &g_world->runtime;
  return options;
}

void wait_for_no_chrome(const fs::path& profile) {
  for (int i = 0; i < 500 && !browser::chrome_pids_using_profile(profile).empty(); ++i)
    std::this_thread::sleep_for(10ms);
}

void ColdConnect(benchmark::State& state) {
  const fs::path profile = browser::agent_profile_dir();
  for (auto _ : state) {
    auto chrome = std::make_shared<browser::AgentChrome>(g_world->runtime.io_executor());
    browser::Connector connector(*chrome, connect_options());
    auto connected = run(connector.connect(std::nullopt));
    if (!connected) {
      state.SkipWithError(connected.error().c_str());
      break;
    }
    state.PauseTiming();
    connected->reset();
    chrome.reset();  // closing the pipe ends Chrome
    browser::quit_chrome_using_profile(profile);
    wait_for_no_chrome(profile);
    state.ResumeTiming();
  }
}
BENCHMARK(ColdConnect)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void WarmConnect(benchmark::State& state) {
  auto chrome = std::make_shared<browser::AgentChrome>(g_world->runtime.io_executor());
  browser::Connector connector(*chrome, connect_options());
  auto first = run(connector.connect(std::nullopt));
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  std::optional<std::string> window = (*first)->window_target();
  first->reset();
  for (auto _ : state) {
    auto again = run(connector.connect(window));
    if (!again) {
      state.SkipWithError(again.error().c_str());
      break;
    }
    state.PauseTiming();
    window = (*again)->window_target();
    again->reset();
    state.ResumeTiming();
  }
  chrome.reset();
  browser::quit_chrome_using_profile(browser::agent_profile_dir());
  wait_for_no_chrome(browser::agent_profile_dir());
}
BENCHMARK(WarmConnect)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

double mean_ms_since(std::chrono::steady_clock::time_point start, benchmark::IterationCount count) {
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return count > 0 ? spent.count() / static_cast<double>(count) : 0;
}

// The tab on the benchmark page, for the round trips.
std::string bench_tab(browser::BrowserClient& client) {
  for (const auto& page : client.pages()) {
    if (page.url == g_world->pages.url("/")) return page.target_id;
  }
  return {};
}

void OurRoundTripOverWebSocket(benchmark::State& state) {
  auto client = run(browser::BrowserClient::open_connection(g_world->ported_endpoint, 5s, {}));
  if (!client) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string tab = bench_tab(*client);
  core::Json params = {{"expression", "1"}, {"returnByValue", true}};
  for (int i = 0; i < 50; ++i)
    (void)run(client->page_call(tab, "Runtime.evaluate", params));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = run(client->page_call(tab, "Runtime.evaluate", params));
    if (!reply) state.SkipWithError(reply.error().display().c_str());
  }
  g_world->ours_websocket_ms = mean_ms_since(start, state.iterations());
}
BENCHMARK(OurRoundTripOverWebSocket)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

void OurRoundTripOverPipe(benchmark::State& state) {
  auto chrome = std::make_shared<browser::AgentChrome>(g_world->runtime.io_executor());
  browser::Connector connector(*chrome, connect_options());
  auto connected = run(connector.connect(std::nullopt));
  if (!connected) {
    state.SkipWithError(connected.error().c_str());
    return;
  }
  auto& client = **connected;
  const std::string tab = *client.agent_tab();
  core::Json params = {{"expression", "1"}, {"returnByValue", true}};
  for (int i = 0; i < 50; ++i)
    (void)run(client.page_call(tab, "Runtime.evaluate", params));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = run(client.page_call(tab, "Runtime.evaluate", params));
    if (!reply) state.SkipWithError(reply.error().display().c_str());
  }
  g_world->ours_pipe_ms = mean_ms_since(start, state.iterations());
  connected->reset();
  chrome.reset();
  browser::quit_chrome_using_profile(browser::agent_profile_dir());
  wait_for_no_chrome(browser::agent_profile_dir());
}
BENCHMARK(OurRoundTripOverPipe)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

// playwright-core measures in its own process; the figure is its mean, reported as a counter.
void PlaywrightRoundTrip(benchmark::State& state) {
  const std::string http =
      "http://127.0.0.1:" + std::to_string(*browser::endpoint_port(g_world->ported_endpoint));
  const std::string& source = test::source_dir();
  const std::string command = "node " + source + "/bench/browser/browser/cdp_round_trip.mjs " +
                              source + "/frontend/node_modules/playwright-core " + http + " " +
                              g_world->pages.url("/") + " 500";
  double mean_ms = 0;
  for (auto _ : state) {
    FILE* out = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
      if (out) ::pclose(out);
      state.SkipWithError("playwright-core did not answer");
      break;
    }
    ::pclose(out);
    mean_ms = std::atof(line);
  }
  state.counters["round_trip_ms"] = mean_ms;
  g_world->playwright_ms = mean_ms;
}
BENCHMARK(PlaywrightRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client on the ported Chromium with a tab of its own on the generated page of `size`.
struct SnapshotTab {
  std::unique_ptr<browser::BrowserClient> client;
  std::string tab;
};
std::string page_url(int size) {
  return size == kPythonOs ? std::string(kPythonOsUrl) : g_world->pages.url(page_path(size));
}

SnapshotTab open_generated(int size) {
  SnapshotTab out;
  out.client = run(browser::BrowserClient::open_connection(g_world->ported_endpoint, 5s, {}));
  if (!out.client) return out;
  const std::string url = page_url(size);
  for (const auto& page : out.client->pages())
    if (page.url == url) out.tab = page.target_id;
  if (out.tab.empty()) {
    auto created = run(out.client->browser_call("Target.createTarget", {{"url", url}}));
    if (created) out.tab = created->value("targetId", "");
  }
  // Until the page has loaded its tree is partial; the large one takes a while.
  for (int i = 0; i < 12000; ++i) {
    // A tab just created is a complete blank page before its page arrives.
    auto state =
        run(out.client->evaluate(out.tab, "location.href + ' ' + document.readyState", 10s));
    if (state && *state == url + " complete") break;
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

// The three requests the snapshot makes, in flight together, and nothing else: the anchor.
// The bytes of the replies, which is what the model would get from the raw calls.
boost::asio::awaitable<void> raw_snapshot_calls(browser::BrowserClient& client,
                                                const std::string& tab,
                                                std::size_t* bytes = nullptr) {
  std::size_t tree_bytes = 0, dom_bytes = 0, facts_bytes = 0;
  auto tree = [&]() -> boost::asio::awaitable<void> {
    auto op = client.page_call(tab, "Accessibility.getFullAXTree", core::Json::object());
    auto reply = co_await std::move(op);
    if (reply && bytes) tree_bytes = reply->dump().size();
  };
  auto dom = [&]() -> boost::asio::awaitable<void> {
    core::Json params = {{"computedStyles", core::Json::array({"visibility"})}};
    auto op = client.page_call(tab, "DOMSnapshot.captureSnapshot", std::move(params));
    auto reply = co_await std::move(op);
    if (reply && bytes) dom_bytes = reply->dump().size();
  };
  auto facts = [&]() -> boost::asio::awaitable<void> {
    auto op = client.evaluate(tab, std::string(browser::kPageMetaExpression));
    auto reply = co_await std::move(op);
    if (reply && bytes) facts_bytes = reply->dump().size();
  };
  std::vector<boost::asio::awaitable<void>> calls;
  calls.push_back(tree());
  calls.push_back(dom());
  calls.push_back(facts());
  auto all = browser::together(std::move(calls));
  co_await std::move(all);
  if (bytes) *bytes = tree_bytes + dom_bytes + facts_bytes;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Our page snapshot (read and render) and the raw DevTools calls it makes, taken in turns on
// the same tab (which of the two goes first alternates), so that the browser's drift and the
// machine's load fall on both alike. The reported time is ours; the counters give both medians.
void PageSnapshotBesideRawCalls(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  auto opened = open_generated(size);
  if (!opened.client || opened.tab.empty()) {
    state.SkipWithError("no tab on the generated page");
    return;
  }
  auto& client = *opened.client;
  browser::ui::ChromeDriver driver(client, opened.tab);
  std::size_t bytes = 0, raw_bytes = 0;
  // The first read of the page, as the model's first look at it would be.
  reset_peak_rss();
  {
    const auto start = std::chrono::steady_clock::now();
    auto first = run(driver.observe());
    g_world->first_ms[size] = mean_ms_since(start, 1);
    if (!first) {
      state.SkipWithError(first.error().display().c_str());
      return;
    }
  }
  // The raw whole-page calls of a page this large do not finish (they time out after 30 s and
  // keep the page busy for minutes): they are left out there.
  const bool raw_too = size != kLarge;
  for (int i = 0; i < 2; ++i) {
    (void)run(driver.observe());
    if (raw_too) run(raw_snapshot_calls(client, opened.tab, &raw_bytes));
  }
  std::vector<double> ours, raw;
  bool ours_first = true;
  for (auto _ : state) {
    auto time_ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto snapshot = run(driver.observe());
      if (!snapshot) {
        state.SkipWithError(snapshot.error().display().c_str());
        return false;
      }
      bytes = snapshot->render_page(1, 12000).size();
      ours.push_back(mean_ms_since(start, 1));
      return true;
    };
    auto time_raw = [&] {
      if (!raw_too) return;
      const auto start = std::chrono::steady_clock::now();
      run(raw_snapshot_calls(client, opened.tab));
      raw.push_back(mean_ms_since(start, 1));
    };
    if (ours_first) {
      if (!time_ours()) break;
      time_raw();
    } else {
      time_raw();
      if (!time_ours()) break;
    }
    ours_first = !ours_first;
  }
  g_world->peak_mib[size] = peak_rss_mib();
  g_world->snapshot_ms[size] = median_of(ours);
  g_world->raw_ms[size] = median_of(raw);
  g_world->snapshot_bytes[size] = static_cast<double>(bytes);
  g_world->raw_bytes[size] = static_cast<double>(raw_bytes);
  state.counters["ours_ms"] = g_world->snapshot_ms[size];
  state.counters["first_ms"] = g_world->first_ms[size];
  state.counters["raw_ms"] = g_world->raw_ms[size];
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["raw_bytes"] = static_cast<double>(raw_bytes);
  state.counters["peak_rss_mib"] = g_world->peak_mib[size];
}
BENCHMARK(PageSnapshotBesideRawCalls)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(10800)
    ->Arg(kLarge)
    ->Arg(kPythonOs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseRealTime();

// Our work after the replies are in (the layout, the tree walk and the first page's text), on
// one real set of replies from the generated page: the part of a snapshot that is ours alone.
void OurSnapshotWork(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  auto opened = open_generated(size);
  if (!opened.client || opened.tab.empty()) {
    state.SkipWithError("no tab on the generated page");
    return;
  }
  auto& client = *opened.client;
  core::Json capture_params = {{"computedStyles", core::Json::array({"visibility"})}};
  // A tab created a moment ago may give a partial tree at first.
  for (int i = 0; i < 3; ++i)
    run(raw_snapshot_calls(client, opened.tab));
  auto tree =
      run(client.page_call(opened.tab, "Accessibility.getFullAXTree", core::Json::object()));
  auto capture =
      run(client.page_call(opened.tab, "DOMSnapshot.captureSnapshot", std::move(capture_params)));
  auto facts = run(client.evaluate(opened.tab, std::string(browser::kPageMetaExpression)));
  if (!tree || !capture || !facts || !facts->is_string()) {
    state.SkipWithError("the page's replies failed");
    return;
  }
  auto meta = browser::PageMeta::from_json(*core::parse_json(facts->get<std::string>()));
  const std::vector<core::Json> nodes = tree->value("nodes", core::Json::array());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto layout = browser::ui::layout_from(*capture);
    browser::PageRefs refs;
    auto snapshot = browser::ui::build_snapshot(nodes, layout, *meta,
                                                browser::ui::snapshot_key(opened.tab, nodes), refs);
    bytes = snapshot.render_page(1, 12000).size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(OurSnapshotWork)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

void PlaywrightAriaSnapshot(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  auto opened = open_generated(size);  // the tab exists before playwright-core looks for it
  const std::string http =
      "http://127.0.0.1:" + std::to_string(*browser::endpoint_port(g_world->ported_endpoint));
  const std::string& source = test::source_dir();
  const std::string command = "node " + source + "/bench/browser/browser/aria_snapshot.mjs " +
                              source + "/frontend/node_modules/playwright-core " + http + " " +
                              page_url(size) + (size == kLarge ? " 3 1" : " 9 3");
  double mean_ms = 0, bytes = 0;
  for (auto _ : state) {
    FILE* out = ::popen(command.c_str(), "r");
    char line[128] = {};
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
      if (out) ::pclose(out);
      state.SkipWithError("playwright-core did not answer");
      break;
    }
    ::pclose(out);
    std::sscanf(line, "%lf %lf", &mean_ms, &bytes);
  }
  state.counters["snapshot_ms"] = mean_ms;
  state.counters["text_bytes"] = bytes;
  g_world->aria_ms[size] = mean_ms;
  g_world->aria_bytes[size] = bytes;
}
BENCHMARK(PlaywrightAriaSnapshot)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(10800)
    ->Arg(kLarge)
    ->Arg(kPythonOs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Our page snapshot (read and the first page's text) and playwright-core's aria snapshot of the
// same tab, in turns: each iteration times three of ours and three of its (after one of its own
// to warm up) in a new node process, which of the two goes first alternating, so that the
// machine's load and the browser's drift fall on both alike. The reported time is ours; the
// counters give the medians of both.
void PageSnapshotBesideAriaSnapshot(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  auto opened = open_generated(size);
  if (!opened.client || opened.tab.empty()) {
    state.SkipWithError("no tab on the page");
    return;
  }
  browser::ui::ChromeDriver driver(*opened.client, opened.tab);
  for (int i = 0; i < 2; ++i)
    (void)run(driver.observe());
  const std::string http =
      "http://127.0.0.1:" + std::to_string(*browser::endpoint_port(g_world->ported_endpoint));
  const std::string& source = test::source_dir();
  const std::string command = "node " + source + "/bench/browser/browser/aria_snapshot.mjs " +
                              source + "/frontend/node_modules/playwright-core " + http + " " +
                              page_url(size) + " 3 1";
  std::vector<double> ours, aria;
  bool ours_first = true;
  for (auto _ : state) {
    auto time_ours = [&] {
      for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto snapshot = run(driver.observe());
        if (!snapshot) {
          state.SkipWithError(snapshot.error().display().c_str());
          return false;
        }
        benchmark::DoNotOptimize(snapshot->render_page(1, ui_snapshot::kPageBudget));
        ours.push_back(mean_ms_since(start, 1));
      }
      return true;
    };
    auto time_aria = [&] {
      FILE* out = ::popen(command.c_str(), "r");
      char line[128] = {};
      if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
        if (out) ::pclose(out);
        state.SkipWithError("playwright-core did not answer");
        return false;
      }
      ::pclose(out);
      double ms = 0, bytes = 0;
      std::sscanf(line, "%lf %lf", &ms, &bytes);
      aria.push_back(ms);
      return true;
    };
    if (ours_first ? !(time_ours() && time_aria()) : !(time_aria() && time_ours())) break;
    ours_first = !ours_first;
  }
  g_world->turns_ours_ms[size] = median_of(ours);
  g_world->turns_aria_ms[size] = median_of(aria);
  state.counters["ours_ms"] = g_world->turns_ours_ms[size];
  state.counters["aria_ms"] = g_world->turns_aria_ms[size];
}
BENCHMARK(PageSnapshotBesideAriaSnapshot)
    ->Arg(kPythonOs)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();

void CheckPermissions(benchmark::State& state) {
  auto probes = platform::make_permission_probes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(permissions::check_permissions(*probes));
  }
}
BENCHMARK(CheckPermissions)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

pid_t start_ported_chromium(const fs::path& profile, const std::string& url) {
  std::vector<std::string> args = {"chromium", "--user-data-dir=" + profile.string(),
                                   "--remote-debugging-port=0", "--no-first-run", url};
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ::posix_spawnp(&pid, "chromium", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
    std::string with_desktop = test::source_dir() + "/scripts/with-desktop";
    std::string with_pulse = test::source_dir() + "/scripts/with-pulse";
    std::vector<char*> args = {with_desktop.data(), const_cast<char*>("--"), with_pulse.data(),
                               const_cast<char*>("--"), argv[0]};
    for (int i = 1; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror("with-desktop");
    return 1;
  }
  core::set_log_sink([](core::LogStream, const std::string&) {});
  World world;
  g_world = &world;
  data_dirs::set_current_account(std::nullopt);
  const fs::path ported_profile = world.home.root() / "ported";
  world.ported = start_ported_chromium(ported_profile, world.pages.url("/"));
  for (int i = 0; i < 3000; ++i) {
    if (auto endpoint = browser::devtools_endpoint_in(ported_profile)) {
      world.ported_endpoint = *endpoint;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (world.playwright_ms > 0) {
    std::printf(
        "round trip, ours over WebSocket / playwright-core CDP session: %.3f (%.4f / %.4f ms)\n",
        world.ours_websocket_ms / world.playwright_ms, world.ours_websocket_ms,
        world.playwright_ms);
    std::printf(
        "round trip, ours over the pipe / playwright-core CDP session: %.3f (%.4f / %.4f ms)\n",
        world.ours_pipe_ms / world.playwright_ms, world.ours_pipe_ms, world.playwright_ms);
  }
  for (const int size : kSizes) {
    const std::string name = size == kLarge      ? std::string("the 40 MB page")
                             : size == kPythonOs ? std::string("Python's os.html")
                                                 : "~" + std::to_string(size) + " elements";
    std::printf(
        "page snapshot of %s: ours first page %.3f ms (median; bytes %.0f), first read of the "
        "page %.3f ms, peak RSS %.1f MiB\n",
        name.c_str(), world.snapshot_ms[size], world.snapshot_bytes[size], world.first_ms[size],
        world.peak_mib[size]);
    if (world.raw_ms[size] > 0)
      std::printf(
          "page snapshot of %s, ours / its raw DevTools calls (medians, in turns): time %.3f "
          "(%.3f / %.3f ms), bytes %.4f (%.0f / %.0f)\n",
          name.c_str(), world.snapshot_ms[size] / world.raw_ms[size], world.snapshot_ms[size],
          world.raw_ms[size], world.snapshot_bytes[size] / world.raw_bytes[size],
          world.snapshot_bytes[size], world.raw_bytes[size]);
    if (world.aria_ms[size] > 0 && world.aria_bytes[size] > 0)
      std::printf(
          "page snapshot of %s, ours / playwright-core ariaSnapshot: time %.3f (%.3f / "
          "%.3f ms), text bytes %.3f (%.0f / %.0f)\n",
          name.c_str(), world.snapshot_ms[size] / world.aria_ms[size], world.snapshot_ms[size],
          world.aria_ms[size], world.snapshot_bytes[size] / world.aria_bytes[size],
          world.snapshot_bytes[size], world.aria_bytes[size]);
  }
  for (const auto& [size, ours] : world.turns_ours_ms) {
    const double aria = world.turns_aria_ms[size];
    if (aria <= 0) continue;
    const std::string name = size == kPythonOs ? std::string("Python's os.html")
                                               : "~" + std::to_string(size) + " elements";
    std::printf(
        "page snapshot of %s, ours / playwright-core ariaSnapshot taken in turns (medians): "
        "%.3f (%.3f / %.3f ms)\n",
        name.c_str(), ours / aria, ours, aria);
  }
  std::printf("peak RSS of the whole run: %.1f MiB\n", peak_rss_mib());
  if (world.ported > 0) {
    ::kill(world.ported, SIGTERM);
    ::waitpid(world.ported, nullptr, 0);
  }
  g_world = nullptr;
  return 0;
}
