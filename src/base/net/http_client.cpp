#include "net/http_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <map>
#include <mutex>
#include <variant>

#include "net/connection.h"
#include "net/endpoint.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Large enough for the replies of web services; small enough to refuse a runaway peer.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kChunkSize = 64 * 1024;

std::unexpected<NetError> fail(const boost::system::error_code& ec, bool while_connecting) {
  return std::unexpected(detail::from_error_code(ec, while_connecting));
}

// A connection idle longer than this is not reused (servers close theirs after 5 to 120 s).
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr std::size_t kIdlePerDestination = 4;

beast::tcp_stream& lowest(detail::Connection& connection) {
  return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(*s); },
                    connection);
}

void close_connection(detail::Connection& connection) {
  boost::system::error_code ignored;
  auto& socket = lowest(connection).socket();
  if (socket.is_open()) {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
}

// Whether an idle connection is still good: the peer has neither closed it nor sent anything
// (a TLS close alert, say) since the last reply. Looks without reading.
bool still_open(detail::Connection& connection) {
  auto& socket = lowest(connection).socket();
  if (!socket.is_open()) return false;
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  char byte;
  const auto n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  const bool open = ec == asio::error::would_block && n == 0;
  socket.non_blocking(false, ec);
  return open;
}

}  // namespace

// Keep-alive connections waiting for the next request to their destination (scheme, host and
// port), most recent last. A socket belongs to the io_context it was made on: it is only handed
// to a request running on that context, and goes when that context shuts down (see
// IdleConnectionsOfContext), so no pooled socket outlives the services it needs.
struct ConnectionPool {
  struct Idle {
    detail::Connection connection;
    asio::execution_context* context;
    Clock::time_point since;
  };
  std::mutex mutex;
  std::map<std::string, std::vector<Idle>> idle;

  std::optional<detail::Connection> take(const std::string& destination,
                                         asio::execution_context& context) {
    std::vector<Idle> dropped;
    std::optional<detail::Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(destination);
      if (it == idle.end()) return std::nullopt;
      auto& list = it->second;
      for (std::size_t i = list.size(); i-- > 0 && !found;) {
        if (list[i].context != &context) continue;
        Idle candidate = std::move(list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (Clock::now() - candidate.since < kIdleLimit && still_open(candidate.connection))
          found = std::move(candidate.connection);
        else
          dropped.push_back(std::move(candidate));
      }
      if (list.empty()) idle.erase(it);
    }
    for (auto& stale : dropped)
      close_connection(stale.connection);
    return found;
  }

  void give_back(const std::string& destination, detail::Connection connection);

  // The context is shutting down: its sockets close while its services still exist.
  void drop(asio::execution_context& context) {
    std::vector<Idle> dropped;
    {
      std::lock_guard lock(mutex);
      for (auto it = idle.begin(); it != idle.end();) {
        auto& list = it->second;
        for (auto entry = list.begin(); entry != list.end();) {
          if (entry->context == &context) {
            dropped.push_back(std::move(*entry));
            entry = list.erase(entry);
          } else {
            ++entry;
          }
        }
        it = list.empty() ? idle.erase(it) : std::next(it);
      }
    }
    for (auto& entry : dropped)
      close_connection(entry.connection);
  }
};

namespace {

// One per io_context that ever pooled a connection: when the context shuts down (before its
// services are destroyed) it empties every pool of that context's connections. A pool may
// outlive the context, as a client kept by an object that outlives a runtime does.
class IdleConnectionsOfContext : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit IdleConnectionsOfContext(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<ConnectionPool>& pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& known) { return known.expired(); });
    for (const auto& known : pools_)
      if (known.lock() == pool) return;
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ConnectionPool>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& known : pools)
      if (auto pool = known.lock()) pool->drop(context());
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ConnectionPool>> pools_;
};

asio::execution_context& context_of(detail::Connection& connection) {
  return asio::query(lowest(connection).get_executor(), asio::execution::context);
}

}  // namespace

