#include <gtest/gtest.h>

#include <mutex>

#include "core/log.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { backend.on("GET", "/hello", {.body = "hi"}); }
  std::expected<net::HttpResponse, net::NetError> get(const net::TlsOptions& tls,
                                                      const std::string& url) {
    net::HttpClient client(tls);
    return rt::block_on(runtime, client.send({.url = url}));
  }

  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  test::FakeBackend backend{test::FakeBackend::Tls::on};
};

TEST_F(TlsTest, AcceptsATrustedCertificateForTheRightHost) {
  auto reply = get(backend.tls_options(), backend.url("/hello"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "hi");
}

TEST_F(TlsTest, RefusesAnotherHostOrAnUntrustedAuthority) {
  struct Case {
    const char* name;
    net::TlsOptions tls;
    std::string url;
    std::string line;  // what the log says, host and why, and nothing of the request
  };
  std::vector<Case> cases = {
      // The certificate names "localhost" only.
      {"host mismatch", backend.tls_options(),
       fmt::format("https://127.0.0.1:{}/hello", backend.port()),
       fmt::format("[net] TLS with 127.0.0.1:{} failed: name mismatch: the certificate is not for "
                   "127.0.0.1",
                   backend.port())},
      {"untrusted", net::TlsOptions{}, backend.url("/hello"),
       fmt::format("[net] TLS with localhost:{} failed: unknown CA: unable to get local issuer "
                   "certificate",
                   backend.port())},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::mutex mutex;
    core::set_log_sink([&](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    auto reply = get(c.tls, c.url);
    core::set_log_sink({});
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().kind, net::NetErrorKind::tls_failed) << c.name;
    EXPECT_TRUE(reply.error().while_connecting) << c.name;
    // The error names the same cause as the log, for whoever the caller shows it to.
    EXPECT_EQ("[net] TLS with " + c.url.substr(8, c.url.find("/hello") - 8) + " failed: " +
                  reply.error().display().substr(std::string_view("TLS handshake failed: ").size()),
              c.line)
        << c.name;
    EXPECT_TRUE(reply.error().display().starts_with("TLS handshake failed: ")) << c.name;
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
  }
  // Neither attempt got as far as sending a request.
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(TlsTest, SecureWebSocketsVerifyTheServerToo) {
  backend.on_websocket("/ws", {.handler = [](test::WsSession& session) -> asio::awaitable<void> {
                         std::string hello = "hello";
                         co_await session.send_text(hello);
                       }});
  auto trusted = rt::block_on(runtime, net::WebSocketClient::connect({.url = backend.ws_url("/ws")},
                                                                     backend.tls_options()));
  ASSERT_TRUE(trusted) << trusted.error().display();
  auto event = rt::block_on(runtime, trusted->read());
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<net::WebSocketMessage>(*event).data, "hello");

  auto untrusted =
      rt::block_on(runtime, net::WebSocketClient::connect({.url = backend.ws_url("/ws")}));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, net::NetErrorKind::tls_failed);
}

}  // namespace
