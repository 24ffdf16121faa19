/*
 * Checks the backend session object: where its settings and token come from, how it builds
 * authorized requests, and how sign-in state ends. A token comes from the session file when the
 * object is built, or later through store_token, and authed() copies it into a request. Both
 * handle_unauthorized and sign_out_session clear the token and the file and announce it through
 * the event sink, but they differ when nobody is signed in. The fixture captures log lines, so
 * tests can check what is logged as well as what is done.
 */
#include "backend/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/log.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/recording_event_sink.h"

namespace {

namespace fs = std::filesystem;

// Sets up a temporary folder for the session file and a log sink that collects lines for
// comparison.
class BackendSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "backend-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The sink holds a pointer to this fixture. The lock lets lines be logged from another thread
    // than the one reading them.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink has to go before the fixture does, or a later log line would be written into a
    // destroyed object.
    core::set_log_sink({});
    fs::remove_all(root_);
  }
  fs::path session_file() const { return root_ / "session"; }
  // As the program writes it: readable by its owner only (any other session file is refused).
  void write_session(const std::string& text) {
    std::ofstream(session_file(), std::ios::binary) << text;
    fs::permissions(session_file(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Returns a copy under the lock, so a caller can loop over it while logging goes on.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  fs::path root_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  test::RecordingEventSink events_;
};

TEST_F(BackendSession, LoadReadsTheEnvironmentAndTheSessionFile) {
  setenv("XDG_DATA_HOME", root_.c_str(), 1);
  // The value carries spaces, a newline and two closing slashes on purpose; the base URL has to
  // come out without them, because paths that begin with a slash are appended to it.
  setenv("MARROWLIGHT_API_URL", "  https://staging.example.com//\n", 1);
  fs::create_directories(root_ / "com.marrowlight.computer");
  // The token has trailing whitespace here, and the mode is narrowed afterwards because a session
  // file with wider access is refused.
  std::ofstream(root_ / "com.marrowlight.computer" / "session") << "tok_abc\n  ";
  fs::permissions(root_ / "com.marrowlight.computer" / "session",
                  fs::perms::owner_read | fs::perms::owner_write);
  auto backend = backend::Backend::load();
  // Unset before the checks, so that a failing one cannot leave the address behind for later
  // tests.
  unsetenv("MARROWLIGHT_API_URL");
  EXPECT_EQ(backend->base_url(), "https://staging.example.com");
  EXPECT_TRUE(backend->is_signed_in());
  EXPECT_EQ(backend->session_file(), root_ / "com.marrowlight.computer" / "session");
  // Exactly one line is logged at load. It gives the address in use and whether a token was found,
  // but not the token.
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "[backend] api url https://staging.example.com, signed in: true"});
}

// The model reply's idle bound is the built-in one; the tests' variable can only shorten it.
TEST_F(BackendSession, TheReplyIdleBoundIsOnlyEverShortened) {
  setenv("XDG_DATA_HOME", root_.c_str(), 1);
  struct Case {
    const char* value;  // nullptr: unset
    std::chrono::steady_clock::duration expected;
  };
  // The built-in bound is 300000 ms, so 299999 is the largest value that changes anything. Zero,
  // negative, empty and overflowing values fall back to the built-in bound, and so does "3s",
  // because a number followed by other text is not read as the number.
  const Case cases[] = {
      {nullptr, backend::kReplyIdleLimit},
      {"3000", std::chrono::milliseconds(3000)},
      {"299999", std::chrono::milliseconds(299999)},
      {"300000", backend::kReplyIdleLimit},
      {"86400000", backend::kReplyIdleLimit},
      {"99999999999999999999999", backend::kReplyIdleLimit},
      {"0", backend::kReplyIdleLimit},
      {"-5", backend::kReplyIdleLimit},
      {"3s", backend::kReplyIdleLimit},
      {"", backend::kReplyIdleLimit},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv(backend::kReplyIdleLimitVariable, c.value, 1);
    else
      unsetenv(backend::kReplyIdleLimitVariable);
    EXPECT_EQ(backend::Backend::load()->reply_idle_limit(), c.expected)
        << (c.value ? c.value : "(unset)");
  }
  unsetenv(backend::kReplyIdleLimitVariable);
  // Fixes the constant itself, since the rows around 300000 test the boundary just as long as the
  // bound is five minutes.
  EXPECT_EQ(backend::kReplyIdleLimit, std::chrono::minutes(5));
}

