/*
 * Runs one browser sign-in from start to finish. It opens a local listener, sends the browser to
 * the connect page, waits for the callback, trades the code for a token and stores it. The
 * browser's connection stays open through the exchange, so its final redirect can show the real
 * outcome. Each failure before the callback returns at once and leaves the session untouched.
 */
#include "backend/signin.h"

#include <boost/asio/this_coro.hpp>

#include "backend/session.h"
#include "backend/signin_callback.h"
#include "backend/signin_exchange.h"
#include "backend/signin_listener.h"
#include "backend/signin_login.h"
#include "bridge/event_sink.h"
#include "core/log.h"
#include "platform/opener.h"
#include "rt/time.h"

namespace backend {

boost::asio::awaitable<std::expected<void, std::string>> sign_in(Backend& backend,
                                                                 bridge::EventSink& events,
                                                                 platform::Opener& opener,
                                                                 SignInOptions options) {
  // Made anew for each attempt. The state and challenge travel through the browser, while the
  // verifier stays here until the exchange.
  const LoginRequest login = LoginRequest::generate();
  const std::string& base = backend.base_url();

  // Opened before the address is built, because the system picks the port and the address must
  // name it.
  auto listener = open_signin_listener(co_await boost::asio::this_coro::executor);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  boost::system::error_code ec;
  auto endpoint = listener->local_endpoint(ec);
  if (ec) co_return std::unexpected(ec.message());

  auto address = connect_address(base, endpoint.port(), login.state, login.code_challenge);
  if (!address) co_return std::unexpected("Invalid Marrowlight URL: " + address.error());
  // Watched: a browser that ends at once with an error would otherwise leave the user waiting
  // for a page that never comes.
  if (auto opened = opener.open_url_watched(*address); !opened) {
    co_return std::unexpected("Could not open browser: " + opened.error().display());
  }

  // The listener belongs to the callback server and closes when it ends, before the exchange.
  auto serving = await_callback(std::move(*listener), login.state, base);
  // The limit covers only the wait for the browser; the exchange has its own time-out. The result
  // has two layers: the outer one is empty on time-out, the inner one holds the listener's error
  // or the callback.
  auto served = co_await rt::with_timeout(options.time_limit, std::move(serving));
  if (!served) co_return std::unexpected(std::string(kSignInTimedOut));
  if (!*served) co_return std::unexpected(std::move(served->error()));
  Callback callback = std::move(**served);

  std::expected<void, std::string> outcome;
  auto device_name = device_name_from(options.computer_name());
  auto token = co_await exchange_code(backend, std::move(callback.code), login.code_verifier,
                                      std::move(device_name));
  if (token) {
    outcome = backend.store_token(std::move(*token));
  } else {
    outcome = std::unexpected(std::move(token.error()));
  }

  // Sent only after the token is stored or the attempt has failed, so the welcome page is not
  // shown for a sign-in that did not save.
  auto reply = redirect_reply(base, outcome ? kWelcomeQuery : kConnectErrorQuery);
  co_await write_reply(callback.connection, std::move(reply));
  if (!outcome) co_return outcome;

  core::log("backend", "signed in");
  (void)events.emit(kAuthChangedEvent, true);
  co_return outcome;
}

}  // namespace backend
