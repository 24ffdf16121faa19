// Streamed-body throughput of the HTTP client over loopback, plain and TLS; and a model call's
// time to the first byte of its streamed reply over TLS, on a pooled connection and on a new
// one (a new client for each call), side by side.
#include <benchmark/benchmark.h>

#include "net/http_client.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kChunks = 128;  // 32 MiB per request

asio::awaitable<std::size_t> read_stream(net::HttpClient& client, std::string url) {
  net::HttpRequest request{.url = std::move(url)};
  auto stream = co_await client.open(request);
  if (!stream) throw std::runtime_error(stream.error().display());
  std::size_t total = 0;
  for (;;) {
    auto chunk = co_await stream->read_chunk();
    if (!chunk) throw std::runtime_error(chunk.error().display());
    if (!*chunk) break;
    total += (*chunk)->size();
  }
  co_return total;
}

void streamed_throughput(benchmark::State& state, test::FakeBackend::Tls tls) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  test::FakeBackend backend(tls);
  backend.on_stream("GET", "/body",
                    {.headers = {{"Content-Type", "application/octet-stream"}},
                     .chunks = std::vector<std::string>(kChunks, std::string(kChunkBytes, 'x'))});
  net::HttpClient client(backend.tls_options());
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes += rt::block_on(runtime, read_stream(client, backend.url("/body")));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_StreamedBodyPlain(benchmark::State& state) {
  streamed_throughput(state, test::FakeBackend::Tls::off);
}
void BM_StreamedBodyTls(benchmark::State& state) {
  streamed_throughput(state, test::FakeBackend::Tls::on);
}
BENCHMARK(BM_StreamedBodyPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedBodyTls)->UseRealTime()->Unit(benchmark::kMillisecond);

// POSTs a model call and waits for the first piece of the streamed reply, then reads the rest.
asio::awaitable<void> first_byte(net::HttpClient& client, net::HttpRequest request,
                                 benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  auto stream = co_await client.open(request);
  if (!stream) throw std::runtime_error(stream.error().display());
  auto chunk = co_await stream->read_chunk();
  if (!chunk || !*chunk) throw std::runtime_error("no first piece");
  state.SetIterationTime(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  auto rest = co_await stream->read_all();
  if (!rest) throw std::runtime_error(rest.error().display());
}

void time_to_first_byte(benchmark::State& state, bool pooled) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  test::FakeBackend backend(test::FakeBackend::Tls::on);
  // A whole reply rather than a chunked stream: the fake backend closes the connection after a
  // streamed one, the real backend does not.
  backend.on("POST", "/api/computer/messages",
             {.status = 200,
              .headers = {{"Content-Type", "text/event-stream"}},
              .body = "event: message_start\ndata: {}\n\nevent: done\n\n"});
  net::HttpClient shared(backend.tls_options());
  const net::HttpRequest request{.method = "POST",
                                 .url = backend.url("/api/computer/messages"),
                                 .headers = {{"content-type", "application/json"}},
                                 .body = R"({"messages":[]})"};
  for (auto _ : state) {
    if (pooled) {
      rt::block_on(runtime, first_byte(shared, request, state));
    } else {
      net::HttpClient fresh(backend.tls_options());
      rt::block_on(runtime, first_byte(fresh, request, state));
    }
  }
}

void BM_ModelCallFirstByteNewConnection(benchmark::State& state) {
  time_to_first_byte(state, false);
}
void BM_ModelCallFirstBytePooled(benchmark::State& state) {
  time_to_first_byte(state, true);
}
BENCHMARK(BM_ModelCallFirstByteNewConnection)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCallFirstBytePooled)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
