/*
 * Streams microphone audio to a speech service and reports the text it sends back, trying the live
 * service first and Soniox when the live one cannot be opened. Each attempt fetches a credential
 * from the backend, opens a WebSocket and hands it to a Stream with the matching protocol. There,
 * socket events, audio chunks and timers post into one channel, and a single loop handles them in
 * turn. The fallback covers opening only: once a stream runs, its failure goes to the caller.
 */
#include "transcription/transcribe.h"

#include <fmt/core.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <variant>

#include "api/api_error.h"
#include "core/codec.h"
#include "core/log.h"
#include "core/text.h"
#include "net/status_text.h"
#include "net/websocket.h"
#include "rt/time.h"
#include "transcription/protocol.h"
#include "transcription/wire.h"

namespace transcription {

namespace {

namespace asio = boost::asio;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t kErrorBodyCharacters = 200;
// Far beyond any real lease; keeps a nonsensical one from overflowing the clock.
constexpr std::chrono::milliseconds kLongestRenewalDelay = std::chrono::hours(24 * 365);

template <class T>
using Reader = std::expected<T, std::string> (*)(std::string_view);

// One backend request of this module: POST with a JSON body under the request time-out.
template <class T>
asio::awaitable<std::expected<T, std::string>> post(backend::Backend& backend, std::string path,
                                                    std::string body, Reader<T> read,
                                                    std::chrono::steady_clock::duration timeout) {
  // The coroutine takes path and body by value, so its frame keeps them across the wait; path is
  // still needed for the error texts after the send.
  auto request = backend.authed("POST", path);
  if (!request) co_return std::unexpected(request.error());
  request->headers.set("Content-Type", "application/json");
  request->body = std::move(body);
  request->timeout = timeout;
  auto reply = co_await backend.http().send(std::move(*request));
  if (!reply)
    co_return std::unexpected(fmt::format("{} unreachable: {}", path, reply.error().display()));
  if (reply->is_success()) {
    auto value = read(reply->body);
    if (!value) {
      co_return std::unexpected(
          fmt::format("{} returned an invalid body: {}", path, value.error()));
    }
    co_return std::move(*value);
  }
  // An error body may be anything, so it is first made valid UTF-8 and then cut by whole
  // characters, never inside one.
  auto text = core::lossy_utf8(reply->body);
  co_return std::unexpected(fmt::format("{} returned HTTP {}: {}", path,
                                        net::status_text(reply->status),
                                        core::take_scalars(text, kErrorBodyCharacters)));
}

// A close frame without a code carries nothing: it reads as no frame at all.
std::optional<net::WebSocketClosed> close_frame(const net::WebSocketClosed& closed) {
  if (closed.code == 0) return std::nullopt;
  return closed;
}

// During the opening, a connection that ends without a close frame is a failure, worded like a
// close without a code. The streaming loop takes the same ending as a normal one.
std::string read_error_text(const net::NetError& error) {
  if (error.kind == net::NetErrorKind::closed) return describe_close(std::nullopt);
  return error.display();
}

using Socket = std::shared_ptr<net::WebSocketClient>;

// A connected socket is not enough: it is handed out only after the ready message, and other
// messages before that are dropped. The loop has no deadline of its own; open_live puts one around
// it.
asio::awaitable<std::expected<Socket, std::string>> connect_until_ready(
    net::WebSocketRequest request, net::TlsOptions tls) {
  auto connected = co_await net::WebSocketClient::connect(std::move(request), std::move(tls));
  if (!connected) co_return std::unexpected(connected.error().display());
  auto socket = std::make_shared<net::WebSocketClient>(std::move(*connected));
  for (;;) {
    auto event = co_await socket->read();
    if (!event) co_return std::unexpected(read_error_text(event.error()));
    if (auto* closed = std::get_if<net::WebSocketClosed>(&*event)) {
      co_return std::unexpected(describe_close(close_frame(*closed)));
    }
    const auto& message = std::get<net::WebSocketMessage>(*event);
    if (!message.binary && is_live_ready(message.data)) co_return socket;
  }
}

struct LiveOpen {
  Socket socket;
  LiveTicket ticket;
};

// Gets the ticket, connects with it and waits for readiness. The ticket is returned with the
// socket because the caller needs its site and lease times to plan the renewal.
asio::awaitable<std::expected<LiveOpen, std::string>> open_live(backend::Backend& backend,
                                                                std::string session_id,
                                                                const TranscribeOptions& options) {
  std::string path(kLiveTicketPath);
  auto body = live_open_body(session_id);
  auto ticket = co_await post<LiveTicket>(backend, std::move(path), std::move(body),
                                          read_live_ticket, options.request_timeout);
  if (!ticket) co_return std::unexpected(ticket.error());
  auto protocols = live_subprotocols(ticket->ticket);
  if (!protocols) co_return std::unexpected(protocols.error());
  net::WebSocketRequest request;
  request.url = ticket->url;
  request.subprotocols = std::move(*protocols);
  auto opening = connect_until_ready(std::move(request), options.tls);
  // One deadline covers both connecting and waiting for the ready message. The result has two
  // layers: an empty outer one means the time ran out, an inner error that the connection failed.
  auto ready = co_await rt::with_timeout(options.live_ready_timeout, std::move(opening));
  if (!ready) {
    co_return std::unexpected(fmt::format("site {} did not become ready in time", ticket->site));
  }
  if (!*ready) co_return std::unexpected(ready->error());
  co_return LiveOpen{std::move(**ready), std::move(*ticket)};
}

// Soniox is not asked for a ready message: the socket counts as open once the configuration is
// sent. A refusal the service sends back therefore surfaces only in the stream.
asio::awaitable<std::expected<Socket, std::string>> open_soniox(backend::Backend& backend,
                                                                const TranscribeOptions& options) {
  std::string path(kSonioxTokenPath);
  std::string body = "{}";
  auto token = co_await post<SonioxToken>(backend, std::move(path), std::move(body),
                                          read_soniox_token, options.request_timeout);
  if (!token) co_return std::unexpected(token.error());
  net::WebSocketRequest request;
  request.url = token->ws_url;
  request.timeout = options.soniox_connect_timeout;
  auto connected = co_await net::WebSocketClient::connect(std::move(request), options.tls);
  if (!connected) {
    if (connected.error().kind == net::NetErrorKind::timed_out) {
      co_return std::unexpected(std::string("Soniox connection timed out"));
    }
    co_return std::unexpected(connected.error().display());
  }
  auto socket = std::make_shared<net::WebSocketClient>(std::move(*connected));
  // Sent before a Stream exists, so no audio frame can overtake the configuration.
  auto config = soniox_config(token->api_key);
  auto sending = socket->send_text(std::move(config));
  auto sent = co_await rt::with_timeout(options.send_timeout, std::move(sending));
  if (!sent) co_return std::unexpected(net::NetError{net::NetErrorKind::timed_out, {}}.display());
  if (!*sent) co_return std::unexpected(sent->error().display());
  co_return socket;
}

// What a lease renewal needs; only live streams have one. renew_at is a moment on the options'
// clock and is moved after each attempt, failed or not.
struct Renewal {
  std::string session_id;
  std::string site;
  core::Clock::Instant renew_at;
};

// What wakes the streaming loop: something from the socket or the microphone, or a timer.
struct SocketItem {
  std::expected<net::WebSocketEvent, net::NetError> event;
};
struct AudioItem {
  std::optional<pcm::Chunk> chunk;  // none: the audio has ended
};
enum class Timer { drain, renew };
struct TimerItem {
  Timer which;
  std::uint64_t generation = 0;  // a renewal timer re-armed since is stale
};
using Item = std::variant<SocketItem, AudioItem, TimerItem>;

// The socket is read by one task that hands every event on (a cancelled read would spoil the
// connection); it stops after the stream's last event.
asio::awaitable<void> read_socket(Socket socket, rt::Sender<Item> items) {
  for (;;) {
    auto event = co_await socket->read();
    // Worked out before the event is moved into the item. An error counts as last too, so the
    // socket is not read again after one.
    bool last = !event || std::holds_alternative<net::WebSocketClosed>(*event);
    if (!items.send(SocketItem{std::move(event)}) || last) co_return;
  }
}

// Hands on the end of the audio as one empty item, which starts the drain in the loop. The
// receiver is shared because this detached task may outlive the stream.
asio::awaitable<void> forward_audio(std::shared_ptr<rt::Receiver<pcm::Chunk>> audio,
                                    rt::Sender<Item> items) {
  for (;;) {
    auto chunk = co_await audio->receive();
    bool ended = !chunk;
    if (!items.send(AudioItem{std::move(chunk)}) || ended) co_return;
  }
}

// Carries one opened connection from the first audio to the close. The protocol, backend and
// options are held by reference and must outlive it. The detached tasks hold shared pointers and
// senders but never the stream itself, so they may finish after it is gone.
class Stream {
 public:
  Stream(Socket socket, rt::Receiver<pcm::Chunk> audio, OnUpdate on_update, Protocol& protocol,
         std::optional<Renewal> renewal, backend::Backend& backend,
         const TranscribeOptions& options)
      : socket_(std::move(socket)),
        audio_(std::make_shared<rt::Receiver<pcm::Chunk>>(std::move(audio))),
        on_update_(std::move(on_update)),
        protocol_(protocol),
        renewal_(std::move(renewal)),
        backend_(backend),
        options_(options) {}

