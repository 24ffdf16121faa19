/*
 * Runs whole transcriptions against local fake servers and checks the result, the updates, the log
 * and the bytes on the wire. The live service is tried first: a ticket is fetched over HTTP, a
 * WebSocket is opened with it, and a ready message must follow; if any of that fails, Soniox is
 * tried. The fixture's start runs the transcription on another thread, the test sends audio
 * chunks, and end_audio tells it that the audio is over. Updates and log lines are gathered under
 * one mutex. Short timeouts keep the failure paths quick, and some tests measure them.
 */
#include "transcription/transcribe.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <mutex>
#include <regex>

#include "core/log.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/fake_speech.h"
#include "support/temp_home.h"
#include "transcription/wire.h"

namespace {

using namespace std::chrono_literals;
using transcription::Provider;
using transcription::TranscriptUpdate;
using Kind = TranscriptUpdate::Kind;
using Result = std::expected<Provider, std::string>;
using SteadyClock = std::chrono::steady_clock;

const std::string kTicketPath(transcription::kLiveTicketPath);
const std::string kTokenPath(transcription::kSonioxTokenPath);
// Distinctive values, so that a search of the log lines can show whether the ticket or the key
// leaked into them.
constexpr const char* kTicket = "TICKET-SECRET-1";
constexpr const char* kApiKey = "SONIOX-KEY-SECRET";

class TranscribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    // Without a stored token both openings refuse before any request is made.
    ASSERT_TRUE(backend_->store_token("token"));
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      // Lines can be logged from the transcription's threads while the test reads them, so both
      // sides take the lock.
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    // Several tests compare elapsed time with these values: the 300 ms for ready and for draining
    // are lower bounds there, so a change here has to be matched in those tests.
    options_.live_ready_timeout = 300ms;
    options_.soniox_connect_timeout = 300ms;
    options_.drain_time = 300ms;
    options_.send_timeout = 300ms;
    options_.close_timeout = 200ms;
    options_.request_timeout = 2s;
  }
  void TearDown() override { core::set_log_sink({}); }

  // Returns a copy, so the test can compare it without holding the lock.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<TranscriptUpdate> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }

  // Starts a transcription on the runtime; the test feeds `audio` and then drops it.
  std::future<Result> start() {
    auto [sender, receiver] = rt::channel<pcm::Chunk>();
    // Replaces the sender of an earlier start, which lets one test run several transcriptions in
    // turn.
    audio_.emplace(std::move(sender));
    auto on_update = [this](const TranscriptUpdate& u) {
      std::lock_guard lock(mutex_);
      updates_.push_back(u);
    };
    // The lambda is mutable because the receiver is moved out of it. A future from std::async
    // waits in its destructor for the thread, so the transcription has to be able to end before
    // the future goes out of scope; the thread also uses the fixture's options and backend until
    // then.
    return std::async(
        std::launch::async, [this, receiver = std::move(receiver), on_update]() mutable {
          return rt::block_on(runtime_, transcription::transcribe(*backend_, std::move(receiver),
                                                                  on_update, options_));
        });
  }
  // Needs a start first, since the optional holds no sender before that.
  void send(pcm::Chunk chunk) { audio_->send(std::move(chunk)); }
  // Destroying the only sender closes the channel, and the transcription takes that as the end of
  // the audio.
  void end_audio() { audio_.reset(); }

  // The ticket is issued at 1000 ms. The default lease of 600 s puts the first renewal 300 s away,
  // so tests on the real clock finish long before one is due.
  void serve_live_ticket(const std::string& url, std::int64_t lease_ms = 600000) {
    fake_.on(
        "POST", kTicketPath,
        test::Reply{.body = test::live_ticket_json(kTicket, "s1", url, 1000, 1000 + lease_ms)});
  }
  void serve_soniox_token(const std::string& url) {
    fake_.on("POST", kTokenPath, test::Reply{.body = test::soniox_token_json(kApiKey, url)});
  }
  std::vector<test::RecordedRequest> requests_to(const std::string& path) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : fake_.requests())
      if (r.target == path) out.push_back(r);
    return out;
  }
  // Call it at the end of a test, because it sees only the lines logged so far.
  void expect_no_secrets() {
    for (const auto& line : log()) {
      EXPECT_EQ(line.find(kTicket), std::string::npos) << line;
      EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;
    }
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<backend::Backend> backend_;
  transcription::TranscribeOptions options_;
  std::optional<rt::Sender<pcm::Chunk>> audio_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<TranscriptUpdate> updates_;
};