// A session file that would put a field of its own into every request signs nobody in.
TEST_F(BackendSession, ATokenFileWithALineBreakInsideSignsOutAndSaysWhy) {
  test::FakeBackend server;
  server.on("GET", "/api/computer/me", {.status = 200});
  // The line break sits between two pieces of text, so trimming the ends cannot remove it and the
  // whole file has to be refused.
  write_session("token\r\nX-Injected: 1\r\n");
  backend::Backend backend(server.url(), session_file());
  EXPECT_FALSE(backend.is_signed_in());
  // The log gives the reason for the refusal, so that a user who is unexpectedly signed out can
  // find the cause.
  EXPECT_EQ(lines(),
            std::vector<std::string>{"[backend] session cannot be used (holds characters a "
                                     "token never has); using the signed-out state, and "
                                     "the file is left as it is"});
  // With no token, authed() returns an error instead of a request, so there is nothing a caller
  // could send by mistake.
  auto request = backend.authed("GET", "/api/computer/me");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "Not signed in. Sign in with Marrowlight to continue.");
  // The file stays for the user to look at; the log never shows its content.
  std::ifstream in(session_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "token\r\nX-Injected: 1\r\n");
  for (const auto& line : lines())
    EXPECT_EQ(line.find("Injected"), std::string::npos);

  // A proper token then works, and no request ever carried the injected field.
  ASSERT_TRUE(backend.store_token("tok_abc"));
  auto signed_in = backend.authed("GET", "/api/computer/me");
  ASSERT_TRUE(signed_in);
  rt::Runtime runtime;
  auto reply = rt::block_on(runtime, backend.http().send(*signed_in));
  ASSERT_TRUE(reply) << reply.error().display();
  // This is the one request the server saw in the whole test, so checking its headers covers
  // everything that was sent.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.get("authorization"), "Bearer tok_abc");
  EXPECT_FALSE(server.requests()[0].headers.contains("x-injected"));
}

