#include "api/anthropic_client.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "api/prune.h"
#include "api/system_prompt.h"
#include "api/tools.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/channel.h"
#include "rt/time.h"

namespace api {
namespace {

ApiError request_error(const net::NetError& error) {
  return ApiError::Request{error.display(),
                           "NetError { kind: " + std::to_string(static_cast<int>(error.kind)) +
                               ", detail: \"" + error.detail + "\" }"};
}

// The "charset" parameter of a Content-Type value, without quotes; empty when absent.
std::string charset_of(std::string_view content_type) {
  std::string lower(content_type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = std::string(core::trim(value));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), charset.c_str());
  if (text.isBogus()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A reply that sent nothing for the session's idle bound: its peer went silent. A network error,
// as a connection lost mid-reply is.
ApiError idle_error(std::chrono::steady_clock::duration limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  const std::string said =
      seconds >= 60 && seconds % 60 == 0
          ? fmt::format("{} minutes", seconds / 60)
          : fmt::format("{} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  return ApiError::Request{fmt::format("the model's reply sent nothing for {}", said), "ReplyIdle"};
}

using RealInstant = std::chrono::steady_clock::time_point;

// Reads the body into the reader to its end, noting when each piece arrived for the idle watcher.
// An error that ends the call is returned; the connection is closed when the reply is left unread.
boost::asio::awaitable<std::expected<void, ApiError>> read_body(
    net::HttpStream& stream, StreamReader& reader, std::atomic<RealInstant>& last_byte) {
  for (;;) {
    auto reading = stream.read_chunk();
    auto chunk = co_await std::move(reading);
    last_byte.store(std::chrono::steady_clock::now(), std::memory_order_relaxed);
    if (!chunk) co_return std::unexpected(request_error(chunk.error()));
    if (!*chunk) co_return std::expected<void, ApiError>();
    if (auto fed = reader.feed(**chunk); !fed) {
      stream.abort();
      co_return std::unexpected(ApiError::Api{fed.error()});
    }
    // The model or the proxy failed mid-reply: what came so far is not an answer.
    if (const auto& failed = reader.error_event()) {
      stream.abort();
      co_return std::unexpected(ApiError::Api{*failed});
    }
  }
}

// Ends once `limit` passed since the last piece arrived. One watcher for the whole body: a timer
// per piece would cost more than reading the piece (the reader and this watcher may run on two
// io threads, hence the atomic).
boost::asio::awaitable<void> watch_idle(const std::atomic<RealInstant>& last_byte,
                                        std::chrono::steady_clock::duration limit) {
  for (;;) {
    const auto due = last_byte.load(std::memory_order_relaxed) + limit;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) co_return;
    co_await rt::sleep_real(due - now);
  }
}

}  // namespace

std::string decode_error_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return core::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF"))
    return convert(bytes.substr(2), "UTF-16BE").value_or(std::string());
  if (bytes.starts_with("\xFF\xFE"))
    return convert(bytes.substr(2), "UTF-16LE").value_or(std::string());
  const std::string charset = charset_of(content_type);
  if (!charset.empty() && charset != "utf-8" && charset != "utf8")
    if (auto text = convert(bytes, charset)) return *text;
  return core::lossy_utf8(bytes);
}

AnthropicClient::AnthropicClient(std::string model_id, std::shared_ptr<backend::Backend> backend,
                                 bool auto_mode, core::Clock& clock)
    : model_id_(std::move(model_id)),
      backend_(std::move(backend)),
      auto_mode_(auto_mode),
      clock_(&clock) {}

AnthropicClient AnthropicClient::with_marrowlight_tools(std::vector<core::Json> tools) && {
  marrowlight_tools_ = std::move(tools);
  return std::move(*this);
}

AnthropicClient AnthropicClient::with_desktop(std::string desktop) && {
  desktop_ = std::move(desktop);
  return std::move(*this);
}

AnthropicClient AnthropicClient::with_desktop_tools(platform::DesktopTools tools) && {
  desktop_tools_ = std::move(tools);
  return std::move(*this);
}

std::string AnthropicClient::system_prompt(api::AgentMode mode) const {
  return api::system_prompt(mode, auto_mode_, !marrowlight_tools_.empty(), desktop_,
                            desktop_tools_);
}

ApiRequest AnthropicClient::build_request(std::vector<Message> messages, api::AgentMode mode,
                                          bool voice_mode) const {
  const CacheControl ephemeral{"ephemeral"};
  std::vector<SystemBlock> system;
  if (voice_mode) {
    // The marker always sits on the last system block.
    system.push_back({"text", system_prompt(mode), std::nullopt});
    system.push_back({"text", std::string(kVoiceRules), ephemeral});
  } else {
    system.push_back({"text", system_prompt(mode), ephemeral});
  }
  prune_screenshots(messages);
  auto tools =
      tools_for(mode, marrowlight_tools_, auto_mode_, desktop_tools_.text_editor.value_or(""));
  core::log("api", "Sending {} tools, voice_mode={}", tools.size(), voice_mode);
  return ApiRequest{
      .model = model_id_,
      .max_tokens = kMaxTokens,
      .system = std::move(system),
      .tools = std::move(tools),
      .messages = std::move(messages),
      .stream = true,
      .thinking = {"enabled", kThinkingBudget},
      .context_management = default_context_management(),
  };
}

boost::asio::awaitable<std::expected<ApiResult, ApiError>> AnthropicClient::send_message_streaming(
    std::vector<Message> messages, rt::Sender<StreamEvent> events, api::AgentMode mode,
    bool voice_mode) const {
  std::string body = to_json_text(build_request(std::move(messages), mode, voice_mode));
  ApiResult result;
  result.body_bytes = body.size();
  core::Clock& clock = *clock_;
  const auto start = clock.now();

  auto request = backend_->authed("POST", kMessagesPath);
  if (!request) co_return std::unexpected(ApiError::NotSignedIn{request.error()});
  request->headers.add("Content-Type", "application/json");
  request->body = std::move(body);

  // No time-out for the whole reply, which may be long; only a peer that goes silent, before its
  // headers or between two pieces of the body, ends the call. A timer that wins aborts the read,
  // and the connection closes with the stream.
  const auto idle_limit = backend_->reply_idle_limit();
  auto opening = rt::with_timeout(idle_limit, backend_->http().open(std::move(*request)));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(idle_error(idle_limit));
  auto& stream = *opened;
  if (!stream) co_return std::unexpected(request_error(stream.error()));
  result.headers_at = clock.now() - start;

  const int status = stream->status();
  if (status < 200 || status > 299) {
    // An error reply is short: all of it within the bound.
    auto reading = rt::with_timeout(idle_limit, stream->read_all());
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(idle_error(idle_limit));
    auto& text = *read;
    if (!text) co_return std::unexpected(request_error(text.error()));
    const auto content_type = stream->headers().get("Content-Type").value_or("");
    co_return std::unexpected(
        api_error_from_body(static_cast<unsigned>(status), decode_error_body(*text, content_type)));
  }

  StreamReader reader([&events](StreamEvent e) { events.send(std::move(e)); }, clock, start);
  std::atomic<RealInstant> last_byte(std::chrono::steady_clock::now());
  auto racing = rt::detail::race<rt::TimedOut>(read_body(*stream, reader, last_byte),
                                               watch_idle(last_byte, idle_limit));
  auto body_read = co_await std::move(racing);
  if (!body_read) {
    stream->abort();
    co_return std::unexpected(idle_error(idle_limit));
  }
  if (!*body_read) co_return std::unexpected(std::move(body_read->error()));
  if (!reader.stopped()) {
    co_return std::unexpected(ApiError::Request{std::string(kCutOffText), "ReplyCutOff"});
  }
  result.stream_end_at = clock.now() - start;
  result.blocks = reader.take_blocks();
  result.token_usage = reader.usage();
  result.first_event_at = reader.first_event_at();
  result.first_tool_at = reader.first_tool_at();
  co_return result;
}

}  // namespace api