const std::string kReady = R"({"type":"ready"})";
const std::string kEnd = R"({"type":"end"})";

TEST_F(TranscribeTest, LiveStreamsAudioReportsTextAndEndsOnTheServersEnd) {
  // The numbers under after_audio count audio frames: the first frame brings the partial, the
  // second the final and the next partial. The on_end messages wait for the stop message.
  test::FakeSpeechServer live(fake_, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady},
                               .after_audio = {{1, {R"({"type":"partial","text":" hel"})"}},
                                               {2,
                                                {R"({"type":"final","text":"hello "})",
                                                 R"({"type":"partial","text":"wor"})"}}},
                               .on_end = {R"({"type":"final","text":"world"})", kEnd}});
  serve_live_ticket(live.url());
  auto result = start();
  send({1, -2});
  send({0x1234});
  // Ending the audio only after the server has both frames keeps the replies to them ahead of the
  // replies to the stop message.
  ASSERT_TRUE(live.wait_for_audio(2));
  end_audio();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(Provider::MarrowlightLive));

  EXPECT_EQ(updates(), (std::vector<TranscriptUpdate>{{Kind::Partial, "hel"},
                                                      {Kind::Final, "hello"},
                                                      {Kind::Partial, "wor"},
                                                      {Kind::Final, "world"}}));
  // The result does not show that the server has already recorded the close, so wait for it before
  // counting four frames: two of audio, the stop message and the close.
  ASSERT_TRUE(live.wait_for_client_close());
  auto frames = live.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0],
            net::WebSocketEvent(net::WebSocketMessage{true, std::string("\x01\x00\xfe\xff", 4)}));
  EXPECT_EQ(frames[1],
            net::WebSocketEvent(net::WebSocketMessage{true, std::string("\x34\x12", 2)}));
  EXPECT_EQ(frames[2], net::WebSocketEvent(net::WebSocketMessage{false, R"({"type":"stop"})"}));
  // The client's close carries neither code nor reason.
  EXPECT_EQ(frames[3], net::WebSocketEvent(net::WebSocketClosed{0, ""}));

  auto upgrade = live.upgrade();
  ASSERT_TRUE(upgrade);
  // The ticket travels as a second subprotocol beside the protocol's name, joined by a comma and a
  // space.
  EXPECT_EQ(upgrade->headers.get("Sec-WebSocket-Protocol"),
            std::optional<std::string_view>("marrowlight-live.v1, ticket.TICKET-SECRET-1"));
  auto opens = requests_to(kTicketPath);
  ASSERT_EQ(opens.size(), 1u);
  // The session id is random, so only its form can be checked: a version 4 UUID, with 4 opening
  // the third group and 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(
      opens[0].body,
      std::regex(
          R"(\{"kind":"open","language":"en","sessionId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
      << opens[0].body;
  EXPECT_EQ(opens[0].headers.get("Authorization"), std::optional<std::string_view>("Bearer token"));
  EXPECT_EQ(log(), (std::vector<std::string>{"[stt] Marrowlight Live connected (site s1)"}));
  // No Soniox token is requested as long as the live service works.
  EXPECT_TRUE(requests_to(kTokenPath).empty());
}

