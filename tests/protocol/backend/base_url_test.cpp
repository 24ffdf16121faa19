#include "backend/base_url.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/log.h"

namespace {

// Only an unset or empty variable means the built-in address.
TEST(BaseUrl, TrimsWhiteSpaceAndEveryTrailingSlash) {
  struct Case {
    std::optional<std::string_view> configured;
    std::string expected;
  };
  const std::string fallback(backend::kDefaultApiUrl);
  const Case cases[] = {
      {std::nullopt, fallback},
      {"  https://staging.example.com//  ", "https://staging.example.com"},
      {"https://example.com/api/", "https://example.com/api"},
      {"", fallback},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"HTTP://LocalHost:3000", "HTTP://LocalHost:3000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://localhost.:9000", "http://localhost.:9000"},
      {"http://[::ffff:127.0.0.2]:9000", "http://[::ffff:127.0.0.2]:9000"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"https://api.example.com:65535/", "https://api.example.com:65535"},
      {"https://api.example.com:/v1", "https://api.example.com:/v1"},
  };
  for (const auto& c : cases) {
    auto resolved = backend::resolve_base_url(c.configured);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, c.expected) << (c.configured ? *c.configured : "(unset)");
  }
}

// A value that is no address is refused, naming the variable and quoting nothing of the value; it
// never becomes the built-in address, which would then receive the session's token. No line
// blames plain http for it.
TEST(BaseUrl, AValueThatIsNoAddressIsAnErrorNamingTheVariable) {
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  struct Case {
    std::string_view configured;
    std::string error;
  };
  const Case cases[] = {
      {"example.com", "MARROWLIGHT_API_URL is not a web address"},
      {"http://bad host", "MARROWLIGHT_API_URL is not a web address"},
      {"ftp://files.example.com", "MARROWLIGHT_API_URL is not an http or https address"},
      {"https://", "MARROWLIGHT_API_URL names no host"},
      {"https://me:secret@api.example.com",
       "MARROWLIGHT_API_URL holds credentials; the session's own token is the only one sent"},
      {"/", "MARROWLIGHT_API_URL is not a web address"},
      {"///", "MARROWLIGHT_API_URL is not a web address"},
      {" \t\n", "MARROWLIGHT_API_URL is not a web address"},
      {"\xff\xfe", "MARROWLIGHT_API_URL is not UTF-8 text"},
      {"http://127.0.0.1:\xff", "MARROWLIGHT_API_URL is not UTF-8 text"},
      // The network layer would take these modulo 65536: 99999 would be 34463.
      {"http://127.0.0.1:99999", "MARROWLIGHT_API_URL names a port outside 1 to 65535"},
      {"http://127.0.0.1:65536", "MARROWLIGHT_API_URL names a port outside 1 to 65535"},
      {"http://127.0.0.1:0", "MARROWLIGHT_API_URL names a port outside 1 to 65535"},
      {"https://api.example.com:18446744073709551617",
       "MARROWLIGHT_API_URL names a port outside 1 to 65535"},
  };
  for (const auto& c : cases) {
    auto resolved = backend::resolve_base_url(c.configured);
    ASSERT_FALSE(resolved) << c.configured << " gave " << *resolved;
    EXPECT_EQ(resolved.error(), c.error) << c.configured;
  }
  core::set_log_sink({});
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST(BaseUrl, PlainHttpToAnotherHostFallsBackWithALine) {
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  const std::string fallback(backend::kDefaultApiUrl);
  const char* urls[] = {"http://api.example.com", "http://128.0.0.1",
                        "http://10.0.0.2:80/",    "http://localhost.evil.com",
                        "http://[::2]",           "http://[::ffff:10.0.0.1]",
                        "http://127.1",           "http://loc%61lhost"};
  for (const char* url : urls) {
    EXPECT_EQ(backend::resolve_base_url(url), fallback) << url;
  }
  core::set_log_sink({});
  ASSERT_EQ(lines.size(), std::size(urls));
  EXPECT_EQ(
      lines[0],
      "[backend] MARROWLIGHT_API_URL uses plain http for a host that is not loopback; using " +
          fallback);
}

}  // namespace