  // Whatever way the stream ends, the socket is dropped and the microphone told to stop.
  ~Stream() {
    // The detached tasks share both objects, so dropping the stream's own pointers would not be
    // enough to end their waits.
    socket_->abort();
    audio_->close();
  }

  asio::awaitable<std::expected<void, std::string>> run() {
    auto executor = co_await asio::this_coro::executor;
    auto [sender, receiver] = rt::channel<Item>();
    // The sender and both timers must exist before arm_renewal and the loop run, since both use
    // them unchecked.
    timer_items_.emplace(sender);
    drain_timer_.emplace(executor);
    renew_timer_.emplace(executor);
    asio::co_spawn(executor, read_socket(socket_, sender), asio::detached);
    asio::co_spawn(executor, forward_audio(audio_, std::move(sender)), asio::detached);
    if (renewal_) arm_renewal();
    auto outcome = co_await loop(receiver);
    if (outcome && *outcome) {
      // The end of a normal stream: a bare close, whatever becomes of it.
      auto closing = socket_->close_without_code(options_.close_timeout);
      (void)co_await std::move(closing);
    }
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return std::expected<void, std::string>();
  }

 private:
  // True for a normal end. Every wake-up (socket, audio, timers) arrives on one channel, so no
  // receive is ever raced and lost.
  asio::awaitable<std::expected<bool, std::string>> loop(rt::Receiver<Item>& items) {
    for (;;) {
      auto item = co_await items.receive();
      if (!item) co_return true;  // cannot happen while the stream holds a sender
      if (auto* timer = std::get_if<TimerItem>(&*item)) {
        // Running out of drain time is a normal end: the updates reported so far stand, even if
        // the service never said it was done.
        if (timer->which == Timer::drain) co_return true;
        // A wait that has already fired has its item in the channel, where re-arming cannot
        // withdraw it; the number tells it apart.
        if (timer->generation != renew_generation_) continue;
        // The loop handles nothing else during this request. Audio and socket events queue in the
        // channel meanwhile and keep their order.
        auto renewed = co_await renew_lease();
        if (!renewed) co_return std::unexpected(renewed.error());
        arm_renewal();
        continue;
      }
      if (auto* audio = std::get_if<AudioItem>(&*item)) {
        auto sent = co_await on_audio(std::move(audio->chunk));
        if (!sent) co_return std::unexpected(sent.error());
        continue;
      }
      auto& event = std::get<SocketItem>(*item).event;
      if (!event) {
        // The stream of messages ended without a close frame: an ordinary end.
        if (event.error().kind == net::NetErrorKind::closed) co_return true;
        co_return std::unexpected(event.error().display());
      }
      if (auto* closed = std::get_if<net::WebSocketClosed>(&*event)) {
        // After the audio has ended, a close with whatever code means the service is done. Before
        // that it cuts the speech short and is an error.
        if (drain_deadline_) co_return true;
        co_return std::unexpected(describe_close(close_frame(*closed)));
      }
      auto& message = std::get<net::WebSocketMessage>(*event);
      if (message.binary) continue;
      auto handled = protocol_.on_text(message.data, on_update_);
      if (!handled) co_return std::unexpected(handled.error());
      if (*handled) co_return true;
    }
  }

