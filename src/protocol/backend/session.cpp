/*
 * Keeps the account token in memory and in the session file, and builds the requests that carry
 * it. The constructor loads the token, store_token and clear_token change the file before the held
 * copy, and authed copies the token into each request it makes. Both ways of ending a session,
 * handle_unauthorized and sign_out_session, go through clear_token. token_mutex_ guards the token
 * alone, because the address, file path and idle limit are set at construction and not changed
 * afterwards.
 */
#include "backend/session.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "backend/base_url.h"
#include "backend/not_signed_in.h"
#include "backend/session_file.h"
#include "core/log.h"
#include "data_dirs/paths.h"

namespace backend {
namespace {

constexpr auto kRevokeTimeout = std::chrono::seconds(5);

std::string bearer(std::string_view token) {
  return "Bearer " + std::string(token);
}

// kReplyIdleLimit, or the shorter bound a test set.
std::chrono::steady_clock::duration reply_idle_limit_from_environment() {
  const char* value = std::getenv(kReplyIdleLimitVariable);
  if (value == nullptr) return kReplyIdleLimit;
  const std::string_view text(value);
  long long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The end check refuses text with anything after the number, so "250" gives 250 ms, while
  // "250ms", "0", "-5" and an empty value all fall back to the default.
  if (error != std::errc() || end != text.data() + text.size() || ms <= 0) return kReplyIdleLimit;
  // Compared as milliseconds: a huge count would overflow the finer duration.
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kReplyIdleLimit);
  // With a default of five minutes, "299999" is accepted and "300000" falls back, so the variable
  // can shorten the limit but not lengthen it.
  if (ms >= limit_ms.count()) return kReplyIdleLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace

// Members are initialised in the order the class declares them, so token_ must stay declared after
// session_file_, whose path the last initialiser reads.
Backend::Backend(std::string base_url, std::filesystem::path session_file, net::TlsOptions tls,
                 std::chrono::steady_clock::duration reply_idle_limit)
    : base_url_(std::move(base_url)),
      session_file_(std::move(session_file)),
      http_(std::make_unique<net::HttpClient>(std::move(tls))),
      reply_idle_limit_(reply_idle_limit),
      token_(read_session_token(session_file_)) {}

std::shared_ptr<Backend> Backend::load() {
  auto backend =
      std::make_shared<Backend>(session_base_url(), data_dirs::app_data_dir() / kSessionFileName,
                                net::TlsOptions{}, reply_idle_limit_from_environment());
  core::log("backend", "api url {}, signed in: {}", backend->base_url(),
            backend->is_signed_in() ? "true" : "false");
  return backend;
}

bool Backend::is_signed_in() const {
  std::shared_lock lock(token_mutex_);
  return token_.has_value();
}

std::expected<net::HttpRequest, std::string> Backend::authed(std::string method,
                                                             std::string_view path) const {
  // Copied out under a shared lock, so the strings below are built without holding up a sign-in or
  // sign-out.
  std::optional<std::string> token;
  {
    std::shared_lock lock(token_mutex_);
    token = token_;
  }
  if (!token) return std::unexpected(std::string(kNotSignedInText));
  net::HttpRequest request;
  request.method = std::move(method);
  // Since the base has no trailing slash, the path must begin with one.
  request.url = base_url_ + std::string(path);
  request.headers.add("authorization", bearer(*token));
  return request;
}

std::expected<void, std::string> Backend::store_token(std::string token) {
  // The file first, the lock after: no lock is held across file access.
  if (auto written = write_session_token(session_file_, token); !written) {
    return std::unexpected("Failed to save session: " + written.error());
  }
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
  return {};
}

std::optional<std::string> Backend::clear_token() {
  remove_session_file(session_file_);
  std::unique_lock lock(token_mutex_);
  // The exchange empties token_ under the exclusive lock, so when two callers race, one gets the
  // token and the other gets none.
  return std::exchange(token_, std::nullopt);
}

void Backend::handle_unauthorized(bridge::EventSink& events) {
  if (!clear_token()) return;
  core::log("backend", "session rejected by server, signed out");
  (void)events.emit(kAuthChangedEvent, false);
}

boost::asio::awaitable<void> Backend::sign_out_session(bridge::EventSink& events) {
  // Cleared before any traffic, so no request built from now on carries the token.
  if (auto old_token = clear_token()) {
    // Built by hand because authed would find no token after clear_token.
    net::HttpRequest revoke;
    revoke.method = "DELETE";
    revoke.url = base_url_ + std::string(kSessionPath);
    revoke.headers.add("authorization", bearer(*old_token));
    // Limits how long an unresponsive server can delay the event below.
    revoke.timeout = kRevokeTimeout;
    (void)co_await http_->send(std::move(revoke));  // the local sign-out already happened
  }
  (void)events.emit(kAuthChangedEvent, false);
}

AuthStatus auth_status(const Backend& backend) {
  return AuthStatus{backend.is_signed_in(), backend.base_url()};
}

core::OrderedJson to_ordered_json(const AuthStatus& status) {
  core::OrderedJson out = core::OrderedJson::object();
  out["signedIn"] = status.signed_in;
  out["apiUrl"] = status.api_url;
  return out;
}

}  // namespace backend