void ConnectionPool::give_back(const std::string& destination, detail::Connection connection) {
  lowest(connection).expires_never();
  auto& context = context_of(connection);
  std::optional<Idle> evicted;
  {
    std::lock_guard lock(mutex);
    auto& list = idle[destination];
    if (list.size() >= kIdlePerDestination) {
      evicted = std::move(list.front());
      list.erase(list.begin());
    }
    list.push_back({std::move(connection), &context, Clock::now()});
  }
  if (evicted) close_connection(evicted->connection);
}

struct HttpStream::Impl {
  detail::Connection stream;
  // Where the connection goes back once the reply was read to its end on a keep-alive
  // connection; it then belongs to the pool.
  std::weak_ptr<ConnectionPool> pool;
  std::string destination;
  bool pooled = false;
  std::optional<Clock::time_point> deadline;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  int status = 0;
  std::string reason;
  Headers headers;
  bool finished = false;
  std::vector<char> scratch;

  beast::tcp_stream& tcp() { return lowest(stream); }
  void arm_deadline() {
    if (deadline)
      tcp().expires_at(*deadline);
    else
      tcp().expires_never();
  }
  void close() {
    if (!pooled) close_connection(stream);
  }
  // At the end of the reply: back to the pool when the server keeps the connection, else closed.
  void release() {
    auto owner = pool.lock();
    // Bytes beyond the reply would belong to no request: such a connection is not reused.
    if (owner && parser.is_done() && parser.get().keep_alive() && buffer.size() == 0) {
      pooled = true;
      asio::use_service<IdleConnectionsOfContext>(context_of(stream)).add(owner);
      owner->give_back(destination, std::move(stream));
      return;
    }
    close();
  }
};

namespace {

http::request<http::string_body> build_request(const HttpRequest& request,
                                               const detail::Endpoint& endpoint) {
  http::request<http::string_body> message;
  auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    message.method_string(request.method);
  else
    message.method(verb);
  message.target(endpoint.target);
  message.version(11);
  message.set(http::field::host, endpoint.host_header);
  for (const auto& [name, value] : request.headers.fields())
    message.insert(name, value);
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put ||
      verb == http::verb::patch) {
    message.body() = request.body;
    message.prepare_payload();
  }
  return message;
}

}  // namespace

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() {
  if (impl_) impl_->close();
}

int HttpStream::status() const {
  return impl_->status;
}
const std::string& HttpStream::reason() const {
  return impl_->reason;
}
const Headers& HttpStream::headers() const {
  return impl_->headers;
}
void HttpStream::abort() {
  impl_->finished = true;
  impl_->close();
}

asio::awaitable<std::expected<std::optional<std::string>, NetError>> HttpStream::read_chunk() {
  auto& impl = *impl_;
  // One scratch buffer per stream; each piece is copied out at its real size.
  auto& chunk = impl.scratch;
  chunk.resize(kChunkSize);
  while (!impl.finished) {
    if (impl.parser.is_done()) break;
    auto& body = impl.parser.get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    body.more = true;
    impl.arm_deadline();
    auto [error, ignored] = co_await std::visit(
        [&](auto& stream) {
          return http::async_read_some(*stream, impl.buffer, impl.parser, kTuple);
        },
        impl.stream);
    if (error == http::error::need_buffer) error = {};
    std::size_t produced = chunk.size() - impl.parser.get().body().size;
    if (error) {
      impl.finished = true;
      impl.close();
      co_return fail(error, false);
    }
    if (produced > 0) co_return std::optional<std::string>(std::in_place, chunk.data(), produced);
  }
  if (!impl.finished) {
    impl.finished = true;
    impl.release();
  }
  co_return std::optional<std::string>();
}

asio::awaitable<std::expected<std::string, NetError>> HttpStream::read_all(std::size_t limit) {
  std::string body;
  for (;;) {
    auto chunk = co_await read_chunk();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    if (body.size() + (*chunk)->size() > limit) {
      abort();
      co_return std::unexpected(
          NetError{NetErrorKind::protocol, fmt::format("body over {} bytes", limit), false});
    }
    body += **chunk;
  }
}

struct HttpClient::Shared {
  std::expected<std::shared_ptr<ssl::context>, NetError> tls;
  ProxySettings proxies;
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
};