  // The loop awaits each send, so without the time-out a peer that stops reading could stall
  // audio, timers and incoming messages together.
  asio::awaitable<std::expected<void, std::string>> send(bool binary, std::string data) {
    auto sending =
        binary ? socket_->send_binary(std::move(data)) : socket_->send_text(std::move(data));
    auto sent = co_await rt::with_timeout(options_.send_timeout, std::move(sending));
    if (!sent) co_return std::unexpected(net::NetError{net::NetErrorKind::timed_out, {}}.display());
    if (!*sent) co_return std::unexpected(sent->error().display());
    co_return std::expected<void, std::string>();
  }

  // Sends a chunk or, when there is none, starts the drain and tells the service that no more
  // audio follows. The loop then keeps reading, so late transcripts still arrive until the service
  // ends or the drain timer fires.
  asio::awaitable<std::expected<void, std::string>> on_audio(std::optional<pcm::Chunk> chunk) {
    if (chunk) {
      auto frame = audio_frame(*chunk);
      co_return co_await send(true, std::move(frame));
    }
    // The drain time starts before the end message goes out, so a slow send counts against it.
    drain_deadline_ = std::chrono::steady_clock::now() + options_.drain_time;
    drain_timer_->expires_at(*drain_deadline_);
    // Captures a copy of the sender and not the stream: a withdrawn wait still runs its handler,
    // with an error, and that may happen after the stream is destroyed.
    drain_timer_->async_wait([items = *timer_items_](boost::system::error_code error) {
      if (!error) items.send(TimerItem{Timer::drain});
    });
    auto end = protocol_.end_message();
    co_return co_await send(false, std::move(end));
  }

