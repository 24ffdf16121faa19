/*
 * Covers browser sign-in from the address that opens it to the callback that ends it. The first
 * tests call the parsing, judging and reply functions on plain strings; the later ones open a real
 * loopback listener, serve it on the runtime's executor and act as the browser over blocking
 * sockets. A callback with the expected state hands its code and its still open connection back to
 * the waiting side, which must write the reply itself. Other requests are answered by the
 * listener.
 */
#include "backend/signin_callback.h"
#include "backend/signin_login.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <thread>

#include "backend/signin_listener.h"
#include "rt/runtime.h"
#include "rt/time.h"

namespace backend {
namespace {

TEST(SigninCallbackTest, ParsesTheCallbackTarget) {
  using P = std::optional<CallbackParams>;
  // Both parameters must be present, in either order, but an empty code still counts as present. A
  // repeated name takes its last value, plus signs and percent escapes are decoded, and unknown
  // names are ignored. Dot segments are resolved before the path is compared, so /x/../callback
  // matches, while //evil/callback does not because a leading double slash introduces a host.
  const std::pair<const char*, P> cases[] = {
      {"/callback?code=abc&state=xyz", CallbackParams{"abc", "xyz"}},
      {"/callback?state=xyz&code=abc", CallbackParams{"abc", "xyz"}},
      {"/callback?code=first&state=s&code=second", CallbackParams{"second", "s"}},
      {"/callback?code=&state=s", CallbackParams{"", "s"}},
      {"/callback?code=a+b%2Bc%20d&state=s&error=denied&extra=1", CallbackParams{"a b+c d", "s"}},
      {"/x/../callback?code=c&state=s", CallbackParams{"c", "s"}},
      {"/callback?code=c", std::nullopt},
      {"/callback?state=s", std::nullopt},
      {"/favicon.ico", std::nullopt},
      {"/callback/?code=c&state=s", std::nullopt},
      {"//evil/callback?code=c&state=s", std::nullopt},
      {"/call back?code=c&state=s", std::nullopt},
  };
  for (const auto& [target, want] : cases)
    EXPECT_EQ(parse_callback_target(target), want) << target;
}

TEST(SigninCallbackTest, JudgesTheRequestLine) {
  // The verdict is a variant: callback parameters on success, otherwise the status to answer with.
  // The choice of status matters below: a request line that can't be read as a GET gives
  // kBadRequest, and a readable GET whose target is no full callback gives kNotFound.
  auto verdict = [](std::string_view request) { return judge_callback_request(request); };
  EXPECT_EQ(
      std::get<CallbackParams>(verdict("GET /callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n")),
      (CallbackParams{"c", "s"}));
  // Judged on what arrived, even without the end of the header block or a version.
  EXPECT_EQ(std::get<CallbackParams>(verdict("GET   /callback?code=c&state=s")),
            (CallbackParams{"c", "s"}));
  const std::pair<const char*, std::string_view> refused[] = {
      {"POST /callback?code=c&state=s HTTP/1.1\r\n\r\n", kBadRequest},
      {"get /callback?code=c&state=s HTTP/1.1\r\n\r\n", kBadRequest},
      {"GET\r\n\r\n", kBadRequest},
      {"", kBadRequest},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", kBadRequest},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n", kNotFound},
  };
  for (const auto& [request, status] : refused) {
    auto v = verdict(request);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(v)) << request;
    EXPECT_EQ(std::get<std::string_view>(v), status) << request;
  }
}

// Reading stops at the blank line or at 8192 bytes, whichever comes first, so 8191 bytes without a
// blank line still wait for more. The limit keeps a head that never ends from growing without
// bound.
TEST(SigninCallbackTest, RequestIsCompleteAtHeaderEndOrLimit) {
  EXPECT_FALSE(callback_request_complete("GET /callback HTTP/1.1\r\n"));
  EXPECT_TRUE(callback_request_complete("GET / HTTP/1.1\r\n\r\nbody"));
  EXPECT_FALSE(callback_request_complete(std::string(8191, 'a')));
  EXPECT_TRUE(callback_request_complete(std::string(8192, 'a')));
}

