// The program's one session with the Marrowlight backend: base address, account token (kept in
// the "session" file across restarts) and the HTTP client every backend request goes through.
#pragma once

#include <boost/asio/awaitable.hpp>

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

class Backend {
 public:
  // A session with the given base address (never ending in "/") whose token is read from
  // `session_file`. `load` is the program's way in; tests build one directly.
  Backend(std::string base_url, std::filesystem::path session_file, net::TlsOptions tls = {});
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

 private:
  std::string base_url_;
  std::filesystem::path session_file_;
  std::unique_ptr<net::HttpClient> http_;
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
