// The conversations database at 10,000 and 100,000 stored conversations of about 16 KB each
// (a visit's worth of instructions, tool calls and results; every fifth with a screenshot):
// the first page of the history, the page at offset 9,000, a title search and one save, each
// beside the plain SQLite statement that returns the same rows from the same file (the floor),
// in interleaved pairs (floor, store, floor, store, ...): the counters are the medians of each
// side and their ratio.
// The files are made once and kept under /tmp (MARROWLIGHT_BENCH_DIR elsewhere); making the
// 100,000 takes a minute or two.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/database.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPage = 50;
constexpr const char* kAccount = "acct_bench";
constexpr const char* kQuery = "visit 12";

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

storage::Conversation realistic_conversation(int n) {
  auto c = storage::Conversation::create("conv-" + std::to_string(n),
                                         "Visit " + std::to_string(n) + " " + filler(n, 30),
                                         "claude-sonnet", "computer");
  c.created_at = 1700000000 + n;
  c.updated_at = 1700000000 + n;
  api::Message first{"user", {}};
  if (n % 5 == 0) {
    first.content.push_back(api::ContentBlock(
        api::ContentBlock::Image{{"base64", "image/jpeg", std::string(8000, 'Q')}}));
  } else {
    first.content.push_back(api::ContentBlock(api::ContentBlock::Text{filler(n + 3, 8000)}));
  }
  first.content.push_back(api::ContentBlock(api::ContentBlock::Text{filler(n, 400)}));
  c.messages.push_back(std::move(first));
  for (int step = 0; step < 10; ++step) {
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

fs::path bench_dir() {
  const char* dir = std::getenv("MARROWLIGHT_BENCH_DIR");
  return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

// One cached file per size, made through the store itself; the store and a plain connection
// open it side by side.
struct Store {
  explicit Store(int conversations) {
    file = bench_dir() /
           ("marrowlight-storage-bench-v" + std::to_string(storage::Database::kSchemaVersion) +
            "-" + std::to_string(conversations) + ".db");
    const fs::path ready = file.string() + ".ready";
    auto opened =
        storage::Database::open(file, [] { return std::optional<std::string>(kAccount); });
    if (!opened) std::abort();
    db = *opened;
    if (!fs::exists(ready)) {
      for (int n = 0; n < conversations; ++n) {
        if (!db->save(realistic_conversation(n))) std::abort();
      }
      std::ofstream(ready.string()) << "made\n";
    }
    if (sqlite3_open_v2(file.c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(plain, 5000);
    // The store's own settings: the write-ahead log (kept in the file) and syncing at
    // checkpoints only.
    if (sqlite3_exec(plain, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  ~Store() {
    for (auto& [sql, statement] : prepared)
      sqlite3_finalize(statement);
    sqlite3_close(plain);
    db.reset();
  }
  // The plain connection's statement for `sql`, prepared on first use and kept.
  sqlite3_stmt* statement(const char* sql) {
    auto& slot = prepared[sql];
    if (slot == nullptr && sqlite3_prepare_v2(plain, sql, -1, &slot, nullptr) != SQLITE_OK)
      std::abort();
    return slot;
  }
  fs::path file;
  std::shared_ptr<storage::Database> db;
  sqlite3* plain = nullptr;
  std::map<const char*, sqlite3_stmt*> prepared;
};

Store& store(int conversations) {
  static std::map<int, std::unique_ptr<Store>> stores;
  auto& slot = stores[conversations];
  if (!slot) slot = std::make_unique<Store>(conversations);
  return *slot;
}

// The floor: the store's own statement for the rows, word for word (the same columns, order and
// checks), prepared once and kept, as a program that asks for these rows again and again would.
// Each call binds, steps through the rows copying each column out as a caller must, and resets:
// what any program pays for these rows from this file.
std::size_t plain_rows(Store& store, const char* sql,
                       const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* statement = store.statement(sql);
  bind(statement);
  std::size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (sqlite3_column_type(statement, i) == SQLITE_TEXT) {
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        bytes += text.size();
      } else {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, i));
      }
    }
  }
  if (rc != SQLITE_DONE) std::abort();
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times the floor and the store in turn each iteration; false from either stops the benchmark.
void pairs(benchmark::State& state, const std::function<bool()>& floor,
           const std::function<bool()>& ours) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> floor_ms, store_ms;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!floor()) return;
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    if (!ours()) return;
    store_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (store_ms.empty()) return;
  state.counters["store_ms"] = median(store_ms);
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["ratio"] = median(store_ms) / median(floor_ms);
}

// The store's own statements, word for word.
constexpr const char* kPlainList =
    R"(SELECT id, title, created_at, updated_at, model, mode, message_count, total_input_tokens, total_output_tokens, synced_count, seq
             FROM conversations WHERE account_id IS ?3 ORDER BY updated_at DESC, seq LIMIT ?1 OFFSET ?2)";
constexpr const char* kPlainSearch =
    R"(SELECT c.id, c.title, c.created_at, c.updated_at, c.model, c.mode, c.message_count, c.total_input_tokens, c.total_output_tokens, c.synced_count, c.seq
             FROM conversation_titles t CROSS JOIN conversations c ON c.seq = t.rowid
             WHERE t.title LIKE ?1 AND c.title LIKE ?1 AND c.account_id IS ?3 ORDER BY c.updated_at DESC, c.seq LIMIT ?2)";
constexpr const char* kPlainSave = R"(INSERT INTO conversations
             (id, title, created_at, updated_at, model, mode, messages_json, turn_usage_json, total_input_tokens, total_output_tokens, voice_mode, account_id, run_outcome_json, synced_count, message_count)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14)
             ON CONFLICT(id) DO UPDATE SET title = excluded.title, created_at = excluded.created_at,
                     updated_at = excluded.updated_at, model = excluded.model, mode = excluded.mode,
                     messages_json = excluded.messages_json, turn_usage_json = excluded.turn_usage_json,
                     total_input_tokens = excluded.total_input_tokens,
                     total_output_tokens = excluded.total_output_tokens,
                     voice_mode = excluded.voice_mode, run_outcome_json = excluded.run_outcome_json,
                     message_count = excluded.message_count
                     WHERE conversations.account_id IS excluded.account_id AND conversations.message_count >= 0)";