// Every way the live opening can fail falls back to Soniox with the reason in the log line.
TEST_F(TranscribeTest, LiveOpeningFailuresFallBackToSoniox) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  // The repeating alphabet gives the excerpt a recognizable start. A body of equal letters could
  // not show whether the 200 characters in the log line were taken from the beginning.
  std::string body(1000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i % 26);
  // Sends transcript messages but no ready message, so the opening has to run into its timeout.
  test::FakeSpeechServer never_ready(
      fake_, "/never-ready", test::FakeSpeechServer::Kind::live,
      {.greeting = {R"({"type":"partial","text":"early"})", R"({"type":"final","text":"early"})"}});
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. Its number must be read before the close, because a
  // closed socket has no endpoint.
  boost::asio::ip::tcp::acceptor closed_port(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto dead_url =
      "ws://127.0.0.1:" + std::to_string(closed_port.local_endpoint().port()) + "/x";
  // With nobody listening on that port any more, connecting to it is refused at once.
  closed_port.close();
  const std::vector<Case> cases{
      {"http_503", [&] { fake_.on("POST", kTicketPath, test::Reply{.status = 503, .body = body}); },
       kTicketPath + " returned HTTP 503 Service Unavailable: " + body.substr(0, 200)},
      {"invalid_body",
       [&] { fake_.on("POST", kTicketPath, test::Reply{.body = R"({"ticket":"t","site":"s"})"}); },
       kTicketPath + " returned an invalid body: missing field `url`"},
      {"never_ready", [&] { serve_live_ticket(never_ready.url()); },
       "site s1 did not become ready in time"},
      {"unreachable", [&] { serve_live_ticket(dead_url); },
       "connection failed: Connection refused"},
      {"header_injection",
       [&] {
         // The URL leads to a working server, so the failure comes from the line break in the
         // ticket and not from the connection.
         fake_.on("POST", kTicketPath,
                  test::Reply{.body = test::live_ticket_json("T\r\nX-Evil: 1", "s1",
                                                             never_ready.url(), 0, 600000)});
       },
       "failed to parse header value"},
  };
  test::FakeSpeechServer soniox(fake_, "/soniox", test::FakeSpeechServer::Kind::soniox,
                                {.on_end = {R"({"finished":true})"}});
  serve_soniox_token(soniox.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The fixture gathers lines and updates over the whole test, so each case has to start from
      // empty lists.
      std::lock_guard lock(mutex_);
      log_.clear();
      updates_.clear();
    }
    c.arrange();
    auto began = SteadyClock::now();
    auto result = start();
    // The audio ends at once, yet the fallback still runs in full: Soniox is opened, told of the
    // end and waited for.
    end_audio();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), Result(Provider::Soniox));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "[stt] Marrowlight Live unavailable, falling back to Soniox: " + c.reason,
                         "[stt] Soniox connected"}));
    EXPECT_TRUE(updates().empty());  // partials before ready never reach the caller
    if (c.name == "never_ready") {
      // The lower bound shows that the early transcript messages neither counted as ready nor
      // ended the wait for it.
      EXPECT_GE(SteadyClock::now() - began, 300ms);
    }
  }
  EXPECT_EQ(never_ready.upgrade()->headers.get("Sec-WebSocket-Protocol"),
            std::optional<std::string_view>("marrowlight-live.v1, ticket.TICKET-SECRET-1"));
  // Soniox got its configuration first, byte for byte, then its end message.
  auto texts = soniox.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], transcription::soniox_config(kApiKey));
  EXPECT_EQ(texts[1], "");
  EXPECT_EQ(requests_to(kTokenPath)[0].body, "{}");
  expect_no_secrets();
}

TEST_F(TranscribeTest, LiveCloseBeforeReadyFallsBackWithTheCloseText) {
  // A live server that closes at once, before any ready message.
  fake_.on_websocket("/closing",
                     {.handler = [](test::WsSession& s) -> boost::asio::awaitable<void> {
                       std::string reason = "overloaded";
                       co_await s.close(1011, std::move(reason));
                     }});
  serve_live_ticket(fake_.ws_url("/closing"));
  test::FakeSpeechServer soniox(fake_, "/soniox", test::FakeSpeechServer::Kind::soniox,
                                {.on_end = {R"({"finished":true})"}});
  serve_soniox_token(soniox.url());
  auto result = start();
  end_audio();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(Provider::Soniox));
  // The server's close code and reason become the fallback reason, so the log tells an overloaded
  // service from a silent one.
  EXPECT_EQ(log().at(0),
            "[stt] Marrowlight Live unavailable, falling back to Soniox: socket closed (1011 "
            "overloaded)");
}

