/*
 * Turns text into Base64 audio with one POST to the speech endpoint, answering repeats from a
 * bounded in-memory cache. The mutex is released before the request is awaited, so two calls with
 * the same new text may both go out. Failures are returned without being cached, so the next call
 * tries again.
 */
#include "voice/speech_client.h"

#include "api/api_error.h"
#include "core/codec.h"
#include "core/json.h"
#include "net/status_text.h"

namespace voice {

namespace asio = boost::asio;

std::string TtsError::display() const {
  if (auto* http = std::get_if<Http>(&value)) return "HTTP request failed: " + http->error;
  return "API error: " + std::get<Api>(value).text;
}

SpeechClient::SpeechClient(std::shared_ptr<backend::Backend> backend,
                           std::chrono::steady_clock::duration timeout)
    : backend_(std::move(backend)), timeout_(timeout) {}

std::size_t SpeechClient::cached() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

asio::awaitable<std::expected<std::string, TtsError>> SpeechClient::synthesize(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(text); it != cache_.end()) co_return it->second;
  }
  auto request = backend_->authed("POST", kSpeechPath);
  if (!request) co_return std::unexpected(TtsError{TtsError::Api{request.error()}});
  core::OrderedJson body = core::OrderedJson::object();
  body["language"] = "en";
  body["text"] = text;
  body["voice"] = "Adrian";
  request->headers.set("Content-Type", "application/json");
  request->body = core::to_json_text(body);
  request->timeout = timeout_;
  auto reply = co_await backend_->http().send(std::move(*request));
  if (!reply) co_return std::unexpected(TtsError{TtsError::Http{reply.error().display()}});
  // A reply with an error status is an Api error; Http is kept for requests that got no reply.
  if (!reply->is_success()) {
    co_return std::unexpected(TtsError{TtsError::Api{"HTTP " + net::status_text(reply->status)}});
  }
  std::string audio = core::base64_encode(std::string_view(reply->body));
  {
    std::lock_guard lock(mutex_);
    // The map has no order of age, so the entry dropped is arbitrary, not the oldest. At 50
    // entries one goes before the insert, which keeps the size at most 50.
    if (cache_.size() >= kSpeechCacheSize) cache_.erase(cache_.begin());
    cache_.insert_or_assign(text, audio);
  }
  co_return audio;
}

}  // namespace voice
