/*
 * Checks the client that turns text into speech through the backend: the request it sends, the
 * base64 it answers, its cache and its errors. A fake backend answers each speech request with
 * fixed bytes, and the tests compare the number of requests it received to tell a cached answer
 * from a fetched one.
 */
#include "voice/speech_client.h"

#include <gtest/gtest.h>

#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Answer = std::expected<std::string, voice::TtsError>;

const std::string kPath(voice::kSpeechPath);
// The length is given because the data holds a zero byte, at which a plain C string would end
// after three characters. Twelve bytes encode to sixteen base64 characters without padding.
const std::string kAudio("ID3\x00\xff\xfe audio", 12);

class SpeechClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("token"));
    fake_.on("POST", kPath, test::Reply{.body = kAudio});
  }
  Answer say(voice::SpeechClient& client, std::string text) {
    return rt::block_on(runtime_, client.synthesize(std::move(text)));
  }
  // Counts only requests to the speech path, so other traffic to the fake backend does not disturb
  // the cache checks.
  std::size_t requests() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests())
      n += r.target == kPath;
    return n;
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<backend::Backend> backend_;
};

TEST_F(SpeechClientTest, AnswersBase64AndCachesByExactText) {
  voice::SpeechClient client(backend_);
  auto first = say(client, "Hello \"there\"");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "SUQzAP/+IGF1ZGlv");
  auto request = fake_.requests().at(0);
  EXPECT_EQ(request.body, R"({"language":"en","text":"Hello \"there\"","voice":"Adrian"})");
  EXPECT_EQ(request.headers.get("Authorization"), std::optional<std::string_view>("Bearer token"));
  EXPECT_EQ(request.headers.get("Content-Type"),
            std::optional<std::string_view>("application/json"));

  // Cached: no request, even after signing out.
  ASSERT_TRUE(backend_->clear_token());
  EXPECT_EQ(say(client, "Hello \"there\""), first);
  EXPECT_EQ(requests(), 1u);
  // Case and white space make other keys.
  auto other = say(client, "hello \"there\"");
  // The lower-case "h" misses the cache, and with the token gone the client fails before it sends
  // anything: the count stays at 1.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "API error: Not signed in. Sign in with Marrowlight to continue.");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(SpeechClientTest, TheFiftyFirstTextEvictsOne) {
  voice::SpeechClient client(backend_);
  // Fills the cache with "text 0" to "text 49". The next text makes request 51 while the size
  // stays at 50.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(say(client, "text " + std::to_string(i)));
  EXPECT_EQ(client.cached(), 50u);
  ASSERT_TRUE(say(client, "text 50"));
  EXPECT_EQ(client.cached(), 50u);
  EXPECT_EQ(requests(), 51u);
  // The entry evicted must not be the one just added: asking for it again makes no new request.
  // Which older text went is left open.
  ASSERT_TRUE(say(client, "text 50"));
  EXPECT_EQ(requests(), 51u);
  // An empty text is sent as it is.
  ASSERT_TRUE(say(client, ""));
  EXPECT_EQ(fake_.requests().back().body, R"({"language":"en","text":"","voice":"Adrian"})");
}

TEST_F(SpeechClientTest, FailuresAreNotCached) {
  voice::SpeechClient client(backend_);
  // Replaces the good reply from SetUp. The error shows the status, not the body "broken".
  fake_.on("POST", kPath, test::Reply{.status = 500, .body = "broken"});
  auto failed = say(client, "hi");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "API error: HTTP 500 Internal Server Error");
  EXPECT_EQ(client.cached(), 0u);

  // A service that never answers is bounded; the failure is an HTTP one.
  voice::SpeechClient impatient(backend_, 200ms);
  // The held request gets no reply until it is released, so only the client's own 200 ms limit can
  // end the call.
  auto held = fake_.on_held("POST", kPath);
  auto began = std::chrono::steady_clock::now();
  auto timed_out = say(impatient, "hi");
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "HTTP request failed: request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  held.release({});
}

}  // namespace