// Nothing comes after Soniox, so its opening error is returned to the caller, while the live error
// before it is only logged. Three stages fail in turn: the sign-in check, the WebSocket upgrade
// and the token request.
TEST_F(TranscribeTest, SonioxFailuresAreTheResult) {
  // Not signed in: both openings refuse without touching the network.
  ASSERT_TRUE(backend_->clear_token());
  auto result = start();
  end_audio();
  EXPECT_EQ(
      result.get(),
      Result(std::unexpected(std::string("Not signed in. Sign in with Marrowlight to continue."))));
  EXPECT_EQ(
      log().at(0),
      "[stt] Marrowlight Live unavailable, falling back to Soniox: Not signed in. Sign in with "
      "Marrowlight to continue.");
  EXPECT_TRUE(fake_.requests().empty());

  // Soniox accepting the connection but never answering the upgrade.
  ASSERT_TRUE(backend_->store_token("token"));
  fake_.on("POST", kTicketPath, test::Reply{.status = 500, .body = "down"});
  boost::asio::io_context io;
  // The acceptor listens but accepts nothing. The system still completes the TCP connection from
  // its backlog, so connecting succeeds and only the wait for the upgrade can time out. It must
  // stay open until the result is in.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
  serve_soniox_token("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
  auto began = SteadyClock::now();
  result = start();
  end_audio();
  EXPECT_EQ(result.get(), Result(std::unexpected(std::string("Soniox connection timed out"))));
  // Leaves generous room over the 300 ms connect timeout, yet still fails if the wait is not
  // bounded by it.
  EXPECT_LT(SteadyClock::now() - began, 3s);

  fake_.on("POST", kTokenPath, test::Reply{.status = 401, .body = "no"});
  result = start();
  end_audio();
  EXPECT_EQ(result.get(),
            Result(std::unexpected(kTokenPath + " returned HTTP 401 Unauthorized: no")));
}

TEST_F(TranscribeTest, SonioxTokensAccumulateAndErrorsEndTheStream) {
  // After the first frame "Hel" is stored and "lo" provisional, giving the partial "Hello". The
  // second frame's reply finalizes "lo" and flushes at "<end>", giving the final "Hello" and an
  // empty partial. The third reply is the error.
  test::FakeSpeechServer soniox(
      fake_, "/soniox", test::FakeSpeechServer::Kind::soniox,
      {.after_audio = {
           {1, {R"({"tokens":[{"text":"Hel","is_final":true},{"text":"lo","is_final":false}]})"}},
           {2, {R"({"tokens":[{"text":"lo","is_final":true},{"text":"<end>","is_final":true}]})"}},
           {3, {R"({"error_code":503,"error_message":"busy"})"}}}});
  // A failed ticket request sends the transcription straight to Soniox.
  fake_.on("POST", kTicketPath, test::Reply{.status = 500});
  serve_soniox_token(soniox.url());
  auto result = start();
  send({1});
  send({2});
  send({3});
  // The audio has not been ended here, so it is the server's error alone that stops the stream.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(std::unexpected(std::string("Soniox error 503: busy"))));
  EXPECT_EQ(updates(), (std::vector<TranscriptUpdate>{
                           {Kind::Partial, "Hello"}, {Kind::Final, "Hello"}, {Kind::Partial, ""}}));
  // An error sends no close.
  EXPECT_FALSE(soniox.client_close());
  expect_no_secrets();
}

TEST_F(TranscribeTest, ServerCloseIsAnErrorBeforeTheEndAndNormalAfterIt) {
  // This server closes after one audio frame, while the audio is still open. Text may be lost
  // then, so the close is an error, and the stream is not started again on Soniox.
  test::FakeSpeechServer early(fake_, "/early", test::FakeSpeechServer::Kind::live,
                               {.greeting = {kReady}, .close_after_audio = 1});
  serve_live_ticket(early.url());
  auto result = start();
  send({7});
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(std::unexpected(std::string("socket closed (1011 overloaded)"))));
  // The transcription is already over; this only releases the sender.
  end_audio();

  // Here the server closes in answer to the stop message. The audio was complete by then, so a
  // close without an end message counts as a normal finish.
  test::FakeSpeechServer late(fake_, "/late", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady}, .close_on_end = true});
  serve_live_ticket(late.url());
  result = start();
  send({7});
  end_audio();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(Provider::MarrowlightLive));
}

