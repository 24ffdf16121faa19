// The messages exchanged with the backend and the two speech services. Every JSON object sent is
// compact with its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/websocket.h"

namespace transcription {

inline constexpr std::string_view kLiveTicketPath = "/api/computer/transcription/live-ticket";
inline constexpr std::string_view kSonioxTokenPath = "/api/computer/transcription/soniox-token";
inline constexpr std::string_view kLanguage = "en";
inline constexpr std::string_view kLiveProtocolName = "marrowlight-live.v1";
// What the HTTP stack says of a header value it cannot carry.
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

struct LiveTicket {
  std::string ticket;
  std::string site;
  std::string url;
  std::int64_t issued_at = 0;
  std::int64_t lease_expires_at = 0;
  bool operator==(const LiveTicket&) const = default;
};

struct SonioxToken {
  std::string api_key;
  std::string ws_url;
};

// The readers' failures are the JSON reader's description ("missing field `site`",
// "invalid type: ..., expected struct LiveTicket").
std::expected<LiveTicket, std::string> read_live_ticket(std::string_view text);
std::expected<SonioxToken, std::string> read_soniox_token(std::string_view text);

// {"kind":"open","language":"en","sessionId":...}
std::string live_open_body(std::string_view session_id);
// {"kind":"renew","sessionId":...,"site":...}
std::string live_renew_body(std::string_view session_id, std::string_view site);
// {"ticket":...,"type":"renew"}
std::string live_renew_message(std::string_view ticket);
// {"type":"stop"}
std::string live_stop_message();
// The seven-key configuration sent first on a Soniox socket.
std::string soniox_config(std::string_view api_key);

// The two subprotocol tokens of the live socket: the protocol name, then "ticket." + ticket;
// refused with kInvalidHeaderValue when the ticket holds a control character other than tab, or
// DEL (CR or LF would start a header of their own).
std::expected<std::vector<std::string>, std::string> live_subprotocols(std::string_view ticket);

// One chunk as one binary frame: each sample 2 bytes, little-endian.
std::string audio_frame(std::span<const std::int16_t> samples);

// "socket closed", or "socket closed (<code> <reason>)".
std::string describe_close(const std::optional<net::WebSocketClosed>& frame);

}  // namespace transcription
