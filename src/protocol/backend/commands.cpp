/*
 * Ties the front end's command names to the functions of the backend session. Each handler holds
 * shared pointers to what it uses and passes copies into a coroutine, whose frame keeps them alive
 * while it is suspended. The coroutines turn results into the reply form: an error text or a JSON
 * value.
 */
#include "backend/commands.h"

#include "backend/passthrough.h"
#include "bridge/arguments.h"

namespace backend {
namespace {

namespace asio = boost::asio;
using bridge::CommandReply;

// The parameters are taken by value because sign_in works on plain references to them across its
// suspension.
asio::awaitable<CommandReply> sign_in_command(std::shared_ptr<Backend> backend,
                                              std::shared_ptr<bridge::EventSink> events,
                                              std::shared_ptr<platform::Opener> opener,
                                              SignInOptions options) {
  auto signed_in = co_await sign_in(*backend, *events, *opener, std::move(options));
  if (!signed_in) co_return std::unexpected(signed_in.error());
  // Signing in has no data to return, so success is answered with JSON null.
  co_return core::OrderedJson(nullptr);
}

asio::awaitable<CommandReply> backend_request_command(std::shared_ptr<Backend> backend,
                                                      std::shared_ptr<bridge::EventSink> events,
                                                      core::Json args) {
  bridge::Arguments read(args);
  auto method = read.string("method");
  auto path = read.string("path");
  auto body = read.value("body");
  auto response = co_await backend_request(*backend, *events, std::move(method), std::move(path),
                                           std::move(body));
  // Only a request that got no usable reply is an error here. A 404 from the backend is a normal
  // answer with status 404 in it.
  if (!response) co_return std::unexpected(response.error());
  co_return to_ordered_json(*response);
}

}  // namespace

void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<Backend> backend,
                       std::shared_ptr<bridge::EventSink> events,
                       std::shared_ptr<platform::Opener> opener, SignInOptions sign_in_options) {
  registry.add("auth_status", bridge::CommandMode::main_thread,
               bridge::answer_now([backend](const bridge::Arguments&) -> CommandReply {
                 return to_ordered_json(auth_status(*backend));
               }));
  // Without a system browser the command is not registered at all, rather than registered and
  // failing.
  if (opener) {
    registry.add("sign_in", bridge::CommandMode::task,
                 [backend, events, opener, options = std::move(sign_in_options)](core::Json) {
                   // The captured options are copied for each call, so signing in can be started
                   // again with the same ones.
                   return sign_in_command(backend, events, opener, options);
                 });
  }
  registry.add("backend_request", bridge::CommandMode::task, [backend, events](core::Json args) {
    return backend_request_command(backend, events, std::move(args));
  });
}

}  // namespace backend