TEST_F(TranscribeTest, AServerThatNeverFinishesIsDrainedForTheDrainTime) {
  test::FakeSpeechServer live(fake_, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady}});
  serve_live_ticket(live.url());
  // Audio that ends before any chunk still opens the service and sends the end message.
  auto result = start();
  ASSERT_TRUE(live.wait_for_connection());
  // The time is taken before the audio ends, so that the whole drain falls inside the measured
  // span.
  auto began = SteadyClock::now();
  end_audio();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto took = SteadyClock::now() - began;
  EXPECT_EQ(result.get(), Result(Provider::MarrowlightLive));
  // The drain time of 300 ms is waited out in full for late text. Running out of it is no failure:
  // the result above is still the provider.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(live.end_messages(), 1u);
  EXPECT_EQ(live.audio_frames(), 0u);
}

TEST_F(TranscribeTest, ACloseTheServerNeverAnswersIsBounded) {
  // The server does send its end message, so no drain is needed and only the unanswered close can
  // hold up the result.
  test::FakeSpeechServer live(fake_, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady}, .on_end = {kEnd}, .ignore_close = true});
  serve_live_ticket(live.url());
  auto result = start();
  ASSERT_TRUE(live.wait_for_connection());
  auto began = SteadyClock::now();
  end_audio();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(Provider::MarrowlightLive));
  // The close timeout is 200 ms; the rest of the limit is slack for a busy machine.
  EXPECT_LT(SteadyClock::now() - began, 1500ms);
}

TEST_F(TranscribeTest, AStalledConnectionEndsTheStreamInsteadOfHangingASend) {
  test::FakeSpeechServer live(fake_, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady}, .stall = true});
  serve_live_ticket(live.url());
  auto result = start();
  ASSERT_TRUE(live.wait_for_connection());
  // Far more than the socket buffers hold: some send must wait on the silent peer.
  for (int i = 0; i < 64; ++i)
    send(pcm::Chunk(512 * 1024, 1));
  // The 64 chunks of 512 * 1024 samples, two bytes each, come to 64 MiB. The audio stays open, so
  // the result depends on the send timeout of 300 ms turning the stuck write into an error.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(std::unexpected(std::string("request timed out"))));
}

TEST(RenewalDelay, LeaseLessMarginAtLeastThirtySeconds) {
  struct Case {
    std::int64_t issued, expires;
    std::chrono::milliseconds want;
  };
  // The delay is the lease less 300 s, but at least 30 s. A lease of 330000 ms lands exactly on
  // the minimum and 330001 ms gives 30001 ms. An expiry before the issue time, as in 1000 and 0,
  // also gives 30 s instead of a negative delay.
  for (auto c : std::initializer_list<Case>{{0, 600000, 300s},
                                            {5000, 905000, 600s},
                                            {0, 240000, 30s},
                                            {0, 330000, 30s},
                                            {0, 330001, 30001ms},
                                            {0, 1000000, 700s},
                                            {1000, 0, 30s},
                                            {0, 0, 30s}}) {
    EXPECT_EQ(transcription::renewal_delay(c.issued, c.expires), c.want)
        << c.issued << " " << c.expires;
  }
}

