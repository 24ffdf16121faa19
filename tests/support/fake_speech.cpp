/*
 * Plays a scripted speech server over a WebSocket route: one coroutine per connection sends the
 * greeting, then answers audio frames and end messages as the script says, recording what arrives.
 * The coroutine and the test share one State; the coroutine changes it through update(), which
 * wakes the test's wait_for calls, while getters copy fields out under the mutex. Counts and
 * recorded frames add up over all connections and are never reset. The script is fixed before the
 * route is registered, so it is read without the lock.
 */
#include "support/fake_speech.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.h"

namespace test {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

struct FakeSpeechServer::State {
  Kind kind;
  SpeechScript script;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> received;
  std::vector<std::pair<std::string, SteadyClock::time_point>> sent;
  std::size_t audio = 0;
  std::size_t ends = 0;
  std::size_t connections = 0;
  std::optional<net::WebSocketClosed> client_close;
  std::optional<RecordedRequest> upgrade;
  std::vector<std::string> cued;

  // f runs with the mutex held, so it must not lock it again, and no send or wait for the network
  // belongs inside it.
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  template <class P>
  bool wait(std::chrono::milliseconds limit, P predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }

  bool is_end(const net::WebSocketMessage& message) const {
    if (message.binary) return false;
    if (kind == Kind::soniox) return message.data.empty();
    // The match is on the exact text: {"type": "stop"} with a space would count as an ordinary
    // message.
    return message.data == R"({"type":"stop"})";
  }
};

namespace {

asio::awaitable<void> idle_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> send_all(WsSession& session, FakeSpeechServer::State& state,
                               const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    // Logged before the send, so a client reacting to the text cannot get ahead of its entry in
    // sent.
    state.update([&] { state.sent.emplace_back(text, SteadyClock::now()); });
    co_await session.send_text(text);
  }
}

// state is taken by value so that the coroutine's frame keeps it alive even after the
// FakeSpeechServer is gone.
asio::awaitable<void> serve(std::shared_ptr<FakeSpeechServer::State> state, WsSession& session) {
  state->update([&] {
    ++state->connections;
    state->upgrade = session.upgrade_request();
  });
  const auto& script = state->script;
  co_await send_all(session, *state, script.greeting);
  if (script.stall) {
    co_await idle_forever();
    co_return;
  }
  for (;;) {
    auto event = co_await session.receive();
    if (!event) co_return;
    // Stored before the counters move, so once wait_for_audio(3) succeeds, frames() already holds
    // those three frames.
    state->update([&] { state->received.push_back({*event, SteadyClock::now()}); });
    if (auto* closed = std::get_if<net::WebSocketClosed>(&*event)) {
      state->update([&] { state->client_close = *closed; });
      co_return;
    }
    const auto& message = std::get<net::WebSocketMessage>(*event);
    if (message.binary) {
      std::size_t n = 0;
      // n is the running total across connections: after three frames on one connection, the first
      // on the next is number 4. It starts at 1, so close_after_audio at 0 never matches.
      state->update([&] { n = ++state->audio; });
      if (auto it = script.after_audio.find(n); it != script.after_audio.end()) {
        co_await send_all(session, *state, it->second);
      }
      std::vector<std::string> cued;
      // Taken out under the lock and sent outside it. These follow the texts of after_audio for
      // the same frame and go before a scripted close; anything queued later waits for another
      // audio frame.
      state->update([&] { cued.swap(state->cued); });
      co_await send_all(session, *state, cued);
      if (script.close_after_audio == n) {
        co_await session.close(script.close_frame.code, script.close_frame.reason);
        co_return;
      }
      continue;
    }
    if (state->is_end(message)) {
      // Counted before the delay and the replies, so wait_for_end can return while on_end is still
      // to be sent.
      state->update([&] { ++state->ends; });
      if (script.on_end_delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, script.on_end_delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_await send_all(session, *state, script.on_end);
      // close_on_end wins over ignore_close because it returns first. The loop does not read again
      // after closing, so the client's answering close is not stored in client_close.
      if (script.close_on_end) {
        co_await session.close(script.close_frame.code, script.close_frame.reason);
        co_return;
      }
      if (script.ignore_close) {
        co_await idle_forever();
        co_return;
      }
    }
  }
}

}  // namespace

FakeSpeechServer::FakeSpeechServer(FakeBackend& backend, std::string path, Kind kind,
                                   SpeechScript script)
    : url_(backend.ws_url(path)), state_(std::make_shared<State>()) {
  state_->kind = kind;
  state_->script = std::move(script);
  WebSocketRoute route;
  route.handler = [state = state_](WsSession& session) { return serve(state, session); };
  if (kind == Kind::live) route.subprotocol = "marrowlight-live.v1";
  backend.on_websocket(std::move(path), std::move(route));
}

void FakeSpeechServer::send_next(std::string text) {
  state_->update([&] { state_->cued.push_back(std::move(text)); });
}

std::vector<net::WebSocketEvent> FakeSpeechServer::frames() const {
  std::lock_guard lock(state_->mutex);
  std::vector<net::WebSocketEvent> out;
  for (const auto& r : state_->received)
    out.push_back(r.event);
  return out;
}

std::vector<std::string> FakeSpeechServer::texts() const {
  std::vector<std::string> out;
  // frames() locks and copies on its own, so no lock is held here. Soniox's end message shows up
  // as an empty string.
  for (const auto& event : frames()) {
    if (auto* m = std::get_if<net::WebSocketMessage>(&event); m && !m->binary)
      out.push_back(m->data);
  }
  return out;
}

std::size_t FakeSpeechServer::audio_frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->audio;
}

std::size_t FakeSpeechServer::end_messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->ends;
}

std::size_t FakeSpeechServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::optional<net::WebSocketClosed> FakeSpeechServer::client_close() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_close;
}

std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> FakeSpeechServer::sent()
    const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::optional<RecordedRequest> FakeSpeechServer::upgrade() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrade;
}

bool FakeSpeechServer::wait_for_audio(std::size_t count, std::chrono::milliseconds limit) {
  return state_->wait(limit, [&] { return state_->audio >= count; });
}

bool FakeSpeechServer::wait_for_end(std::chrono::milliseconds limit) {
  // Stays true after the first end message, so it cannot be used to wait for a second one.
  return state_->wait(limit, [&] { return state_->ends > 0; });
}

bool FakeSpeechServer::wait_for_client_close(std::chrono::milliseconds limit) {
  return state_->wait(limit, [&] { return state_->client_close.has_value(); });
}

bool FakeSpeechServer::wait_for_connection(std::chrono::milliseconds limit) {
  return state_->wait(limit, [&] { return state_->connections > 0; });
}

std::string live_ticket_json(const std::string& ticket, const std::string& site,
                             const std::string& url, std::int64_t issued_at,
                             std::int64_t lease_expires_at) {
  core::Json body = core::Json::object();
  body["ticket"] = ticket;
  body["site"] = site;
  body["url"] = url;
  body["issuedAt"] = issued_at;
  body["leaseExpiresAt"] = lease_expires_at;
  return core::to_json_text(body);
}

std::string soniox_token_json(const std::string& api_key, const std::string& ws_url) {
  core::Json body = core::Json::object();
  body["apiKey"] = api_key;
  body["wsUrl"] = ws_url;
  return core::to_json_text(body);
}

}  // namespace test