TEST(SigninCallbackTest, RepliesToTheBrowser) {
  // The page size is pinned because the expected reply below spells out Content-Length: 341.
  // Changing the page text means updating both numbers.
  EXPECT_EQ(kErrorPage.size(), 341u);
  EXPECT_EQ(error_page_reply(kNotFound),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 341\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Marrowlight Computer</title>"
            "</head><body style=\"font-family:-apple-system,system-ui,sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;margin:0;color:#1f1d2b\"><p>"
            "Sign-in could not be completed. Return to Marrowlight Computer and try again.</p>"
            "</body></html>");
  // Both trailing slashes of the base are dropped before the path is appended, so the address has
  // no doubled slash.
  EXPECT_EQ(redirect_reply("https://app.example.com//", kConnectErrorQuery),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example.com/home/computer?connect_error=1"
            "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(return_address("http://127.0.0.1:9", kWelcomeQuery),
            "http://127.0.0.1:9/home/computer?welcome=1");
}

TEST(SigninCallbackTest, ConnectAddress) {
  EXPECT_EQ(connect_address("https://app.example.com", 53111, "st-_1", "ch_-2").value(),
            "https://app.example.com/home/computer/connect?port=53111&state=st-_1&challenge=ch_-2");
  // A path already in the base address is kept, and the connect path is appended after /base
  // rather than replacing it.
  EXPECT_EQ(connect_address("http://127.0.0.1:8080/base", 1, "s", "c").value(),
            "http://127.0.0.1:8080/base/home/computer/connect?port=1&state=s&challenge=c");
  EXPECT_FALSE(connect_address("not a url", 1, "s", "c"));
  EXPECT_FALSE(connect_address("", 1, "s", "c"));
}

TEST(SigninLoginTest, ChallengeOfTheRfcVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninLoginTest, GeneratedRequestsAreUrlSafeAndFresh) {
  auto url_safe = [](const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  auto a = LoginRequest::generate();
  auto b = LoginRequest::generate();
  // Unpadded base64url carries six bits per character, so 32 bytes take 43 characters and 16 bytes
  // take 22. The challenge is a SHA-256 digest, also 32 bytes, hence the same length as the
  // verifier.
  EXPECT_EQ(a.code_verifier.size(), 43u);
  EXPECT_EQ(a.code_challenge.size(), 43u);
  EXPECT_EQ(a.state.size(), 22u);
  EXPECT_TRUE(url_safe(a.code_verifier) && url_safe(a.code_challenge) && url_safe(a.state));
  EXPECT_EQ(a.code_challenge, code_challenge_for(a.code_verifier));
  EXPECT_NE(a.code_verifier, b.code_verifier);
  EXPECT_NE(a.state, b.state);
}

// Sends raw bytes to the listener the way a browser (or anything else) might, and gives what
// came back before the listener closed the connection.
std::string send_to_listener(unsigned short port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  // Returned as text rather than failing the test, so that a caller can also assert that nobody is
  // listening.
  if (ec) return "connect failed: " + ec.message();
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  // Done sending: a client that stops short of a complete head is judged on what it sent.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::string reply;
  // Reads until the peer closes, so this call blocks for as long as the listener keeps the
  // connection open. End of file arrives as an error code, which is the expected ending and is
  // therefore ignored.
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
  return reply;
}

using Served = std::optional<std::expected<std::expected<Callback, std::string>, rt::TimedOut>>;

// The listener and state are taken by value so that they live in the coroutine's frame: serve()
// returns while this is still suspended, and references to its locals would dangle.
boost::asio::awaitable<Served> serve_until(boost::asio::ip::tcp::acceptor listener,
                                           std::string state, std::chrono::milliseconds limit) {
  co_return co_await rt::with_timeout(
      limit, await_callback(std::move(listener), std::move(state), "https://app.example.com"));
}

// Supplies a runtime that serves the listener in the background while the test body blocks as the
// client.
class SigninListenerTest : public ::testing::Test {
 protected:
  // Opens a listener on the io pool and serves it until the callback (or `limit`).
  std::pair<unsigned short, std::future<Served>> serve(
      std::string state, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    // The listener is opened before the coroutine is spawned, so the system-chosen port is already
    // known when it is returned to the test.
    auto listener = open_signin_listener(runtime_.io_executor());
    EXPECT_TRUE(listener);
    unsigned short port = listener->local_endpoint().port();
    auto served = boost::asio::co_spawn(runtime_.new_strand(),
                                        serve_until(std::move(*listener), std::move(state), limit),
                                        boost::asio::use_future);
    return {port, std::move(served)};
  }

  rt::Runtime runtime_;
};

TEST_F(SigninListenerTest, ListensOnLoopbackAtASystemPort) {
  auto listener = open_signin_listener(runtime_.io_executor());
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->local_endpoint().address().to_string(), "127.0.0.1");
  EXPECT_NE(listener->local_endpoint().port(), 0);
}

