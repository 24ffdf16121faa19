#include "net/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "rt/runtime.h"
#include "support/connect_proxy.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;

// Sets the proxy variables for one test and restores them after.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy",  "NO_PROXY",    "no_proxy"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string describe(const std::optional<net::ProxyServer>& proxy) {
  if (!proxy) return "direct";
  return proxy->host + ":" + proxy->port + (proxy->authorization.empty() ? "" : " ") +
         proxy->authorization;
}

TEST(ProxySettings, ReadsTheProxyAddressesFromTheEnvironment) {
  struct Case {
    const char* upper;
    const char* lower;
    std::string expected;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", nullptr, "proxy.example:3128"},
      {"proxy.example:8080", nullptr, "proxy.example:8080"},
      {"http://proxy.example", nullptr, "proxy.example:80"},
      {"http://[fd00::1]:3128/", nullptr, "fd00::1:3128"},
      {"http://user:s%40cret@proxy.example:3128", nullptr,
       "proxy.example:3128 Basic dXNlcjpzQGNyZXQ="},
      // The lower-case spelling wins.
      {"http://upper:1", "http://lower:2", "lower:2"},
      // Unusable addresses are left out (and logged).
      {"https://proxy.example:3128", nullptr, "direct"},
      {"socks5://proxy.example:1080", nullptr, "direct"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment environment;
    environment.set("HTTPS_PROXY", c.upper);
    if (c.lower) environment.set("https_proxy", c.lower);
    const auto settings = net::ProxySettings::from_environment();
    EXPECT_EQ(describe(settings.for_target(true, "api.marrowlight.com", "443")), c.expected)
        << c.upper;
    // HTTPS_PROXY is for TLS only.
    EXPECT_EQ(describe(settings.for_target(false, "api.marrowlight.com", "80")), "direct");
  }
}

TEST(ProxySettings, LoopbackAndNoProxyHostsAreReachedDirectly) {
  ProxyEnvironment environment;
  environment.set("HTTPS_PROXY", "http://proxy:3128");
  environment.set("HTTP_PROXY", "http://plain-proxy:3128");
  environment.set("NO_PROXY", " example.com, .corp.test ,internal:8443,[fd00::2]:9");
  const auto settings = net::ProxySettings::from_environment();
  struct Case {
    bool tls;
    const char* host;
    const char* port;
    const char* expected;
  };
  const Case cases[] = {
      {true, "localhost", "443", "direct"},
      {true, "LocalHost.", "9222", "direct"},
      {true, "127.0.0.1", "443", "direct"},
      {true, "::1", "443", "direct"},
      {true, "127.0.0.2", "443", "direct"},
      {false, "127.255.255.254", "80", "direct"},
      {true, "128.0.0.1", "443", "proxy:3128"},
      {false, "localhost", "80", "direct"},
      {false, "api.marrowlight.com", "80", "plain-proxy:3128"},
      {true, "example.com", "443", "direct"},
      {true, "a.b.example.com", "443", "direct"},
      {true, "badexample.com", "443", "proxy:3128"},
      {true, "corp.test", "443", "direct"},
      {true, "x.CORP.test", "443", "direct"},
      {true, "internal", "8443", "direct"},
      {true, "internal", "443", "proxy:3128"},
      {true, "fd00::2", "9", "direct"},
      {true, "fd00::2", "10", "proxy:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(settings.for_target(c.tls, c.host, c.port)), c.expected)
        << c.host << ":" << c.port;
  }

  environment.set("NO_PROXY", "*");
  EXPECT_EQ(describe(net::ProxySettings::from_environment().for_target(true, "api.x", "443")),
            "direct");
  // Loopback stays direct whatever NO_PROXY says.
  environment.set("NO_PROXY", "");
  EXPECT_EQ(describe(net::ProxySettings::from_environment().for_target(true, "::1", "443")),
            "direct");
}

// One rule decides both whether plain http may carry a token and whether a proxy is skipped.
TEST(LoopbackHost, IsThisComputerAndNothingElse) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST.", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.2", true},
      {"::ffff:10.0.0.1", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"localhost.example.com", false},
      {"127.0.0.1.example.com", false},
      {"127.1", false},  // not dotted-quad: a name to the URL parser, so one rule for both
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::is_loopback_host(c.host), c.loopback) << c.host;
  }
}

class ProxiedClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime, std::move(task));
  }

  ProxyEnvironment environment;
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::ConnectProxy proxy;
};

TEST_F(ProxiedClientTest, HttpsGoesThroughATunnelAndLoopbackDoesNot) {
  test::FakeBackend remote(test::FakeBackend::Tls::on, "127.0.0.2");
  test::FakeBackend local(test::FakeBackend::Tls::on);
  remote.on("GET", "/hello", {.status = 200, .body = "through the proxy"});
  local.on("GET", "/hello", {.status = 200, .body = "direct"});
  proxy.route("backend.test", "127.0.0.2");
  environment.set("HTTPS_PROXY", proxy.url());
  environment.set("NO_PROXY", "localhost,127.0.0.1");

  net::HttpClient client(remote.tls_options());
  auto reply =
      run(client.send({.url = fmt::format("https://backend.test:{}/hello", remote.port())}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "through the proxy");
  // The target's own name travels in the request, not the proxy's.
  EXPECT_EQ(remote.requests().at(0).headers.get("host"),
            fmt::format("backend.test:{}", remote.port()));

  net::HttpClient local_client(local.tls_options());
  auto direct = run(local_client.send({.url = local.url("/hello")}));
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(direct->body, "direct");

  const auto tunnels = proxy.tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].target, fmt::format("backend.test:{}", remote.port()));
  EXPECT_EQ(tunnels[0].authorization, "");
  EXPECT_EQ(proxy.connections(), 1u);
}

