#include "net/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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
      {true, "127.0.0.2", "443", "proxy:3128"},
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
  environment.set("HTTPS_PROXY", proxy.url());
  environment.set("NO_PROXY", "localhost,127.0.0.1");

  net::HttpClient client(remote.tls_options());
  auto reply = run(client.send({.url = remote.url("/hello")}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "through the proxy");
  // The target's own name travels in the request, not the proxy's.
  EXPECT_EQ(remote.requests().at(0).headers.get("host"),
            fmt::format("127.0.0.2:{}", remote.port()));

  net::HttpClient local_client(local.tls_options());
  auto direct = run(local_client.send({.url = local.url("/hello")}));
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(direct->body, "direct");

  const auto tunnels = proxy.tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].target, fmt::format("127.0.0.2:{}", remote.port()));
  EXPECT_EQ(tunnels[0].authorization, "");
}

TEST_F(ProxiedClientTest, PlainHttpAndWebSocketUseTheirProxyWithItsCredentials) {
  test::FakeBackend remote(test::FakeBackend::Tls::off, "127.0.0.2");
  remote.on("GET", "/plain", {.status = 204});
  remote.on_websocket("/live", {.handler = [](test::WsSession& session) -> asio::awaitable<void> {
                        std::string hello = "hello";
                        co_await session.send_text(std::move(hello));
                      }});
  environment.set("HTTP_PROXY", fmt::format("http://user:s%40cret@127.0.0.1:{}", proxy.port()));

  net::HttpClient client;
  auto reply = run(client.send({.url = remote.url("/plain")}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 204);

  net::WebSocketRequest request{.url = remote.ws_url("/live")};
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
    EXPECT_EQ(tunnel.target, fmt::format("127.0.0.2:{}", remote.port()));
    EXPECT_EQ(tunnel.authorization, "Basic dXNlcjpzQGNyZXQ=");
  }
}

TEST_F(ProxiedClientTest, ATunnelTheProxyRefusesIsAConnectFailure) {
  environment.set("HTTPS_PROXY", proxy.url());
  net::HttpClient client;
  // The proxy cannot reach a closed port and answers 502.
  auto reply = run(client.send({.url = "https://127.0.0.2:1/x"}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (net::NetError{net::NetErrorKind::connect_failed,
                                          "the proxy refused the tunnel: 502 Bad Gateway", true}));
}

}  // namespace
