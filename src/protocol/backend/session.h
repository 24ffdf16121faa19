// The program's one session with the Marrowlight backend: base address, account token (kept in
// the "session" file across restarts) and the HTTP client every backend request goes through.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "bridge/event_sink.h"
#include "core/json.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace backend {

inline constexpr std::string_view kSessionFileName = "session";
inline constexpr std::string_view kAuthChangedEvent = "auth:changed";
inline constexpr std::string_view kSessionPath = "/api/computer/auth/session";

// A model reply that sends no byte for this long ends with a network error: the peer has gone
// silent. A genuine reply is never quiet that long: its proxy answers the request's headers at
// once, the model streams thinking and text as it writes them, and the longest pause (the first
// token of a long history, a server tool at work) lasts seconds to a minute.
inline constexpr std::chrono::steady_clock::duration kReplyIdleLimit = std::chrono::minutes(5);
// Set by the program's tests only: a count of milliseconds under kReplyIdleLimit shortens it, so
// a test sees a silent reply end without waiting minutes. Any other value is ignored.
inline constexpr const char* kReplyIdleLimitVariable = "MARROWLIGHT_TEST_REPLY_IDLE_MS";

class Backend {
 public:
  // A session with the given base address (never ending in "/") whose token is read from
  // `session_file`. `load` is the program's way in; tests build one directly.
  Backend(std::string base_url, std::filesystem::path session_file, net::TlsOptions tls = {},
          std::chrono::steady_clock::duration reply_idle_limit = kReplyIdleLimit);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The session of this process: the token from the application data folder's "session" file,
  // the base address from MARROWLIGHT_API_URL or the built-in default. Never fails; prints
  // "[backend] api url <base>, signed in: <true|false>".
  static std::shared_ptr<Backend> load();

  bool is_signed_in() const;

  // A request for base address + path (plain concatenation) carrying the bearer token and
  // nothing else; the not-signed-in text when no token is held. The token is copied: a request
  // built before a sign-out keeps it.
  std::expected<net::HttpRequest, std::string> authed(std::string method,
                                                      std::string_view path) const;

  // Saves the token (atomically, 0600) and then holds it. On failure ("Failed to save session:
  // <system error>") the previous file and token stay as they were.
  std::expected<void, std::string> store_token(std::string token);

  // Deletes the session file (failures ignored), then drops and returns the held token.
  std::optional<std::string> clear_token();

  // The reaction to a 401 from the backend: ends the session, and only if a token was held logs
  // one line and emits "auth:changed" false, so simultaneous 401s give one event.
  void handle_unauthorized(bridge::EventSink& events);

  // Ends the session locally first, then revokes the old token on the server (DELETE, 5 s, reply
  // ignored), and always emits "auth:changed" false.
  boost::asio::awaitable<void> sign_out_session(bridge::EventSink& events);

  const std::string& base_url() const { return base_url_; }
  const std::filesystem::path& session_file() const { return session_file_; }
  net::HttpClient& http() const { return *http_; }
  // How long a model reply may send nothing before its call ends (kReplyIdleLimit).
  std::chrono::steady_clock::duration reply_idle_limit() const { return reply_idle_limit_; }

 private:
  std::string base_url_;
  std::filesystem::path session_file_;
  std::unique_ptr<net::HttpClient> http_;
  std::chrono::steady_clock::duration reply_idle_limit_;
  mutable std::shared_mutex token_mutex_;  // held only to copy, replace or take the token
  std::optional<std::string> token_;
};

// The reply of the command `auth_status`: {"signedIn", "apiUrl"} in this order.
struct AuthStatus {
  bool signed_in = false;
  std::string api_url;
  bool operator==(const AuthStatus&) const = default;
};

AuthStatus auth_status(const Backend& backend);
core::OrderedJson to_ordered_json(const AuthStatus& status);

}  // namespace backend
