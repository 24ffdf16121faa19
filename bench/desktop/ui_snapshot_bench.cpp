// Rendering cost of a large element list: one page of a 5,000-element snapshot, and the change
// report between two such snapshots of the same window.
#include <benchmark/benchmark.h>

#include <string>

#include "ui_snapshot/snapshot.h"

namespace {

constexpr int kElements = 5000;

// Everything except the edited values follows from the index, so two calls give the same refs and
// names in the same order; an edited_every of 0 edits nothing.
ui_snapshot::Snapshot large_snapshot(int edited_every) {
  ui_snapshot::Snapshot snapshot{
      "ax:100:42", "App: Chart — window Patient list", {}, std::nullopt, false};
  snapshot.nodes.reserve(kElements);
  for (int i = 0; i < kElements; ++i) {
    ui_snapshot::UiNode node;
    node.depth = static_cast<std::size_t>(i % 11);
    // Integer division: elements 0 to 1665 are on screen, the other 3,334 are not.
    node.on_screen = i < kElements / 3;
    if (i % 4 == 0) {
      node.role = "text";
      node.name = "Section " + std::to_string(i / 4) + " of the chart";
    } else {
      node.role = i % 4 == 1 ? "button" : "textbox";
      node.name = "Field \"" + std::to_string(i) + "\" with a fairly long label";
      node.ref = "e" + std::to_string(i + 1);
      if (node.role == "textbox") node.value = "value " + std::to_string(i);
      // Comes after the textbox value so as to replace it, and gives a button a value it otherwise
      // lacks. Text elements never reach this: with 97, elements 97 (button) and 194 (textbox)
      // change but 388 does not, 39 in all.
      if (edited_every > 0 && i % edited_every == 0) node.value = "edited " + std::to_string(i);
      node.states = {"focused"};
    }
    snapshot.nodes.push_back(std::move(node));
  }
  return snapshot;
}

void BM_RenderPage(benchmark::State& state) {
  auto snapshot = large_snapshot(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(snapshot.render_page(1, ui_snapshot::kPageBudget));
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMicrosecond);

void BM_ChangeReport(benchmark::State& state) {
  // Both snapshots are built ahead of the loop, so only the report is timed.
  auto before = large_snapshot(0);
  auto after = large_snapshot(97);
  for (auto _ : state)
    benchmark::DoNotOptimize(after.render_after_change(&before, ui_snapshot::kPageBudget));
}
BENCHMARK(BM_ChangeReport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