TEST_F(ProxiedClientTest, PlainHttpAndWebSocketUseTheirProxyWithItsCredentials) {
  test::FakeBackend remote(test::FakeBackend::Tls::off, "127.0.0.2");
  remote.on("GET", "/plain", {.status = 204});
  remote.on_websocket("/live", {.handler = [](test::WsSession& session) -> asio::awaitable<void> {
                        std::string hello = "hello";
                        co_await session.send_text(std::move(hello));
                      }});
  proxy.route("backend.test", "127.0.0.2");
  environment.set("HTTP_PROXY", fmt::format("http://user:s%40cret@127.0.0.1:{}", proxy.port()));

  net::HttpClient client;
  auto reply =
      run(client.send({.url = fmt::format("http://backend.test:{}/plain", remote.port())}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 204);

  net::WebSocketRequest request{.url = fmt::format("ws://backend.test:{}/live", remote.port())};
  auto message = run([&]() -> asio::awaitable<std::expected<net::WebSocketEvent, net::NetError>> {
    auto socket = co_await net::WebSocketClient::connect(request);
    if (!socket) co_return std::unexpected(socket.error());
    co_return co_await socket->read();
  }());
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(std::get<net::WebSocketMessage>(*message).data, "hello");

  const auto tunnels = proxy.tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  for (const auto& tunnel : tunnels) {
    EXPECT_EQ(tunnel.target, fmt::format("backend.test:{}", remote.port()));
    EXPECT_EQ(tunnel.authorization, "Basic dXNlcjpzQGNyZXQ=");
  }
}

TEST_F(ProxiedClientTest, ATunnelTheProxyRefusesIsAConnectFailure) {
  proxy.route("backend.test", "127.0.0.2");
  environment.set("HTTPS_PROXY", proxy.url());
  net::HttpClient client;
  // The proxy cannot reach a closed port and answers 502.
  auto reply = run(client.send({.url = "https://backend.test:1/x"}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (net::NetError{net::NetErrorKind::connect_failed,
                                          "the proxy refused the tunnel: 502 Bad Gateway", true}));
}

// A bearer token to a server on this computer must not cross a proxy, whichever loopback address
// the server listens on.
TEST_F(ProxiedClientTest, EveryLoopbackAddressIsReachedDirectlyWhateverTheProxySettings) {
  test::FakeBackend remote(test::FakeBackend::Tls::off, "127.0.0.2");
  remote.on("GET", "/api/computer/me", {.status = 200, .body = "direct"});
  remote.on_websocket("/live", {.handler = [](test::WsSession& session) -> asio::awaitable<void> {
                        std::string hello = "hello";
                        co_await session.send_text(std::move(hello));
                      }});
  environment.set("HTTP_PROXY", proxy.url());
  environment.set("HTTPS_PROXY", proxy.url());

  net::HttpClient client;
  auto reply =
      run(client.send({.url = fmt::format("http://127.0.0.2:{}/api/computer/me", remote.port()),
                       .headers = {{"authorization", "Bearer tok_abc"}}}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "direct");
  EXPECT_EQ(remote.requests().at(0).headers.get("authorization"), "Bearer tok_abc");

  net::WebSocketRequest request{.url = fmt::format("ws://127.0.0.2:{}/live", remote.port())};
  auto message = run([&]() -> asio::awaitable<std::expected<net::WebSocketEvent, net::NetError>> {
    auto socket = co_await net::WebSocketClient::connect(request);
    if (!socket) co_return std::unexpected(socket.error());
    co_return co_await socket->read();
  }());
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(std::get<net::WebSocketMessage>(*message).data, "hello");

  EXPECT_EQ(proxy.connections(), 0u);
  EXPECT_TRUE(proxy.tunnels().empty());
}

// Behind a proxy, a refused certificate is often the proxy's doing: the log says which host, that
// the tunnel opened, and why TLS failed, and never what the request carried.
TEST_F(ProxiedClientTest, ATlsFailureThroughTheTunnelIsLoggedWithItsReason) {
  test::FakeBackend remote(test::FakeBackend::Tls::on, "127.0.0.2");
  remote.on("GET", "/me", {.status = 200});
  proxy.route("backend.test", "127.0.0.2");
  proxy.route("other.test", "127.0.0.2");
  environment.set("HTTPS_PROXY", proxy.url());
  std::mutex mutex;
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  struct Case {
    std::string host;
    bool trusts_the_ca;
    std::string why;
  };
  const Case cases[] = {
      {"backend.test", false, "unknown CA: unable to get local issuer certificate"},
      {"other.test", true, "name mismatch: the certificate is not for other.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    net::HttpClient client(c.trusts_the_ca ? remote.tls_options() : net::TlsOptions{});
    auto reply = run(client.send({.url = fmt::format("https://{}:{}/me", c.host, remote.port()),
                                  .headers = {{"authorization", "Bearer secret-token-123"}}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, net::NetErrorKind::tls_failed);
  }
  core::set_log_sink({});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       fmt::format("[net] TLS with backend.test:{} failed after the tunnel through "
                                   "the proxy 127.0.0.1:{} opened: {}",
                                   remote.port(), proxy.port(), cases[0].why),
                       fmt::format("[net] TLS with other.test:{} failed after the tunnel through "
                                   "the proxy 127.0.0.1:{} opened: {}",
                                   remote.port(), proxy.port(), cases[1].why),
                   }));
  EXPECT_TRUE(remote.requests().empty());
  EXPECT_EQ(proxy.tunnels().size(), 2u);
}

}  // namespace