void list_page(benchmark::State& state, int conversations, std::int64_t offset) {
  auto& s = store(conversations);
  pairs(
      state,
      [&] {
        benchmark::DoNotOptimize(plain_rows(s, kPlainList, [&](sqlite3_stmt* st) {
          sqlite3_bind_int64(st, 1, kPage);
          sqlite3_bind_int64(st, 2, offset);
          sqlite3_bind_text(st, 3, kAccount, -1, SQLITE_STATIC);
        }));
        return true;
      },
      [&] {
        auto rows = s.db->list(kPage, offset);
        if (!rows || rows->size() != kPage) {
          state.SkipWithError("short page");
          return false;
        }
        benchmark::DoNotOptimize(rows);
        return true;
      });
}

void search_titles(benchmark::State& state, int conversations) {
  auto& s = store(conversations);
  const std::string pattern = std::string("%") + kQuery + "%";
  pairs(
      state,
      [&] {
        benchmark::DoNotOptimize(plain_rows(s, kPlainSearch, [&](sqlite3_stmt* st) {
          sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(st, 2, kPage);
          sqlite3_bind_text(st, 3, kAccount, -1, SQLITE_STATIC);
        }));
        return true;
      },
      [&] {
        auto rows = s.db->search(kQuery, kPage);
        if (!rows || rows->empty()) {
          state.SkipWithError("nothing found");
          return false;
        }
        benchmark::DoNotOptimize(rows);
        return true;
      });
}

// The saved conversation keeps an old update time, so it never moves into the listed pages.
void save_one(benchmark::State& state, int conversations) {
  auto& s = store(conversations);
  auto c = realistic_conversation(conversations / 2);
  c.id = "bench-save";
  c.created_at = c.updated_at = 1;
  // Both sides are handed the conversation as a run hands it, so the floor writes its JSON texts
  // too, with the same writer: a program cannot store a conversation without writing them.
  pairs(
      state,
      [&] {
        const std::string messages = api::to_json_text(c.messages);
        const std::string usage = api::to_json_text(c.turn_usage);
        plain_rows(s, kPlainSave, [&](sqlite3_stmt* st) {
          sqlite3_bind_text(st, 1, c.id.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(st, 2, c.title.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(st, 3, c.created_at);
          sqlite3_bind_int64(st, 4, c.updated_at);
          sqlite3_bind_text(st, 5, c.model.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(st, 6, c.mode.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(st, 7, messages.c_str(), static_cast<int>(messages.size()),
                            SQLITE_STATIC);
          sqlite3_bind_text(st, 8, usage.c_str(), static_cast<int>(usage.size()), SQLITE_STATIC);
          sqlite3_bind_int64(st, 9, static_cast<std::int64_t>(c.total_input_tokens));
          sqlite3_bind_int64(st, 10, static_cast<std::int64_t>(c.total_output_tokens));
          sqlite3_bind_int64(st, 11, c.voice_mode ? 1 : 0);
          sqlite3_bind_text(st, 12, kAccount, -1, SQLITE_STATIC);
          sqlite3_bind_null(st, 13);
          sqlite3_bind_int64(st, 14, static_cast<std::int64_t>(c.messages.size()));
        });
        return true;
      },
      [&] {
        if (s.db->save(c)) return true;
        state.SkipWithError("save failed");
        return false;
      });
}

// What either side's save spends outside SQLite: writing the conversation's messages and usage
// as JSON text.
void serialize_only(benchmark::State& state, int conversations) {
  auto c = realistic_conversation(conversations / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(api::to_json_text(c.messages));
    benchmark::DoNotOptimize(api::to_json_text(c.turn_usage));
  }
}

void register_all() {
  for (int n : {10000, 100000}) {
    const std::string size = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("FirstPage" + size).c_str(), list_page, n, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PageAt9000" + size).c_str(), list_page, n, 9000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TitleSearch" + size).c_str(), search_titles, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SaveOne" + size).c_str(), save_one, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SaveSerializeOnly" + size).c_str(), serialize_only, n)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
