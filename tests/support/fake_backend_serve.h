// The fake backend's HTTP serving, written once for both stream types and instantiated in
// fake_backend_http.cpp (plain) and fake_backend_https.cpp (TLS). For tests/support only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "support/fake_backend_state.h"

namespace test::fake_backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Gives the key used for route lookup: "/a?x=1" becomes "/a". Without a '?', find returns npos and
// substr keeps the whole target.
inline std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// The reply to HEAD is the head the same GET would get, its Content-Length included, and no
// body, as real servers send it.
template <class Stream>
asio::awaitable<bool> write_reply(Stream& stream, const Reply& reply, unsigned version,
                                  bool keep_alive, bool head = false) {
  // The result tells whether the write went through; serve drops the connection when it is false.
  http::response<http::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(reply.status));
  // insert, unlike set, keeps repeated names as separate fields, so a reply can carry the same
  // header twice.
  for (const auto& [name, value] : reply.headers.fields())
    message.insert(name, value);
  message.body() = reply.body;
  message.keep_alive(keep_alive);
  // Derives Content-Length from the body, so it has to come after the body is assigned, for HEAD
  // as well.
  message.prepare_payload();
  if (head) {
    http::response_serializer<http::string_body> serializer(message);
    auto [error, n] = co_await http::async_write_header(stream, serializer, kTuple);
    co_return !error;
  }
  auto [error, n] = co_await http::async_write(stream, message, kTuple);
  co_return !error;
}

// Completes when the client closes its side (or the read fails).
template <class Stream>
asio::awaitable<void> watch_for_close(Stream& stream) {
  char scratch[512];
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
    if (error) co_return;
  }
}

// Sends the head, then the fixed chunks, then those made by `more` until it returns nothing. True
// means the closing chunk was written too; serve counts false as a close by the client.
template <class Stream>
asio::awaitable<bool> write_chunks(Stream& stream, const StreamedReply& reply, unsigned version) {
  http::response<http::empty_body> head;
  head.version(version);
  head.result(static_cast<unsigned>(reply.status));
  // The default goes in only when the reply has no content type of its own, because the inserts
  // below would otherwise add a second one.
  if (!reply.headers.contains("content-type"))
    head.set(http::field::content_type, "text/event-stream");
  for (const auto& [name, value] : reply.headers.fields())
    head.insert(name, value);
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer(head);
  auto [head_error, n] = co_await http::async_write_header(stream, serializer, kTuple);
  if (head_error) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::size_t made = 0;
  // Declared outside the loop because `chunk` may point into it while the delay and the write are
  // awaited.
  std::optional<std::string> next;
  for (std::size_t i = 0;; ++i) {
    const std::string* chunk = nullptr;
    // With two fixed chunks, i = 0 and 1 send those, then i = 2 calls more(0) and i = 3 calls
    // more(1): `made` counts from zero whatever the number of fixed chunks.
    if (i < reply.chunks.size()) {
      chunk = &reply.chunks[i];
    } else if (reply.more && (next = reply.more(made++))) {
      chunk = &*next;
    } else {
      break;
    }
    // The delay comes before each chunk, the first included, when the head has already gone out.
    if (reply.delay.count() > 0) {
      timer.expires_after(reply.delay);
      auto [timer_error] = co_await timer.async_wait(kTuple);
      if (timer_error) co_return false;
    }
    auto [error, written] =
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(*chunk)), kTuple);
    if (error) co_return false;
  }
  if (reply.keep_open) {
    // Never ends by itself: only the client's close (seen by the watcher) ends the race.
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(kTuple);
    co_return false;
  }
  auto [error, written] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
  co_return !error;
}

