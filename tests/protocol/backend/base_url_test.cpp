#include "backend/base_url.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/log.h"

namespace {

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
      {"/", fallback},
      {"///", fallback},
      {" \t\n", fallback},
      {"", fallback},
      {"\xff\xfe", fallback},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"HTTP://LocalHost:3000", "HTTP://LocalHost:3000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://localhost.:9000", "http://localhost.:9000"},
      {"http://[::ffff:127.0.0.2]:9000", "http://[::ffff:127.0.0.2]:9000"},
      // Used as given, without further checks, unless it would send the token in the clear.
      {"example.com", "example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend::resolve_base_url(c.configured), c.expected)
        << (c.configured ? *c.configured : "(unset)");
  }
}

TEST(BaseUrl, PlainHttpToAnotherHostFallsBackWithALine) {
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  const std::string fallback(backend::kDefaultApiUrl);
  const char* urls[] = {"http://api.example.com",    "http://128.0.0.1", "http://10.0.0.2:80/",
                        "http://localhost.evil.com", "http://[::2]",     "http://bad host",
                        "http://[::ffff:10.0.0.1]",  "http://127.1",     "http://loc%61lhost"};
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
