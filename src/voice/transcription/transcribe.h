// Streaming speech-to-text: the Marrowlight live service first (ticket, socket, ready), Soniox
// when the live service cannot be opened, then one loop that forwards audio, hands the server's
// messages to the protocol adapter, renews the live lease and drains after the audio ends.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "backend/session.h"
#include "core/clock.h"
#include "net/http_client.h"
#include "pcm/resampler.h"
#include "rt/channel.h"
#include "transcription/update.h"

namespace transcription {

using namespace std::chrono_literals;

struct TranscribeOptions {
  // Times the lease renewals (renew_at and the waits for it).
  core::Clock* clock = &core::real_clock();
  // Real-time limits; tests shorten them.
  std::chrono::steady_clock::duration request_timeout = 10s;
  std::chrono::steady_clock::duration live_ready_timeout = 3s;
  std::chrono::steady_clock::duration soniox_connect_timeout = 3s;
  std::chrono::steady_clock::duration drain_time = 5s;
  // A send that the peer does not take within this ends the stream: a stalled connection would
  // otherwise hold back the end message and the drain forever.
  std::chrono::steady_clock::duration send_timeout = 10s;
  // How long the closing handshake waits for the server's close frame.
  std::chrono::steady_clock::duration close_timeout = 2s;
  // Trust for the speech sockets (tests add their own CA).
  net::TlsOptions tls;
};

inline constexpr std::chrono::seconds kRenewalMargin{300};
inline constexpr std::chrono::seconds kMinimumRenewalDelay{30};
inline constexpr std::chrono::seconds kRenewalRetryDelay{15};

// When the next renewal of a ticket is due, counted from now: the lease less 300 s, at least 30 s.
std::chrono::milliseconds renewal_delay(std::int64_t issued_at_ms,
                                        std::int64_t lease_expires_at_ms);

// The provider that carried the transcription, or one error text. Returns when the audio has
// ended and the service finished (or the drain time passed), or when an error ends it.
boost::asio::awaitable<std::expected<Provider, std::string>> transcribe(
    backend::Backend& backend, rt::Receiver<pcm::Chunk> audio, OnUpdate on_update,
    TranscribeOptions options);
boost::asio::awaitable<std::expected<Provider, std::string>> transcribe(
    backend::Backend& backend, rt::Receiver<pcm::Chunk> audio, OnUpdate on_update);

}  // namespace transcription