  // Schedules the next renewal at renew_at, through the clock (a test's clock moves at once).
  void arm_renewal() {
    auto& clock = *options_.clock;
    // A renewal already due gets a zero wait and fires at once; a negative one is never passed to
    // begin_sleep.
    auto left = renewal_->renew_at - clock.now();
    auto wait = left > core::Clock::Duration::zero() ? clock.begin_sleep(left)
                                                     : core::Clock::Duration::zero();
    renew_timer_->expires_after(wait);  // withdraws the previous wait
    // The first arming is number 1; a second makes it 2, and an item still carrying 1 is then
    // ignored.
    const auto generation = ++renew_generation_;
    renew_timer_->async_wait([items = *timer_items_, generation](boost::system::error_code error) {
      if (!error) items.send(TimerItem{Timer::renew, generation});
    });
  }

  // A failed ticket request does not end the stream: it is logged, renew_at moves on by the retry
  // delay, and success is returned so that the loop arms the timer again. Only a failure to send
  // the new ticket over the socket is an error.
  asio::awaitable<std::expected<void, std::string>> renew_lease() {
    auto& clock = *options_.clock;
    std::string path(kLiveTicketPath);
    auto body = live_renew_body(renewal_->session_id, renewal_->site);
    auto ticket = co_await post<LiveTicket>(backend_, std::move(path), std::move(body),
                                            read_live_ticket, options_.request_timeout);
    if (!ticket) {
      core::log("stt", "live lease renewal failed: {}", ticket.error());
      renewal_->renew_at = clock.now() + kRenewalRetryDelay;
      co_return std::expected<void, std::string>();
    }
    // Set before the send, because the loop calls arm_renewal right after this returns and reads
    // renew_at there.
    renewal_->renew_at = clock.now() + renewal_delay(ticket->issued_at, ticket->lease_expires_at);
    auto renew = live_renew_message(ticket->ticket);
    co_return co_await send(false, std::move(renew));
  }

