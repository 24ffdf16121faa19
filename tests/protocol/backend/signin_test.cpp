/*
 * Checks the browser sign-in from its parts up to the complete flow. The app opens a listener on
 * the loopback address and sends the browser to a connect address carrying port, state and
 * challenge. The browser returns to the listener with a code, which is exchanged for a session
 * token together with the verifier behind the challenge. The pure functions are tested first, then
 * the listener over real sockets, then sign_in with a scripted backend and an opener that plays
 * the browser. In the socket tests the order matters: a successful callback stays unanswered until
 * the caller writes the reply.
 */
#include "backend/signin_callback.h"
#include "backend/signin_login.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <sys/stat.h>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "backend/session.h"
#include "backend/signin.h"
#include "backend/signin_exchange.h"
#include "backend/signin_listener.h"
#include "net/loopback.h"
#include "platform/opener.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace backend {
namespace {

// Code and state must both be present, though the code may be empty. If a name is repeated the
// last value counts, and other parameters are ignored.
TEST(SigninCallbackTest, ParsesTheCallbackTarget) {
  using P = std::optional<CallbackParams>;
  // The values are form-decoded: "a+b%2Bc%20d" becomes "a b+c d", with the plain plus read as a
  // space and %2B as a plus. Dot segments are resolved before the path is compared, so
  // "/x/../callback" matches, while a closing slash does not. In "//evil/callback" the first part
  // reads as a host, and the target is refused.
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

// The result holds either the callback's parameters or the status line to answer with.
TEST(SigninCallbackTest, JudgesTheRequestLine) {
  auto verdict = [](std::string_view request) { return judge_callback_request(request); };
  EXPECT_EQ(
      std::get<CallbackParams>(verdict("GET /callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n")),
      (CallbackParams{"c", "s"}));
  // Judged on what arrived, even without the end of the header block or a version.
  EXPECT_EQ(std::get<CallbackParams>(verdict("GET   /callback?code=c&state=s")),
            (CallbackParams{"c", "s"}));
  // A request that is not a GET with a target is a bad request, and the method is case-sensitive,
  // so "get" is refused too. A proper GET for something other than a complete callback is "not
  // found", which includes a callback that lacks its state.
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
    // Checked with ASSERT first, because std::get throws when the variant holds the other type.
    ASSERT_TRUE(std::holds_alternative<std::string_view>(v)) << request;
    EXPECT_EQ(std::get<std::string_view>(v), status) << request;
  }
}

// Reading stops at the blank line that ends the headers, or at 8192 bytes without one. At 8191
// bytes the reader still waits for more.
TEST(SigninCallbackTest, RequestIsCompleteAtHeaderEndOrLimit) {
  EXPECT_FALSE(callback_request_complete("GET /callback HTTP/1.1\r\n"));
  EXPECT_TRUE(callback_request_complete("GET / HTTP/1.1\r\n\r\nbody"));
  EXPECT_FALSE(callback_request_complete(std::string(8191, 'a')));
  EXPECT_TRUE(callback_request_complete(std::string(8192, 'a')));
}

TEST(SigninCallbackTest, RepliesToTheBrowser) {
  // The page's length is fixed here because the Content-Length in the reply below is compared as
  // literal text. A change to the page's wording has to update both numbers.
  EXPECT_EQ(kErrorPage.size(), 341u);
  EXPECT_EQ(error_page_reply(kNotFound),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 341\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Marrowlight Computer</title>"
            "</head><body style=\"font-family:-apple-system,system-ui,sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;margin:0;color:#1f1d2b\"><p>"
            "Sign-in could not be completed. Return to Marrowlight Computer and try again.</p>"
            "</body></html>");
  // Slashes at the end of the site address are dropped before the path is added, so no double
  // slash appears in the Location line.
  EXPECT_EQ(redirect_reply("https://app.example.com//", kConnectErrorQuery),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example.com/home/computer?connect_error=1"
            "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(return_address("http://127.0.0.1:9", kWelcomeQuery),
            "http://127.0.0.1:9/home/computer?welcome=1");
}

// A path in the site address is kept in front of the connect path, as the "/base" row shows. Text
// that is not a URL, or no text, gives an error instead of an address the browser cannot open.
TEST(SigninCallbackTest, ConnectAddress) {
  EXPECT_EQ(connect_address("https://app.example.com", 53111, "st-_1", "ch_-2").value(),
            "https://app.example.com/home/computer/connect?port=53111&state=st-_1&challenge=ch_-2");
  EXPECT_EQ(connect_address("http://127.0.0.1:8080/base", 1, "s", "c").value(),
            "http://127.0.0.1:8080/base/home/computer/connect?port=1&state=s&challenge=c");
  EXPECT_FALSE(connect_address("not a url", 1, "s", "c"));
  EXPECT_FALSE(connect_address("", 1, "s", "c"));
}

// The challenge is the SHA-256 hash of the verifier in base64url without padding, and the
// published example pins down both the hash and the alphabet.
TEST(SigninLoginTest, ChallengeOfTheRfcVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninLoginTest, GeneratedRequestsAreUrlSafeAndFresh) {
  // These characters can stand in a query without escaping, so the values reach the connect
  // address unchanged.
  auto url_safe = [](const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  auto a = LoginRequest::generate();
  auto b = LoginRequest::generate();
  EXPECT_EQ(a.code_verifier.size(), 43u);
  // A SHA-256 hash has 256 bits and a base64url character holds 6, so 43 characters are needed
  // without padding. By the same sum the 22 characters of the state have room for 16 bytes.
  EXPECT_EQ(a.code_challenge.size(), 43u);
  EXPECT_EQ(a.state.size(), 22u);
  EXPECT_TRUE(url_safe(a.code_verifier) && url_safe(a.code_challenge) && url_safe(a.state));
  EXPECT_EQ(a.code_challenge, code_challenge_for(a.code_verifier));
  // Two requests must not share a verifier or a state, because the state is what ties a callback
  // to the sign-in that asked for it.
  EXPECT_NE(a.code_verifier, b.code_verifier);
  EXPECT_NE(a.state, b.state);
}

// Sends raw bytes to the listener the way a browser (or anything else) might, and gives what
// came back before the listener closed the connection.
std::string send_to_listener(unsigned short port, const std::string& request) {
  // The calls on this socket are blocking, so the context is never run and the function can be
  // used from the test thread or a helper thread.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  // A failed connect is reported as text in place of a reply, and one of the tests below looks for
  // this prefix to see that the listener has closed.
  if (ec) return "connect failed: " + ec.message();
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  // Done sending: a client that stops short of a complete head is judged on what it sent.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::string reply;
  // Reads until the other side closes. That close is reported through ec as well, so the code is
  // not checked; a connection dropped without an answer gives an empty string.
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
  return reply;
}

using Served = std::optional<std::expected<std::expected<Callback, std::string>, rt::TimedOut>>;

// Waits for one callback, but no longer than the limit. The result has layers to take off in
// order: the optional, then whether the time ran out, then the callback or the message saying why
// sign-in failed. Listener and state are taken by value so that they live in the coroutine while
// it is suspended.
boost::asio::awaitable<Served> serve_until(boost::asio::ip::tcp::acceptor listener,
                                           std::string state, std::chrono::milliseconds limit) {
  auto serving = await_callback(std::move(listener), std::move(state), "https://app.example.com");
  co_return co_await rt::with_timeout(limit, std::move(serving));
}

class SigninListenerTest : public ::testing::Test {
 protected:
  // Opens a listener on the io pool and serves it until the callback (or `limit`).
  std::pair<unsigned short, std::future<Served>> serve(
      std::string state, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto listener = open_signin_listener(runtime_.io_executor());
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(listener);
    // The port is read before the listener is moved into the coroutine, as the moved-from object
    // can no longer tell it.
    unsigned short port = listener->local_endpoint().port();
    // The wait runs on the runtime's own threads and reports through a future, so the test thread
    // is free to act as the browser.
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
  // The system picks the port, so tests and sign-ins running at the same time do not compete for a
  // fixed number.
  EXPECT_NE(listener->local_endpoint().port(), 0);
}

TEST_F(SigninListenerTest, KeepsServingUntilTheCallback) {
  // One wait serves all the requests in this test. Those that are not a callback get an error page
  // and leave the wait running.
  auto [port, served] = serve("st");
  const std::string not_found = error_page_reply(kNotFound);
  const std::string bad_request = error_page_reply(kBadRequest);
  EXPECT_EQ(send_to_listener(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), not_found);
  EXPECT_EQ(send_to_listener(port, "POST /callback?code=c&state=st HTTP/1.1\r\n\r\n"), bad_request);
  EXPECT_EQ(send_to_listener(port, "GET /callback?state=st HTTP/1.1\r\n\r\n"), not_found);
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  EXPECT_EQ(send_to_listener(port, std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8)),
            bad_request);
  // A head that never ends is judged on its first 8192 bytes.
  EXPECT_EQ(send_to_listener(port, "GET /elsewhere?" + std::string(8192 - 15, 'a')), not_found);
  // Extra and repeated parameters: the last value counts, the rest is ignored.
  std::thread browser([port = port] {
    // This request needs a thread of its own: its answer is written further down by the test, so
    // sending it from the test thread would wait for itself.
    EXPECT_EQ(send_to_listener(
                  port, "GET /callback?code=old&error=x&state=st&code=the-code HTTP/1.1\r\n\r\n"),
              redirect_reply("https://app.example.com", kWelcomeQuery));
  });
  auto result = *served.get();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((*result)->code, "the-code");
  // The callback hands over its open connection, and the browser stays waiting until this reply is
  // written. That lets the caller choose the page once it knows how sign-in ended.
  rt::block_on(runtime_, write_reply((*result)->connection,
                                     redirect_reply("https://app.example.com", kWelcomeQuery)));
  // Joined after the reply is written, because the thread cannot finish before it has received
  // one.
  browser.join();
}

TEST_F(SigninListenerTest, WrongStateEndsTheWaitWithARedirect) {
  auto [port, served] = serve("expected");
  // No helper thread is needed here, because on a wrong state the listener writes the redirect
  // itself before it gives up.
  EXPECT_EQ(send_to_listener(port, "GET /callback?code=c&state=forged HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example.com/home/computer?connect_error=1"
            "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  auto result = *served.get();
  ASSERT_TRUE(result);
  // The time limit was not reached, so the outer layer holds a value and the message sits in the
  // inner one.
  EXPECT_EQ(result->error(), "Sign-in state mismatch. Please try again.");
  // Nobody listens any more. The listener is closed on its own strand just after the wait ends,
  // so a connection made in between is dropped unanswered; give the close a moment.
  std::string late;
  // Tries up to 100 times with 20 ms between attempts, about two seconds in all. An empty answer
  // means the connection was dropped, so the loop goes on until there is some text.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The state is the right one this time, so a refusal shows that the wait has ended and not
    // that the request was judged bad.
    late = send_to_listener(port, "GET /callback?code=c&state=expected HTTP/1.1\r\n\r\n");
    if (!late.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(late.starts_with("connect failed")) << late;
}

TEST_F(SigninListenerTest, ASilentPreconnectDoesNotHoldUpTheCallback) {
  auto [port, served] = serve("st");
  // A browser opens a connection ahead of need and sends nothing on it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  // This connection is made first and says nothing, so a listener that handled one connection at a
  // time would be stuck on it.
  silent.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  std::thread browser([port = port] {
    EXPECT_EQ(send_to_listener(port, "GET /callback?code=the-code&state=st HTTP/1.1\r\n\r\n"),
              redirect_reply("https://app.example.com", kWelcomeQuery));
  });
  // Served well within the wait's 20 s limit, the silent connection still open.
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The future is ready here, so this does not block.
  auto result = *served.get();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((*result)->code, "the-code");
  rt::block_on(runtime_, write_reply((*result)->connection,
                                     redirect_reply("https://app.example.com", kWelcomeQuery)));
  browser.join();
  // The wait is over: the silent connection is closed without an answer.
  std::string rest;
  boost::system::error_code ec;
  // The read returns once the listener's side closes the socket, so it also shows that the silent
  // connection is not left open.
  boost::asio::read(silent, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest, "");
}

TEST_F(SigninListenerTest, TheTimeLimitEndsAWaitHeldUpByASilentClient) {
  // The limit is short because this test has to run into it; no callback is ever sent.
  auto [port, served] = serve("st", std::chrono::milliseconds(100));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  auto result = *served.get();
  // The outer layer is the one without a value, which marks a timeout and not a failed sign-in.
  EXPECT_FALSE(result);  // timed out
  std::string rest;
  boost::system::error_code ec;
  boost::asio::read(silent, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest, "");  // the connection was closed without an answer
}

// The token is returned exactly as sent, spaces included. An array is accepted too, with the token
// as its first element.
TEST(SigninExchangeTest, ReadsTheExchangeReply) {
  EXPECT_EQ(read_exchange_response(R"({"user":{},"sessionToken":" t "})"), " t ");
  EXPECT_EQ(read_exchange_response(R"([" t"])"), " t");
  EXPECT_EQ(read_exchange_response(R"({"token":"t"})").error(), "missing field `sessionToken`");
  // A repeated token is an error here, unlike the repeated member in a passthrough reply, where
  // the last value wins.
  EXPECT_EQ(read_exchange_response(R"({"sessionToken":"a","sessionToken":"b"})").error(),
            "duplicate field `sessionToken`");
  EXPECT_EQ(read_exchange_response(R"({"sessionToken":5})").error(),
            "invalid type: integer `5`, expected a string");
  // The computer's name is trimmed, and a blank one is replaced by a general name so that the
  // device name sent is not empty.
  EXPECT_EQ(device_name_from("  Exam Room 3\n"), "Exam Room 3");
  EXPECT_EQ(device_name_from(" \n"), "Linux computer");
}

// The whole sign-in against a scripted backend, with a browser that follows the connect
// address straight to the callback.
class SigninFlowTest : public ::testing::Test {
 protected:
  struct Browser {
    std::string connect_url;
    std::string reply;  // what the listener answered the callback
  };

  void SetUp() override {
    // The same server address is used as the site in the connect address and as the API that
    // receives the exchange, so one base URL covers the whole flow.
    server_ = *net::LoopbackHttpServer::start(
        runtime_,
        [this](net::ServerRequest request) -> boost::asio::awaitable<net::ServerResponse> {
          // Guards both the list of requests and the scripted reply, which one test changes
          // between sign-ins.
          std::lock_guard lock(mutex_);
          exchanges_.push_back(request);
          co_return exchange_reply_;
        });
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
    backend_ = std::make_unique<Backend>(base_, home_.root() / "app" / "session");
  }
  void TearDown() override {
    // Destroying a thread that is still joinable ends the process, so this covers a test that
    // leaves before sign_in_with has joined it.
    if (browser_thread_.joinable()) browser_thread_.join();
  }

  // The test's default browser: reads port and state from the connect address and requests the
  // callback target that `callback_` makes from the state.
  class FollowingOpener final : public platform::Opener {
   public:
    // Keeps a reference to the fixture, where it finds the scripted callback and leaves the
    // address and the reply for the test to check.
    explicit FollowingOpener(SigninFlowTest& test) : test_(test) {}
    core::Result<void> open_url(std::string_view url) override {
      // A scripted failure returns before the thread is started, so no callback is sent in that
      // case.
      if (test_.opener_error_) return core::fail(*test_.opener_error_);
      test_.browser_.connect_url = url;
      auto parsed = boost::urls::parse_uri(url);
      std::string port, state;
      // The parameters arrive decoded, so the state can be handed to callback_ as it is.
      for (auto p : parsed->params()) {
        if (p.key == "port") port = p.value;
        if (p.key == "state") state = p.value;
      }
      std::string target = test_.callback_(state);
      // The request is sent from a thread so that open_url can return. The answer depends on the
      // exchange that sign_in makes later, so waiting for it here would block the caller that has
      // to produce it.
      test_.browser_thread_ = std::thread([this, port, target] {
        test_.browser_.reply = send_to_listener(static_cast<unsigned short>(std::stoi(port)),
                                                "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      });
      return {};
    }
    core::Result<void> open_path(const std::filesystem::path&) override {
      return core::fail("not used");
    }

   private:
    SigninFlowTest& test_;
  };

  // Runs one complete sign-in and returns its result, with the browser's part scripted by
  // callback, which turns the state into the target to request.
  std::expected<void, std::string> sign_in_with(
      std::function<std::string(const std::string& state)> callback,
      std::chrono::milliseconds limit = default_limit()) {
    callback_ = std::move(callback);
    // The opener lives on this stack frame, which is enough because block_on does not return
    // before sign_in is done.
    FollowingOpener opener(*this);
    // The name is padded on purpose; the exchange request has to show it trimmed.
    SignInOptions options{.time_limit = limit,
                          .computer_name = [] { return std::string("  Exam Room 3\n"); }};
    auto result = rt::block_on(runtime_, sign_in(*backend_, events_, opener, std::move(options)));
    // After the join, browser_.reply is complete and can be read without a lock. It also frees
    // browser_thread_ for the next sign-in, since assigning to a joinable thread would end the
    // process.
    if (browser_thread_.joinable()) browser_thread_.join();
    return result;
  }
  static std::chrono::milliseconds default_limit() { return std::chrono::milliseconds(20000); }

  std::vector<net::ServerRequest> exchanges() {
    std::lock_guard lock(mutex_);
    return exchanges_;
  }

  test::TempHome home_;
  rt::Runtime runtime_;
  std::unique_ptr<net::LoopbackHttpServer> server_;
  std::string base_;
  std::unique_ptr<Backend> backend_;
  test::RecordingEventSink events_;
  std::mutex mutex_;
  // A successful exchange by default; the extra user member shows that unknown fields do not
  // disturb the reading of the token.
  net::ServerResponse exchange_reply_{200, {}, R"({"sessionToken":"new-token","user":{"id":1}})"};
  std::vector<net::ServerRequest> exchanges_;
  Browser browser_;
  std::thread browser_thread_;
  std::function<std::string(const std::string& state)> callback_;
  // When set, opening the browser fails with this text.
  std::optional<std::string> opener_error_;
};

TEST_F(SigninFlowTest, SignsInEndToEnd) {
  // Puts the state before the code, as the order of the two must not matter.
  auto result = sign_in_with(
      [](const std::string& state) { return "/callback?state=" + state + "&code=one-time"; });
  ASSERT_TRUE(result) << result.error();

  // The connect address: port, state and the S256 challenge of the verifier sent later.
  auto connect = boost::urls::parse_uri(browser_.connect_url);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->encoded_path(), "/home/computer/connect");
  std::vector<std::string> keys;
  std::string challenge;
  for (auto p : connect->params()) {
    keys.push_back(p.key);
    if (p.key == "challenge") challenge = p.value;
  }
  // The address carries these three values and no others; in particular the verifier stays in the
  // app until the exchange.
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "state", "challenge"}));

  auto sent = exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/computer/auth/exchange");
  // There is no token yet at this point, so the exchange has to go out without an authorization
  // header.
  EXPECT_FALSE(sent[0].headers.contains("authorization"));
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  auto body = *core::parse_json(sent[0].body);
  // The verifier is random, so it is taken from the body and put back into the expected text.
  // Comparing text fixes the order of the members and shows that there are no further ones.
  EXPECT_EQ(core::to_json_text(body), R"({"code":"one-time","codeVerifier":")" +
                                          body["codeVerifier"].get<std::string>() +
                                          R"(","deviceName":"Exam Room 3"})");
  // Ties the two ends together: hashing the verifier sent here has to give the challenge the
  // browser was sent with, which is the check a server makes.
  EXPECT_EQ(code_challenge_for(body["codeVerifier"].get<std::string>()), challenge);

  EXPECT_TRUE(backend_->is_signed_in());
  std::ifstream file(backend_->session_file());
  // The file holds the bare token, without a newline.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "new-token");
  struct stat info {};
  ASSERT_EQ(::stat(backend_->session_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(events_.payloads("auth:changed"), std::vector<std::string>{"true"});
  // The browser sees the welcome address, an answer that is written after the outcome of the
  // sign-in is known.
  EXPECT_EQ(browser_.reply, redirect_reply(base_, kWelcomeQuery));
}

TEST_F(SigninFlowTest, FailuresLeaveTheSessionAlone) {
  // Starts signed in, so that the checks can show an earlier session surviving a failed sign-in.
  ASSERT_TRUE(backend_->store_token("old-token"));
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> callback;
    net::ServerResponse exchange;
    std::string error;
    std::string browser_sees;
  };
  const std::string page_404 = error_page_reply(kNotFound);
  // The first two rows copy exchange_reply_ now, before the loop overwrites it, so they keep the
  // successful reply and fail for their own reason. An empty code is passed on to the exchange and
  // left to the server to refuse. A callback without a code gets the 404 page, and the wait then
  // goes on until the limit.
  const Case cases[] = {
      {"wrong state", [](const std::string&) { return "/callback?code=c&state=forged"; },
       exchange_reply_, "Sign-in state mismatch. Please try again.",
       redirect_reply(base_, kConnectErrorQuery)},
      {"missing code, then the time limit",
       [](const std::string& state) { return "/callback?state=" + state; }, exchange_reply_,
       "Sign-in timed out. Please try again.", page_404},
      {"exchange refused",
       [](const std::string& state) { return "/callback?code=&state=" + state; },
       {400, {}, R"({"error":"bad_code"})"},
       "Sign-in was rejected (HTTP 400 Bad Request)",
       redirect_reply(base_, kConnectErrorQuery)},
      {"exchange refused with a code of no standard phrase",
       [](const std::string& state) { return "/callback?code=&state=" + state; },
       {499, {}, R"({"error":"closed"})"},
       "Sign-in was rejected (HTTP 499 <unknown status code>)",
       redirect_reply(base_, kConnectErrorQuery)},
      {"exchange without token",
       [](const std::string& state) { return "/callback?code=c&state=" + state; },
       {200, {}, R"({"token":"x"})"},
       "Invalid sign-in response: missing field `sessionToken`",
       redirect_reply(base_, kConnectErrorQuery)},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock because the server's handler reads it from the runtime.
      exchange_reply_ = c.exchange;
    }
    // The short limit keeps the timeout row quick; the other rows are meant to end before it.
    auto result = sign_in_with(c.callback, std::chrono::milliseconds(300));
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(browser_.reply, c.browser_sees) << c.name;
    // Memory and file are both checked, since a failed sign-in must leave neither of them changed.
    EXPECT_EQ(backend::auth_status(*backend_).signed_in, true) << c.name;
    std::ifstream file(backend_->session_file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "old-token") << c.name;
  }
  // The count covers the whole test, so it also shows that store_token sends no event by itself.
  EXPECT_EQ(events_.count("auth:changed"), 0u);
}

TEST_F(SigninFlowTest, ABrowserThatCannotOpenEndsTheSignIn) {
  opener_error_ = "no handler for https";
  // The callback is a placeholder that is not reached, because the opener fails first. The sign-in
  // ends at once with the opener's reason instead of waiting for the time limit.
  EXPECT_EQ(sign_in_with([](const std::string&) { return std::string(); }).error(),
            "Could not open browser: no handler for https");
  EXPECT_TRUE(exchanges().empty());
}

}  // namespace
}  // namespace backend
