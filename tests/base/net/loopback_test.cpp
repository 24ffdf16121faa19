#include "net/loopback.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/http_client.h"
#include "rt/runtime.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends raw bytes on a fresh connection and reads until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = net::LoopbackHttpServer::start(
        runtime, [this](net::ServerRequest request) -> asio::awaitable<net::ServerResponse> {
          seen.push_back(request.method + " " + request.target);
          co_return net::ServerResponse{
              .status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "ok"};
        });
    ASSERT_TRUE(started) << started.error().display();
    server = std::move(*started);
  }

  std::expected<net::HttpResponse, net::NetError> get(const std::string& path) {
    return rt::block_on(
        runtime, client.send({.url = fmt::format("http://127.0.0.1:{}{}", server->port(), path)}));
  }

  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  net::HttpClient client;
  std::vector<std::string> seen;
  std::unique_ptr<net::LoopbackHttpServer> server;
};

TEST_F(LoopbackServerTest, ServesOnASystemChosenPort) {
  EXPECT_NE(server->port(), 0);
  auto reply = get("/callback?code=abc&state=xyz");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
  EXPECT_EQ(seen, std::vector<std::string>{"GET /callback?code=abc&state=xyz"});
}

TEST_F(LoopbackServerTest, KeepsServingAfterGarbageAndOversizedRequests) {
  struct Case {
    const char* name;
    std::string bytes;
    bool answered_400;
  };
  std::vector<Case> cases = {
      {"not HTTP", "\x16\x03\x01 hello from a TLS client?\r\n\r\n", true},
      {"huge header", "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", true},
      {"huge body",
       "POST / HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n" + std::string(1 << 20, 'b'), true},
      {"silent close", "", false},
  };
  for (const auto& c : cases) {
    auto reply = raw_exchange(server->port(), c.bytes);
    if (c.answered_400)
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.name << ": " << reply;
    else
      EXPECT_EQ(reply, "") << c.name;
    auto next = get("/next");
    ASSERT_TRUE(next) << c.name << ": " << next.error().display();
    EXPECT_EQ(next->status, 200) << c.name;
  }
  EXPECT_EQ(seen.size(), cases.size());
}

TEST(LoopbackListener, AcceptsRawConnectionsOnLoopback) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto exchange = [&]() -> asio::awaitable<std::string> {
    auto listener = net::LoopbackListener::open(co_await asio::this_coro::executor);
    EXPECT_TRUE(listener);
    EXPECT_NE(listener->port(), 0);
    std::thread peer([port = listener->port()] { EXPECT_EQ(raw_exchange(port, "ping"), "pong"); });
    auto connection = co_await listener->accept();
    EXPECT_TRUE(connection);
    std::string received;
    for (;;) {
      auto piece = co_await connection->read_some(1024);
      if (!piece || piece->empty()) break;
      received += *piece;
    }
    std::string pong = "pong";
    EXPECT_TRUE(co_await connection->write_all(pong));
    connection->close();
    peer.join();
    co_return received;
  };
  EXPECT_EQ(rt::block_on(runtime, exchange()), "ping");
}

}  // namespace