  Socket socket_;
  std::shared_ptr<rt::Receiver<pcm::Chunk>> audio_;
  OnUpdate on_update_;
  Protocol& protocol_;
  std::optional<Renewal> renewal_;
  backend::Backend& backend_;
  // Refers to the options in transcribe's coroutine frame, which outlive the stream declared
  // there.
  const TranscribeOptions& options_;
  // Empty until the audio ends; the loop also uses it as the sign that a close is now expected.
  std::optional<SteadyTime> drain_deadline_;
  // Timers post into the stream's own channel; destroying them withdraws their waits.
  std::optional<rt::Sender<Item>> timer_items_;
  std::optional<asio::steady_timer> drain_timer_;
  std::optional<asio::steady_timer> renew_timer_;
  std::uint64_t renew_generation_ = 0;
};

}  // namespace

// Uses only the distance between the two server times, so a local clock that is off does not
// matter. Supposing a margin of 30000 ms and a minimum of 5000 ms, times 1000 and 121000 give a
// lease of 120000 and a delay of 90000. With 1000 and 31000 nothing is left after the margin, and
// the minimum applies.
std::chrono::milliseconds renewal_delay(std::int64_t issued_at_ms,
                                        std::int64_t lease_expires_at_ms) {
  // Compared first and subtracted as unsigned, because a signed difference of extreme values could
  // overflow. An expiry at or before the issue time counts as a lease of zero.
  std::uint64_t lease = lease_expires_at_ms > issued_at_ms
                            ? static_cast<std::uint64_t>(lease_expires_at_ms) -
                                  static_cast<std::uint64_t>(issued_at_ms)
                            : 0;
  const auto margin = static_cast<std::uint64_t>(std::chrono::milliseconds(kRenewalMargin).count());
  // The test keeps the unsigned subtraction from wrapping to a huge delay when the lease is
  // shorter than the margin.
  std::uint64_t delay = lease >= margin ? lease - margin : 0;
  const auto minimum =
      static_cast<std::uint64_t>(std::chrono::milliseconds(kMinimumRenewalDelay).count());
  if (delay <= minimum) return kMinimumRenewalDelay;
  // This cap also ensures that the cast below fits a signed value.
  if (delay > static_cast<std::uint64_t>(kLongestRenewalDelay.count())) return kLongestRenewalDelay;
  return std::chrono::milliseconds(static_cast<std::int64_t>(delay));
}

// The audio receiver is left untouched until a service is open, so a failed live attempt uses up
// no chunks and Soniox gets the same receiver. The result names the service that carried the
// stream to its end.
asio::awaitable<std::expected<Provider, std::string>> transcribe(backend::Backend& backend,
                                                                 rt::Receiver<pcm::Chunk> audio,
                                                                 OnUpdate on_update,
                                                                 TranscribeOptions options) {
  auto& clock = *options.clock;
  // The same id goes into the first ticket request and each renewal of its lease.
  const std::string session_id = core::uuid_v4();
  auto live = co_await open_live(backend, session_id, options);
  if (live) {
    core::log("stt", "Marrowlight Live connected (site {})", live->ticket.site);
    Renewal renewal{
        session_id, live->ticket.site,
        clock.now() + renewal_delay(live->ticket.issued_at, live->ticket.lease_expires_at)};
    // Declared before the stream, which refers to it, and therefore destroyed after it; the Soniox
    // branch keeps the same order.
    LiveProtocol protocol;
    Stream stream(std::move(live->socket), std::move(audio), std::move(on_update), protocol,
                  std::move(renewal), backend, options);
    auto streamed = co_await stream.run();
    if (!streamed) co_return std::unexpected(std::move(streamed.error()));
    co_return Provider::MarrowlightLive;
  }
  // Reached by a failure at whichever opening step: ticket, subprotocols, connection or the wait
  // for readiness.
  core::log("stt", "Marrowlight Live unavailable, falling back to Soniox: {}", live.error());
  auto soniox = co_await open_soniox(backend, options);
  if (!soniox) co_return std::unexpected(std::move(soniox.error()));
  core::log("stt", "Soniox connected");
  SonioxProtocol protocol;
  // Without a renewal the stream arms no lease timer.
  Stream stream(std::move(*soniox), std::move(audio), std::move(on_update), protocol, std::nullopt,
                backend, options);
  auto streamed = co_await stream.run();
  if (!streamed) co_return std::unexpected(std::move(streamed.error()));
  co_return Provider::Soniox;
}

asio::awaitable<std::expected<Provider, std::string>> transcribe(backend::Backend& backend,
                                                                 rt::Receiver<pcm::Chunk> audio,
                                                                 OnUpdate on_update) {
  // Not a coroutine itself: the other overload takes the options by value, so its frame owns them
  // after this temporary is gone.
  return transcribe(backend, std::move(audio), std::move(on_update), TranscribeOptions{});
}

}  // namespace transcription