// Renewals run on the fake clock: its sleeps record when each was due.
TEST_F(TranscribeTest, LeaseRenewalsAreSentAndFailedOnesRetriedWhileAudioFlows) {
  // The options keep a plain pointer to the clock. It is declared before the future, so it is
  // destroyed after the future has waited for the transcription.
  test::FakeClock clock;
  options_.clock = &clock;
  test::FakeSpeechServer live(fake_, "/live", test::FakeSpeechServer::Kind::live,
                              {.greeting = {kReady}, .on_end = {kEnd}});
  std::mutex renew_mutex;
  int renewals = 0;
  // Openings and renewals share one path, so the handler tells them apart by the body. The first
  // renewal succeeds and the later ones fail, which covers both ways of choosing the next delay.
  fake_.on("POST", kTicketPath, [&](const test::RecordedRequest& request) {
    if (request.body.find(R"("kind":"open")") != std::string::npos) {
      return test::Reply{.body = test::live_ticket_json(kTicket, "s1", live.url(), 1000, 601000)};
    }
    std::lock_guard lock(renew_mutex);
    ++renewals;
    if (renewals == 1) {
      // A 240 s lease: next renewal after the 30 s minimum.
      return test::Reply{.body =
                             test::live_ticket_json("T2", "other-site", "ws://unused/", 0, 240000)};
    }
    return test::Reply{.status = 500, .body = "nope"};
  });
  auto result = start();
  ASSERT_TRUE(live.wait_for_connection());
  // The short pauses spread the audio out, so that renewals take place between the chunks.
  for (int i = 0; i < 40; ++i) {
    send({static_cast<std::int16_t>(i)});
    std::this_thread::sleep_for(2ms);
  }
  bool all_audio = live.wait_for_audio(40);
  // Five requests are the opening and four renewals. Each renewal follows a sleep, so at least the
  // four sleeps checked below have been recorded.
  bool renewed = fake_.wait_for_requests(5);
  // The audio ends before the assertions on the two waits. A failed ASSERT leaves the test at
  // once, and the future's destructor would then wait for a transcription that still expects
  // audio.
  end_audio();
  ASSERT_TRUE(all_audio) << live.audio_frames() << " frames, " << fake_.requests().size()
                         << " requests, " << clock.sleeps().size() << " sleeps, " << log().size()
                         << " lines";
  ASSERT_TRUE(renewed);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), Result(Provider::MarrowlightLive));

  auto sleeps = clock.sleeps();
  // More sleeps are possible, because failed renewals go on being retried until the audio ends.
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 300s);  // 600 s lease
  EXPECT_EQ(sleeps[1], 30s);   // 240 s lease
  EXPECT_EQ(sleeps[2], 15s);   // after a failure
  EXPECT_EQ(sleeps[3], 15s);

  auto tickets = requests_to(kTicketPath);
  ASSERT_GE(tickets.size(), 3u);
  // The session id is made up for each run, so it is read from the opening request; the renewals
  // must repeat it.
  auto open = core::parse_json(tickets[0].body);
  std::string session_id = (*open)["sessionId"];
  EXPECT_EQ(tickets[1].body, R"({"kind":"renew","sessionId":")" + session_id + R"(","site":"s1"})");
  EXPECT_EQ(tickets[2].body, tickets[1].body);  // the site stays the opening ticket's

  auto texts = live.texts();
  ASSERT_FALSE(texts.empty());
  // The new ticket goes over the socket already open, so the URL in the renewal's reply is not
  // connected to. It is the first text because the opening ticket went in the upgrade header.
  EXPECT_EQ(texts[0], R"({"ticket":"T2","type":"renew"})");
  EXPECT_EQ(texts.back(), R"({"type":"stop"})");
  // The full count shows that neither the renewals nor their failures cost any audio.
  EXPECT_EQ(live.audio_frames(), 40u);
  EXPECT_EQ(live.end_messages(), 1u);
  auto lines = log();
  // Searched for instead of comparing the whole log, since the number of failure lines depends on
  // how many retries fit in.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[stt] live lease renewal failed: " + kTicketPath +
                          " returned HTTP 500 Internal Server Error: nope"),
            lines.end());
  expect_no_secrets();
}

}  // namespace
