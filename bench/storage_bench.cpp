// The conversations database with 10,000 stored conversations of realistic size (a visit's worth
// of instructions, tool calls, results and one small screenshot each): saving one conversation,
// listing a page of the history and searching titles, in milliseconds per operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/database.h"

namespace {

namespace fs = std::filesystem;

constexpr int kConversations = 10000;

// Repeatable text made of 30-character slices. The start depends on the seed and the length so
// far: seed 1 begins at offsets 7, 37, 27 and 17, then repeats. Offsets stay below 40, so each
// slice lies within the word list. Seeds 40 apart give the same text.
std::string filler(int seed, std::size_t length) {
  static const std::string words =
      "patient refill lisinopril order pharmacy chart visit note fax prior authorization lab "
      "result follow up appointment schedule insurance ";
  std::string out;
  while (out.size() < length)
    out += words.substr((seed * 7 + out.size()) % 40, 30);
  out.resize(length);
  return out;
}

// Everything follows from n, so the same n rebuilds the same conversation under the same id. It
// holds 21 messages: the opening one with the image, then ten pairs of tool call and result.
storage::Conversation realistic_conversation(int n) {
  auto c = storage::Conversation::create("conv-" + std::to_string(n),
                                         "Visit " + std::to_string(n) + " " + filler(n, 30),
                                         "claude-sonnet", "computer");
  // Gives each conversation its own update time, rising with n.
  c.updated_at = 1700000000 + n;
  c.messages.push_back(api::Message{"user",
                                    {api::ContentBlock(api::ContentBlock::Image{
                                         {"base64", "image/jpeg", std::string(8000, 'Q')}}),
                                     api::ContentBlock(api::ContentBlock::Text{filler(n, 400)})}});
  for (int step = 0; step < 10; ++step) {
    // The call and its result share this id, which is what pairs them.
    std::string id = "toolu_" + std::to_string(n) + "_" + std::to_string(step);
    c.messages.push_back(
        api::Message{"assistant",
                     {api::ContentBlock(api::ContentBlock::Text{filler(n + step, 200)}),
                      api::ContentBlock(api::ContentBlock::ToolUse{
                          id, "ui_act",
                          core::Json{{"ref", "e" + std::to_string(step)}, {"action", "click"}}})}});
    c.messages.push_back(api::Message{
        "user",
        {api::ContentBlock(api::ContentBlock::ToolResult{
            id, {api::ToolResultContent(api::ToolResultContent::Text{filler(step, 300)})}})}});
  }
  for (int turn = 0; turn < 10; ++turn)
    c.add_usage(api::Usage{1200, 85, 0, 1100}, "claude-sonnet");
  return c;
}

struct Store {
  Store() {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a string it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "storage-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    db = *storage::Database::open(dir / "conversations.db",
                                  [] { return std::optional<std::string>("acct_bench"); });
    // A failed save aborts, because the figures would otherwise describe a smaller store than the
    // one intended.
    for (int n = 0; n < kConversations; ++n) {
      if (!db->save(realistic_conversation(n))) std::abort();
    }
  }
  ~Store() {
    // Lets go of the database before its directory is deleted; left to the member's destructor,
    // that would happen only after the files were gone.
    db.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<storage::Database> db;
};

// Built on the first call and kept until the program exits, so the 10,000 saves are paid once.
// Each benchmark calls it before its loop, which keeps the filling out of the timing.
Store& store() {
  static Store s;
  return s;
}

void BM_SaveConversation(benchmark::State& state) {
  auto& s = store();
  // Takes the id conv-5000, which the store already holds, so the benchmark saves a known
  // conversation again instead of adding a new one.
  auto c = realistic_conversation(kConversations / 2);
  for (auto _ : state) {
    // Each save carries a changed value, never exactly what was stored before.
    c.updated_at += 1;
    if (!s.db->save(c)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveConversation)->Unit(benchmark::kMillisecond);

void BM_ListFirstPage(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state)
    benchmark::DoNotOptimize(s.db->list(50, 0));
}
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);

// The same page size as the first-page benchmark, but 9,000 entries in, so the two together show
// what the depth costs.
void BM_ListDeepPage(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state)
    benchmark::DoNotOptimize(s.db->list(50, 9000));
}
BENCHMARK(BM_ListDeepPage)->Unit(benchmark::kMillisecond);

// Ignoring case, 111 titles begin with this text: number 12, 120 to 129 and 1200 to 1299. That is
// more than the 50 asked for.
void BM_SearchTitles(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state)
    benchmark::DoNotOptimize(s.db->search("visit 12", 50));
}
BENCHMARK(BM_SearchTitles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