TEST_F(SigninListenerTest, KeepsServingUntilTheCallback) {
  auto [port, served] = serve("st");
  const std::string not_found = error_page_reply(kNotFound);
  const std::string bad_request = error_page_reply(kBadRequest);
  EXPECT_EQ(send_to_listener(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), not_found);
  EXPECT_EQ(send_to_listener(port, "POST /callback?code=c&state=st HTTP/1.1\r\n\r\n"), bad_request);
  EXPECT_EQ(send_to_listener(port, "GET /callback?state=st HTTP/1.1\r\n\r\n"), not_found);
  // The explicit length keeps the zero bytes. Built from the literal alone, the string would end
  // before the first of them and send three bytes instead of eight.
  EXPECT_EQ(send_to_listener(port, std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8)),
            bad_request);
  // A head that never ends is judged on its first 8192 bytes.
  EXPECT_EQ(send_to_listener(port, "GET /elsewhere?" + std::string(8192 - 15, 'a')), not_found);
  // Extra and repeated parameters: the last value counts, the rest is ignored.
  std::thread browser([port = port] {
    EXPECT_EQ(send_to_listener(
                  port, "GET /callback?code=old&error=x&state=st&code=the-code HTTP/1.1\r\n\r\n"),
              redirect_reply("https://app.example.com", kWelcomeQuery));
  });
  // Three layers are unwrapped here: the dereference removes the optional, the outer expected
  // tells whether the time limit was met, and the inner one holds the callback or the sign-in
  // error.
  auto result = *served.get();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((*result)->code, "the-code");
  rt::block_on(runtime_, write_reply((*result)->connection,
                                     redirect_reply("https://app.example.com", kWelcomeQuery)));
  browser.join();
}

TEST_F(SigninListenerTest, WrongStateEndsTheWaitWithARedirect) {
  auto [port, served] = serve("expected");
  // Unlike an accepted callback, a state mismatch is answered before the wait ends, so the request
  // can be sent from this thread without a second one to receive the reply.
  EXPECT_EQ(send_to_listener(port, "GET /callback?code=c&state=forged HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example.com/home/computer?connect_error=1"
            "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  auto result = *served.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), "Sign-in state mismatch. Please try again.");
  // Nobody listens any more.
  EXPECT_TRUE(send_to_listener(port, "GET /callback?code=c&state=expected HTTP/1.1\r\n\r\n")
                  .starts_with("connect failed"));
}

// The client connects but sends nothing, leaving the server waiting for a request head. The 100 ms
// limit must cover that read as well as the accept, and ending the wait must close the accepted
// connection, or the final read here would block.
TEST_F(SigninListenerTest, TheTimeLimitEndsAWaitHeldUpByASilentClient) {
  auto [port, served] = serve("st", std::chrono::milliseconds(100));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  auto result = *served.get();
  EXPECT_FALSE(result);  // timed out
  std::string rest;
  boost::system::error_code ec;
  boost::asio::read(silent, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest, "");  // the connection was closed without an answer
}

}  // namespace
}  // namespace backend
