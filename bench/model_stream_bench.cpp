// The model reply reader: parse throughput on a 1 MB event stream, and the time a call takes
// from the end of the reply body to its returned result.
#include <benchmark/benchmark.h>

#include <atomic>

#include "api/anthropic_client.h"
#include "api/stream.h"
#include "backend/session_file.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"

namespace {

// Frames one JSON text as a server-sent event. The blank line made by the second newline ends the
// event, so the JSON itself must hold no raw line break.
std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

// A reply like the proxy sends: thinking, text and a tool call in small deltas, pings between.
std::string recorded_stream(std::size_t target_bytes) {
  // The two raw literals join into one JSON object, so the first ends in a comma and the second
  // opens with the next key.
  std::string out = "event: message_start\n" +
                    sse(R"({"type":"message_start","message":{"usage":{"input_tokens":1200,)"
                        R"("cache_read_input_tokens":40000,"cache_creation_input_tokens":0}}})");
  int index = 0;
  // The size is checked only between rounds, so the body ends on a finished tool block and runs
  // past the target by up to one round plus the closing events.
  while (out.size() < target_bytes) {
    out += sse(R"({"type":"content_block_start","index":)" + std::to_string(index) +
               R"(,"content_block":{"type":"thinking","thinking":""}})");
    for (int i = 0; i < 40; ++i)
      out += "event: content_block_delta\n" +
             sse(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                 R"(,"delta":{"type":"thinking_delta","thinking":"The schedule shows — é )"
                 R"(three patients \"due\" today, "}})");
    out += sse(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
               R"(,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM1gbcDa9GJwZA"}})");
    out += sse(R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    // The thinking block takes the even index and the tool call the odd one after it, so deltas of
    // the two never share an index within a round.
    ++index;
    out += sse(R"({"type":"ping"})");
    out += sse(R"({"type":"content_block_start","index":)" + std::to_string(index) +
               R"(,"content_block":{"type":"tool_use","id":"toolu_01","name":"ui_batch"}})");
    // The pieces must join into one valid JSON text: the first opens the actions array, the other
    // 19 each add an object with a trailing comma, and the closing piece supplies an empty object
    // so that the last comma has something after it.
    for (int i = 0; i < 20; ++i)
      out += sse(
          R"({"type":"content_block_delta","index":)" + std::to_string(index) +
          R"(,"delta":{"type":"input_json_delta","partial_json":")" +
          std::string(i == 0 ? R"({\"actions\":[)" : R"({\"action\":\"click\",\"ref\":\"e12\"},)") +
          R"("}})");
    out += sse(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
               R"(,"delta":{"type":"input_json_delta","partial_json":"{}]}"}})");
    out += sse(R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    // Indexes stay within 0 to 63: the tool call at 63 is followed by a thinking block at 0 again,
    // so later rounds reuse the numbers of earlier, already stopped blocks.
    index = (index + 1) % 64;
  }
  out += sse(R"({"type":"message_delta","usage":{"output_tokens":5000}})");
  out += sse(R"({"type":"message_stop"})");
  return out;
}

// Every data line of the stream is an event the reader acts on, so the benchmark times reading
// rather than skipping.
bool every_data_line_is_json(std::string_view body) {
  // Cuts one line off the front per pass. An empty line gives end 0 and still moves on by one
  // character, so the loop always ends; a last line without a newline is checked before the break.
  while (!body.empty()) {
    const auto end = body.find('\n');
    const auto line = body.substr(0, end);
    if (line.starts_with("data: ") && !core::parse_json(line.substr(6))) return false;
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return true;
}

void BM_ParseRecordedStream(benchmark::State& state) {
  const std::string body = recorded_stream(1 << 20);
  // Runs before the timed loop, so the check costs no measured time, and an error raised here
  // keeps the loop from running.
  if (!every_data_line_is_json(body)) state.SkipWithError("the recorded stream is not valid");
  // Chunks of the size a TLS read typically hands over.
  constexpr std::size_t kChunk = 16 * 1024;
  for (auto _ : state) {
    std::size_t events = 0;
    // A fresh reader for each iteration, because it gathers the blocks of the reply it is fed; a
    // reused one would start from the state the previous body left.
    api::StreamReader reader([&](api::StreamEvent) { ++events; }, core::real_clock(),
                             core::real_clock().now());
    // Chunk borders fall wherever 16,384 bytes end, in the middle of a line or of a UTF-8
    // character too, so the reader must carry the unfinished part over to the next feed.
    for (std::size_t at = 0; at < body.size(); at += kChunk)
      if (!reader.feed(std::string_view(body).substr(at, kChunk))) state.SkipWithError("failed");
    // Using the results keeps the optimizer from dropping the work that made them.
    benchmark::DoNotOptimize(reader.blocks().size());
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseRecordedStream)->Unit(benchmark::kMillisecond);

// The real clock, remembering its first reading: the call's start mark.
class MarkingClock final : public core::Clock {
 public:
  Instant now() const override {
    auto t = std::chrono::steady_clock::now();
    // Only the first reading after a reset is kept; later readings during the same call leave the
    // mark alone.
    if (!first_) first_ = t;
    return t;
  }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  Duration begin_sleep(Duration d) override { return d; }
  void reset() { first_.reset(); }
  // Valid only once now() has run since the last reset, as it reads the optional without a check.
  Instant first() const { return *first_; }

 private:
  // Mutable because now() is const in the clock interface yet has to record the mark.
  mutable std::optional<Instant> first_;
};

// From the moment the call saw the body end to the moment its result was back with the caller.
void BM_LastByteToResult(benchmark::State& state) {
  test::TempHome home;
  test::FakeBackend server;
  (void)backend::write_session_token(home.root() / "session", "bench-token");
  auto session = std::make_shared<backend::Backend>(server.url(), home.root() / "session");
  const std::string body = recorded_stream(1 << 20);
  std::vector<std::string> chunks;
  // The body is cut beforehand into pieces of 64 KiB, the last one shorter, so no cutting happens
  // while a call is timed.
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024)
    chunks.push_back(body.substr(at, 64 * 1024));
  server.on_stream("POST", "/api/computer/messages", {.chunks = chunks});
  MarkingClock clock;
  api::AnthropicClient client("bench-model", session, false, clock);
  rt::Runtime runtime;
  double total_us = 0;
  for (auto _ : state) {
    // Must come before each call: without it the mark of the first iteration would stay, and each
    // later tail would also count the calls in between.
    clock.reset();
    auto [sender, receiver] = rt::channel<api::StreamEvent>();
    auto result = rt::block_on(
        runtime, client.send_message_streaming({{"user", {api::ContentBlock::Text{"go"}}}},
                                               std::move(sender), api::AgentMode::Computer, false));
    // Read before the result is examined, so that the check does not count towards the tail.
    const auto returned = std::chrono::steady_clock::now();
    if (!result) {
      state.SkipWithError("call failed");
      break;
    }
    // stream_end_at counts from the call's start, so adding the mark turns it into a point in
    // time. With a mark at 10.000 s, a stream end at 0.250 s and a return at 10.2504 s, the tail
    // is 400 us.
    const auto tail = returned - (clock.first() + result->stream_end_at);
    total_us += std::chrono::duration<double, std::micro>(tail).count();
  }
  // The mean tail per call. The lower bound of 1 keeps the division defined when no iteration was
  // counted.
  state.counters["last_byte_to_result_us"] = benchmark::Counter(
      total_us / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
// The time column shows the whole call, transfer included; the tail appears only in the counter.
BENCHMARK(BM_LastByteToResult)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