HttpClient::HttpClient(TlsOptions tls)
    : shared_(std::make_shared<Shared>(
          Shared{detail::make_client_tls_context(tls), ProxySettings::from_environment()})) {}
HttpClient::~HttpClient() = default;

asio::awaitable<std::expected<HttpStream, NetError>> HttpClient::open(HttpRequest request) {
  auto endpoint = detail::parse_endpoint(request.url, false);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  if (auto problem = header_problem(request.headers)) {
    co_return std::unexpected(NetError{NetErrorKind::invalid_header, std::move(*problem), true});
  }
  if (endpoint->tls && !shared_->tls) co_return std::unexpected(shared_->tls.error());
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;

  const std::string destination =
      fmt::format("{}://{}:{}", endpoint->tls ? "https" : "http", endpoint->host, endpoint->port);
  auto message = build_request(request, *endpoint);
  const auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  // A pooled connection first; should the server have closed it just as the request went out
  // (nothing of a reply came back), the request goes again once on a new connection.
  std::optional<HttpStream> opened;
  for (bool reusing = true; !opened;) {
    std::optional<detail::Connection> connection;
    if (reusing) connection = shared_->pool->take(destination, context);
    reusing = connection.has_value();
    if (!connection) {
      std::shared_ptr<ssl::context> tls;
      if (endpoint->tls) tls = *shared_->tls;
      auto proxy = shared_->proxies.for_target(endpoint->tls, endpoint->host, endpoint->port);
      auto connecting = detail::connect(*endpoint, std::move(tls), deadline, std::move(proxy));
      auto connected = co_await std::move(connecting);
      if (!connected) co_return std::unexpected(connected.error());
      connection = std::move(*connected);
    }
    auto impl_owner = std::make_unique<HttpStream::Impl>();
    impl_owner->stream = std::move(*connection);
    impl_owner->deadline = deadline;
    impl_owner->pool = shared_->pool;
    impl_owner->destination = destination;
    // Owned by the stream from here, so every early return closes the connection.
    HttpStream stream(std::move(impl_owner));
    auto& impl = *stream.impl_;

    impl.arm_deadline();
    auto [write_error, written] = co_await std::visit(
        [&](auto& s) { return http::async_write(*s, message, kTuple); }, impl.stream);
    if (write_error && reusing) continue;
    if (write_error) co_return fail(write_error, false);

    impl.parser.header_limit(kHeaderLimit);
    impl.parser.body_limit(boost::none);
    // The reply to HEAD announces a body it never sends: it ends at its headers. (Replies 1xx,
    // 204 and 304 carry no body whatever their headers say; the parser knows those.)
    if (iequals(request.method, "HEAD")) impl.parser.skip(true);
    impl.arm_deadline();
    auto [read_error, read] = co_await std::visit(
        [&](auto& s) { return http::async_read_header(*s, impl.buffer, impl.parser, kTuple); },
        impl.stream);
    const bool nothing_came = impl.buffer.size() == 0 && !impl.parser.got_some();
    if (read_error && reusing && nothing_came && read_error != beast::error::timeout) continue;
    if (read_error) co_return fail(read_error, false);
    opened.emplace(std::move(stream));
  }
  auto& impl = *opened->impl_;
  const auto& head = impl.parser.get();
  impl.status = static_cast<int>(head.result_int());
  impl.reason = std::string(head.reason());
  for (const auto& field : head) {
    impl.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  // A reply without a body (204, 304, HEAD) is complete already.
  if (impl.parser.is_done()) {
    impl.finished = true;
    impl.release();
  }
  co_return std::move(*opened);
}

asio::awaitable<std::expected<HttpResponse, NetError>> HttpClient::send(HttpRequest request) {
  auto stream = co_await open(std::move(request));
  if (!stream) co_return std::unexpected(stream.error());
  HttpResponse response;
  response.status = stream->status();
  response.reason = stream->reason();
  response.headers = stream->headers();
  auto body = co_await stream->read_all();
  if (!body) co_return std::unexpected(body.error());
  response.body = std::move(*body);
  co_return response;
}

}  // namespace net