TEST_F(BackendSession, BlankSessionFileMeansSignedOut) {
  // Trimming leaves nothing, which counts as signed out and not as a token of length zero.
  write_session(" \n ");
  backend::Backend backend("https://b.example", session_file());
  EXPECT_FALSE(backend.is_signed_in());
  EXPECT_EQ(core::to_json_text(backend::to_ordered_json(backend::auth_status(backend))),
            R"({"signedIn":false,"apiUrl":"https://b.example"})");
}

// The base URL here has a path of its own, and the request path is appended to it instead of
// replacing it.
TEST_F(BackendSession, AuthedBuildsBasePlusPathWithTheBearerOnly) {
  backend::Backend backend("https://b.example/base", session_file());
  // No session file was written in this test, so the backend starts signed out.
  auto refused = backend.authed("GET", "/api/computer/me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not signed in. Sign in with Marrowlight to continue.");

  ASSERT_TRUE(backend.store_token("tok_1"));
  auto request = backend.authed("POST", "/api/computer/me");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://b.example/base/api/computer/me");
  // The request carries the authorization header and nothing else. Body, content type and timeout
  // are left to the caller, which the checks below confirm.
  ASSERT_EQ(request->headers.fields().size(), 1u);
  EXPECT_EQ(request->headers.fields()[0],
            (std::pair<std::string, std::string>{"authorization", "Bearer tok_1"}));
  EXPECT_TRUE(request->body.empty());
  EXPECT_FALSE(request->timeout);
  EXPECT_EQ(core::to_json_text(backend::to_ordered_json(backend::auth_status(backend))),
            R"({"signedIn":true,"apiUrl":"https://b.example/base"})");
}

TEST_F(BackendSession, StoreTokenWritesOwnerOnlyAndKeepsTheOldTokenOnFailure) {
  write_session("old");
  // The old file starts out readable by others, so the 0600 found after the save must come from
  // the save and not from the file it replaced.
  fs::permissions(session_file(), fs::perms(0644));
  backend::Backend backend("https://b.example", session_file());
  ASSERT_TRUE(backend.store_token("tok_new"));
  struct stat st {};
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file-size limit makes the next save fail part-way: file and token stay as they were.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Without this, the signal raised by the oversized write would end the test process before the
  // error could be seen.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // The new token has 14 bytes and the limit is 2, so the save cannot succeed. The hard limit
  // stays as it was, so the old value can be restored.
  tiny.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto failed = backend.store_token("tok_longer_one");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  // The system's message is kept and put behind a prefix that says which step failed.
  EXPECT_EQ(failed.error(), "Failed to save session: File too large");
  std::ifstream in(session_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tok_new");
  // File and memory have to agree after the failure: the file still holds "tok_new", and so does
  // the token used for new requests.
  auto still = backend.authed("GET", "/x");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still->headers.get("authorization"), "Bearer tok_new");
}

TEST_F(BackendSession, UnauthorizedSignsOutOnceWithOneEvent) {
  write_session("tok");
  backend::Backend backend("https://b.example", session_file());
  // Built while still signed in, and looked at again at the end of the test.
  auto built_before = backend.authed("GET", "/a");
  backend.handle_unauthorized(events_);
  backend.handle_unauthorized(events_);  // a second 401 finds no token: nothing more happens
  EXPECT_FALSE(backend.is_signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
  // The event is sent on the change from signed in to signed out, so two calls in a row give one
  // event and one log line.
  EXPECT_EQ(events_.events(), (std::vector<test::RecordedEvent>{{"auth:changed", "false"}}));
  EXPECT_EQ(lines(), std::vector<std::string>{"[backend] session rejected by server, signed out"});
  // A request built before keeps the token it copied.
  ASSERT_TRUE(built_before);
  EXPECT_EQ(*built_before->headers.get("authorization"), "Bearer tok");
}

TEST_F(BackendSession, SignOutRevokesTheOldTokenAndAlwaysEmits) {
  rt::Runtime runtime;
  std::mutex mutex;
  // The handler refers to these locals, so they are declared before the server and therefore
  // outlive it.
  std::vector<net::ServerRequest> received;
  auto server = net::LoopbackHttpServer::start(
      runtime, [&](net::ServerRequest request) -> boost::asio::awaitable<net::ServerResponse> {
        std::lock_guard lock(mutex);
        received.push_back(std::move(request));
        // The server answers with an error on purpose: signing out locally must not depend on the
        // revocation succeeding.
        co_return net::ServerResponse{500, {}, "ignored"};
      });
  ASSERT_TRUE(server);
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

  write_session("tok_old");
  backend::Backend backend(base, session_file());
  rt::block_on(runtime, backend.sign_out_session(events_));
  EXPECT_FALSE(backend.is_signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
  {
    // The lock is limited to this block. A handler called during the second sign-out would need
    // the mutex, and holding it there would hang the test instead of failing the count below.
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "DELETE");
    EXPECT_EQ(received[0].target, "/api/computer/auth/session");
    // The revoking request still carries the old token, although the local session is already gone
    // when the call returns.
    EXPECT_EQ(received[0].headers.get("authorization"), "Bearer tok_old");
  }
  EXPECT_EQ(events_.payloads("auth:changed"), std::vector<std::string>{"false"});

  // Signed out already: no request, the event still goes out.
  rt::block_on(runtime, backend.sign_out_session(events_));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(events_.payloads("auth:changed"), (std::vector<std::string>{"false", "false"}));
}

}  // namespace
