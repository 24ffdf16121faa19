// Streamed-body throughput of the HTTP client over loopback, plain and TLS.
#include <benchmark/benchmark.h>

#include "net/http_client.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kChunks = 128;  // 32 MiB per request

// The client is held by reference and must outlive the coroutine; the URL is taken by value, so
// the coroutine's frame owns it across suspensions.
asio::awaitable<std::size_t> read_stream(net::HttpClient& client, std::string url) {
  net::HttpRequest request{.url = std::move(url)};
  auto stream = co_await client.open(request);
  if (!stream) throw std::runtime_error(stream.error().display());
  std::size_t total = 0;
  for (;;) {
    auto chunk = co_await stream->read_chunk();
    if (!chunk) throw std::runtime_error(chunk.error().display());
    // A chunk has two layers: an error throws above, while a success holding no chunk marks the
    // end of the body.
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
  // The client takes its TLS options from the backend it will call, so one function serves both
  // the plain and the TLS run.
  net::HttpClient client(backend.tls_options());
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes += rt::block_on(runtime, read_stream(client, backend.url("/body")));
  // Counts the bytes that arrived, not the size the body should have.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_StreamedBodyPlain(benchmark::State& state) {
  streamed_throughput(state, test::FakeBackend::Tls::off);
}
void BM_StreamedBodyTls(benchmark::State& state) {
  streamed_throughput(state, test::FakeBackend::Tls::on);
}
// Wall time, since the transfer also runs on the runtime's I/O thread, which the CPU time of the
// benchmark's thread leaves out.
BENCHMARK(BM_StreamedBodyPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedBodyTls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
