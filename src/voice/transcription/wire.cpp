/*
 * Builds the JSON and binary messages for the backend and the speech sockets, and reads the two
 * token replies into structs. Each reader first turns the whole text into a JSON object, then
 * takes its fields one at a time and returns at the first failure, so a reply with several bad
 * fields reports just one. Fields that no reader asks for are ignored. Nothing here sends anything
 * or keeps state between calls.
 */
#include "transcription/wire.h"

#include <fmt/core.h>

#include "core/json.h"

namespace transcription {

namespace {

using core::Json;

// Text that is valid JSON but not an object, such as an array, is refused here, so the field
// readers can look names up directly. The shape serves just to word that error.
std::expected<Json, std::string> parse_object(std::string_view text, std::string_view shape) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  if (!parsed->is_object()) return std::unexpected(core::invalid_type_error(*parsed, shape));
  return std::move(*parsed);
}

// An absent name and a value of another type give different errors; a JSON null counts as the
// wrong type, not as missing.
std::expected<std::string, std::string> string_field(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(core::missing_field_error(name));
  if (!it->is_string()) return std::unexpected(core::invalid_type_error(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::int64_t, std::string> integer_field(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(core::missing_field_error(name));
  auto value = core::json_integer<std::int64_t>(*it);
  if (!value) return std::unexpected(core::invalid_type_error(*it, "i64"));
  return *value;
}

}  // namespace

std::expected<LiveTicket, std::string> read_live_ticket(std::string_view text) {
  auto object = parse_object(text, "struct LiveTicket");
  if (!object) return std::unexpected(object.error());
  LiveTicket ticket;
  auto ticket_text = string_field(*object, "ticket");
  if (!ticket_text) return std::unexpected(ticket_text.error());
  auto site = string_field(*object, "site");
  if (!site) return std::unexpected(site.error());
  auto url = string_field(*object, "url");
  if (!url) return std::unexpected(url.error());
  auto issued = integer_field(*object, "issuedAt");
  if (!issued) return std::unexpected(issued.error());
  auto expires = integer_field(*object, "leaseExpiresAt");
  if (!expires) return std::unexpected(expires.error());
  return LiveTicket{std::move(*ticket_text), std::move(*site), std::move(*url), *issued, *expires};
}

std::expected<SonioxToken, std::string> read_soniox_token(std::string_view text) {
  auto object = parse_object(text, "struct SonioxToken");
  if (!object) return std::unexpected(object.error());
  auto key = string_field(*object, "apiKey");
  if (!key) return std::unexpected(key.error());
  auto url = string_field(*object, "wsUrl");
  if (!url) return std::unexpected(url.error());
  return SonioxToken{std::move(*key), std::move(*url)};
}

// core::Json keeps object keys sorted, which is the wire order.
std::string live_open_body(std::string_view session_id) {
  Json body = Json::object();
  body["kind"] = "open";
  body["sessionId"] = session_id;
  body["language"] = kLanguage;
  return core::to_json_text(body);
}

std::string live_renew_body(std::string_view session_id, std::string_view site) {
  Json body = Json::object();
  body["kind"] = "renew";
  body["sessionId"] = session_id;
  body["site"] = site;
  return core::to_json_text(body);
}

std::string live_renew_message(std::string_view ticket) {
  Json message = Json::object();
  message["type"] = "renew";
  message["ticket"] = ticket;
  return core::to_json_text(message);
}

std::string live_stop_message() {
  Json message = Json::object();
  message["type"] = "stop";
  return core::to_json_text(message);
}

std::string soniox_config(std::string_view api_key) {
  Json config = Json::object();
  config["api_key"] = api_key;
  // The format, channel count and sample rate describe the frames that audio_frame() makes from
  // the 16 kHz mono chunks. A change to the capture format has to be made here as well, or the
  // service would misread the bytes.
  config["audio_format"] = "pcm_s16le";
  config["enable_endpoint_detection"] = true;
  // The hints go out as a list even with one language: ["en"].
  config["language_hints"] = Json::array({kLanguage});
  config["model"] = "stt-rt-v4";
  config["num_channels"] = 1;
  config["sample_rate"] = 16000;
  return core::to_json_text(config);
}

std::expected<std::vector<std::string>, std::string> live_subprotocols(std::string_view ticket) {
  for (unsigned char c : ticket) {
    // The loop variable is unsigned so that bytes from 0x80 up pass; as a signed char they would
    // be negative, fall below 0x20 and be refused.
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return std::unexpected(std::string(kInvalidHeaderValue));
  }
  return std::vector<std::string>{std::string(kLiveProtocolName), "ticket." + std::string(ticket)};
}

std::string audio_frame(std::span<const std::int16_t> samples) {
  std::string bytes;
  bytes.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through the unsigned type gives the two's complement bits and a shift without sign
    // extension: -2 becomes 0xfffe and is sent as fe ff, whatever the byte order of the machine.
    auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(v & 0xff);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return bytes;
}

std::string describe_close(const std::optional<net::WebSocketClosed>& frame) {
  if (!frame) return "socket closed";
  // With code 1000 and reason "bye" this reads "socket closed (1000 bye)".
  return fmt::format("socket closed ({} {})", frame->code, frame->reason);
}

}  // namespace transcription
