// The spoken reply: one text to one audio clip through the backend's speech endpoint, handed
// back as Base64 text, with a small cache per client (one client per voice-mode run).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "backend/session.h"

namespace voice {

inline constexpr std::string_view kSpeechPath = "/api/computer/speech";
inline constexpr std::size_t kSpeechCacheSize = 50;
// The whole request: a speech service that never answers would otherwise hold the run until the
// user stops it.
inline constexpr std::chrono::seconds kSpeechTimeout{60};

struct TtsError {
  struct Http {
    std::string error;  // the HTTP client's description
    bool operator==(const Http&) const = default;
  };
  struct Api {
    std::string text;  // the sign-in refusal, or "HTTP <status>"
    bool operator==(const Api&) const = default;
  };
  std::variant<Http, Api> value;
  bool operator==(const TtsError&) const = default;

  // "HTTP request failed: <error>" or "API error: <text>".
  std::string display() const;
};

class SpeechClient {
 public:
  explicit SpeechClient(std::shared_ptr<backend::Backend> backend,
                        std::chrono::steady_clock::duration timeout = kSpeechTimeout);

  // The Base64 audio of `text`; the same text again is answered from the cache without a request.
  boost::asio::awaitable<std::expected<std::string, TtsError>> synthesize(std::string text);

  std::size_t cached() const;

 private:
  std::shared_ptr<backend::Backend> backend_;
  std::chrono::steady_clock::duration timeout_;
  mutable std::mutex mutex_;  // held only for the look-up and for the eviction and insert
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace voice