// Runs one connection: reads requests in turn, records each before looking for its route, so that
// unrouted ones are in the log too, and answers by the kind of route. Returning destroys the
// stream, which closes the connection.
template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<FakeBackend::State> state, Stream stream) {
  using namespace asio::experimental::awaitable_operators;
  // The first connection is number 1. Each of its requests carries the number, which tells a
  // reused connection from a new one.
  const std::size_t connection = ++state->connections;
  // Kept across requests, since one read can already bring in bytes of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // 256 << 20 is 268,435,456 bytes (256 MiB); Beast's default limit for requests is far smaller
    // and would fail large uploads.
    parser.body_limit(256u << 20);
    auto [read_error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (read_error) co_return;
    auto request = parser.release();
    RecordedRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request) {
      recorded.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    recorded.body = request.body();
    recorded.connection = connection;
    state->record(recorded);
    auto path = path_of(recorded.target);

    if (beast::websocket::is_upgrade(request)) {
      std::optional<WebSocketRoute> route;
      {
        // The route is copied under the lock and the lock released before anything is awaited, so
        // no mutex is held while the coroutine is suspended.
        std::lock_guard lock(state->mutex);
        if (auto it = state->websocket_routes.find(path); it != state->websocket_routes.end()) {
          route = it->second;
        }
      }
      // An upgrade for a path without a WebSocket route falls through to the ordinary routes, and
      // to the 404 if there is none.
      if (route) {
        co_await serve_websocket(state, std::move(stream), std::move(request), std::move(recorded),
                                 std::move(*route));
        co_return;
      }
    }

    std::optional<Route> route;
    {
      std::lock_guard lock(state->mutex);
      // The method is part of the key, so a HEAD request finds only a route stored under HEAD, not
      // the GET route of the same path.
      if (auto it = state->routes.find({recorded.method, path}); it != state->routes.end()) {
        route = it->second;
      }
    }
    unsigned version = request.version();
    bool keep_alive = request.keep_alive();
    // Replies are named before being awaited on: g++ 12 destroys temporaries inside a
    // co_await expression twice.
    if (!route) {
      Reply missing{.status = 404, .body = "no route"};
      if (!co_await write_reply(stream, missing, version, keep_alive)) co_return;
    } else if (auto* reply = std::get_if<Reply>(&*route)) {
      const bool head = recorded.method == "HEAD";
      if (!co_await write_reply(stream, *reply, version, keep_alive, head)) co_return;
      // The reply's head still follows the request's keep-alive, so the client may see the
      // connection drop after being told it would stay.
      if (reply->close_after) co_return;
    } else if (auto* handler = std::get_if<Handler>(&*route)) {
      Reply made = (*handler)(recorded);
      if (!co_await write_reply(stream, made, version, keep_alive)) co_return;
    } else if (auto* held = std::get_if<std::shared_ptr<HeldReply::State>>(&*route)) {
      {
        // The flag is set under the mutex and announced afterwards, so a thread waiting on it
        // cannot miss the request.
        std::lock_guard lock((*held)->mutex);
        (*held)->requested = true;
      }
      (*held)->requested_cv.notify_all();
      // The first to finish cancels the other: index 0 is the released reply, 1 the client's
      // close. The watcher discards what it reads, so a client must not send its next request
      // before this reply.
      auto released = co_await ((*held)->receiver.receive() || watch_for_close(stream));
      if (released.index() == 1) {
        state->count_client_close();
        co_return;
      }
      // A result without a reply ends the connection unanswered.
      auto reply = std::get<0>(released);
      if (!reply || !co_await write_reply(stream, *reply, version, keep_alive)) co_return;
    } else if (auto* async = std::get_if<AsyncHandler>(&*route)) {
      auto made = co_await ((*async)(recorded) || watch_for_close(stream));
      if (made.index() == 1) {
        state->count_client_close();
        co_return;
      }
      auto reply = std::get<0>(made);
      if (!co_await write_reply(stream, reply, version, keep_alive)) co_return;
    } else {
      const auto& streamed = std::get<StreamedReply>(*route);
      auto outcome = co_await (write_chunks(stream, streamed, version) || watch_for_close(stream));
      // A failed write counts as a client close as well, since either side of the race may notice
      // it first. The connection ends after a stream in any case.
      if (outcome.index() == 1 || !std::get<0>(outcome)) state->count_client_close();
      co_return;
    }
    if (!keep_alive) co_return;
  }
}

}  // namespace test::fake_backend
