// The model reply reader: parse throughput on a 1 MB event stream, and the time a call takes
// from the end of the reply body to its returned result.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/anthropic_client.h"
#include "api/stream.h"
#include "backend/session_file.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"

namespace {

std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

// A reply like the proxy sends, in the order and sizes of a real one: the usage at its start, a
// thinking block and its signature, a text block, a tool call whose input arrives in pieces of a
// few words, pings between, and the output usage before the stop. `rounds` repeats the three
// blocks (a long reply), each under its own index as the proxy numbers them.
std::string recorded_reply(int rounds) {
  std::string out = "event: message_start\n" +
                    sse(R"({"type":"message_start","message":{"id":"msg_01","type":"message",)"
                        R"("role":"assistant","model":"m","content":[],"stop_reason":null,)"
                        R"("usage":{"input_tokens":1200,"cache_read_input_tokens":40000,)"
                        R"("cache_creation_input_tokens":0,"output_tokens":1}}})");
  int index = 0;
  auto event = [&out](std::string_view name, std::string_view json) {
    out += "event: ";
    out += name;
    out += "\n" + sse(json);
  };
  auto delta = [&](std::string_view body) {
    event("content_block_delta", R"({"type":"content_block_delta","index":)" +
                                     std::to_string(index) + R"(,"delta":)" + std::string(body) +
                                     "}");
  };
  for (int round = 0; round < rounds; ++round) {
    event("content_block_start", R"({"type":"content_block_start","index":)" +
                                     std::to_string(index) +
                                     R"(,"content_block":{"type":"thinking","thinking":""}})");
    for (int i = 0; i < 40; ++i)
      delta(R"({"type":"thinking_delta","thinking":"The schedule shows — é three patients )"
            R"(\"due\" today, "})");
    delta(R"({"type":"signature_delta","signature":"EqQBCgIYAhIM1gbcDa9GJwZAbC3xRzYw"})");
    event("content_block_stop",
          R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    ++index;
    event("ping", R"({"type": "ping"})");
    event("content_block_start", R"({"type":"content_block_start","index":)" +
                                     std::to_string(index) +
                                     R"(,"content_block":{"type":"text","text":""}})");
    for (int i = 0; i < 30; ++i)
      delta(R"({"type":"text_delta","text":"I'll open the chart of Mrs. Müller \u2014 next, "})");
    event("content_block_stop",
          R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    ++index;
    event("content_block_start",
          R"({"type":"content_block_start","index":)" + std::to_string(index) +
              R"(,"content_block":{"type":"tool_use","id":"toolu_01A","name":"ui_batch",)"
              R"("input":{}}})");
    delta(R"({"type":"input_json_delta","partial_json":""})");
    delta(R"({"type":"input_json_delta","partial_json":"{\"actions\": ["})");
    for (int i = 0; i < 20; ++i) {
      delta(R"({"type":"input_json_delta","partial_json":"{\"action\": \"click\", "})");
      delta(R"({"type":"input_json_delta","partial_json":"\"ref\": \"e12\"}, "})");
      if (i % 8 == 0) event("ping", R"({"type": "ping"})");
    }
    delta(R"({"type":"input_json_delta","partial_json":"{\"action\": \"wait\"}]}"})");
    event("content_block_stop",
          R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    ++index;
  }
  event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use",)"
                         R"("stop_sequence":null},"usage":{"output_tokens":5000}})");
  event("message_stop", R"({"type":"message_stop"})");
  return out;
}

// Every data line of the stream is valid JSON, and every tool call's input, once its pieces are
// joined, is too: the benchmark times reading a reply, not skipping a broken one.
bool is_valid_reply(std::string_view body) {
  std::map<std::int64_t, std::string> inputs;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const auto line = body.substr(0, end);
    if (line.starts_with("data: ")) {
      auto event = core::parse_json(line.substr(6));
      if (!event) return false;
      const auto type = event->value("type", "");
      const auto index = event->value("index", std::int64_t{0});
      if (type == "content_block_delta" &&
          event->at("delta").value("type", "") == "input_json_delta")
        inputs[index] += event->at("delta").value("partial_json", "");
      if (type == "content_block_stop" && inputs.contains(index) &&
          !core::parse_json(inputs[index])) {
        return false;
      }
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return !inputs.empty();
}

// The data lines of the stream, as a plain reader would split them.
std::vector<std::string_view> data_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const auto line = body.substr(0, end);
    if (line.starts_with("data: ")) lines.push_back(line.substr(6));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

// A reply of about 1 MB, read in chunks of the size a TLS read typically hands over.
constexpr int kRounds = 100;
constexpr std::size_t kChunk = 16 * 1024;

// Reads the whole body with a fresh reader on each round.
void read_whole_reply(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::size_t events = 0;
    api::StreamReader reader([&](api::StreamEvent) { ++events; }, core::real_clock(),
                             core::real_clock().now());
    for (std::size_t at = 0; at < body.size(); at += kChunk)
      if (!reader.feed(std::string_view(body).substr(at, kChunk))) state.SkipWithError("failed");
    if (reader.blocks().size() != 3 * kRounds || !reader.stopped())
      state.SkipWithError("the reply was not read whole");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ReadReply(benchmark::State& state) {
  const std::string body = recorded_reply(kRounds);
  if (!is_valid_reply(body)) state.SkipWithError("the recorded reply is not valid");
  read_whole_reply(state, body);
}
BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond);

// The same reply with every event's members in key order, as a writer that sorts them would
// send it (a delta's type then follows its text): the deltas are not in the form the proxy
// writes, so the reader takes them from the parser's events.
std::string sorted_members_reply(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const auto line = body.substr(0, end);
    if (line.starts_with("data: "))
      out += "data: " + core::to_json_text(*core::parse_json(line.substr(6)));
    else
      out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return out;
}

void BM_ReadReplySortedMembers(benchmark::State& state) {
  const std::string body = sorted_members_reply(recorded_reply(kRounds));
  if (!is_valid_reply(body)) state.SkipWithError("the sorted reply is not valid");
  read_whole_reply(state, body);
}
BENCHMARK(BM_ReadReplySortedMembers)->Unit(benchmark::kMillisecond);

// The anchor: nlohmann's own parser over the same data lines, already split, doing nothing with
// what it built.
void BM_ParseDataLinesOnly(benchmark::State& state) {
  const std::string body = recorded_reply(kRounds);
  const auto lines = data_lines(body);
  for (auto _ : state) {
    for (auto line : lines) {
      auto value = nlohmann::json::parse(line);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseDataLinesOnly)->Unit(benchmark::kMillisecond);

// The real clock, remembering its first reading: the call's start mark.
class MarkingClock final : public core::Clock {
 public:
  Instant now() const override {
    auto t = std::chrono::steady_clock::now();
    if (!first_) first_ = t;
    return t;
  }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  Duration begin_sleep(Duration d) override { return d; }
  void reset() { first_.reset(); }
  Instant first() const { return *first_; }

 private:
  mutable std::optional<Instant> first_;
};

// From the moment the call saw the body end to the moment its result was back with the caller.
void BM_LastByteToResult(benchmark::State& state) {
  test::TempHome home;
  test::FakeBackend server;
  (void)backend::write_session_token(home.root() / "session", "bench-token");
  auto session = std::make_shared<backend::Backend>(server.url(), home.root() / "session");
  const std::string body = recorded_reply(kRounds);
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024)
    chunks.push_back(body.substr(at, 64 * 1024));
  server.on_stream("POST", "/api/computer/messages", {.chunks = chunks});
  MarkingClock clock;
  api::AnthropicClient client("bench-model", session, false, clock);
  rt::Runtime runtime;
  double total_us = 0;
  for (auto _ : state) {
    clock.reset();
    auto [sender, receiver] = rt::channel<api::StreamEvent>();
    auto result = rt::block_on(
        runtime, client.send_message_streaming({{"user", {api::ContentBlock::Text{"go"}}}},
                                               std::move(sender), api::AgentMode::Computer, false));
    const auto returned = std::chrono::steady_clock::now();
    if (!result) {
      state.SkipWithError("call failed");
      break;
    }
    const auto tail = returned - (clock.first() + result->stream_end_at);
    total_us += std::chrono::duration<double, std::micro>(tail).count();
  }
  state.counters["last_byte_to_result_us"] = benchmark::Counter(
      total_us / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_LastByteToResult)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
