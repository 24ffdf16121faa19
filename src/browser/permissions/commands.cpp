/*
 * Registers the front end's permission commands as coroutines that hand their probing to
 * rt::blocking and await the result. The registered lambdas share ownership of the probes and the
 * desktop and pass copies on to the coroutines. The check replies with the status as JSON; the
 * other two reply null whatever came of the request.
 */
#include "permissions/commands.h"

#include "permissions/permissions.h"
#include "rt/blocking.h"

namespace permissions {

namespace asio = boost::asio;
using bridge::CommandReply;

namespace {

constexpr auto task = bridge::CommandMode::task;

using Probes = std::shared_ptr<platform::PermissionProbes>;
using Desktop = std::shared_ptr<platform::Workspace>;

// The argument as the command surface has checked it (present and a text).
std::string permission_of(const core::Json& args) {
  return args.value("permission", std::string());
}

// Parameters are taken by value so that they live in the coroutine's frame; a reference into the
// calling lambda could dangle after a suspension.
asio::awaitable<CommandReply> check_command(Probes probes, rt::Runtime* runtime) {
  // The closure holds its own share of the probes, keeping them alive for as long as the work
  // runs.
  auto checking = rt::blocking(*runtime, [probes] { return check_permissions(*probes); });
  const PermissionStatus status = co_await std::move(checking);
  co_return status.to_json();
}

asio::awaitable<CommandReply> request_command(Probes probes, rt::Runtime* runtime,
                                              std::string permission) {
  auto requesting = rt::blocking(*runtime, [probes, permission = std::move(permission)] {
    request_permission(permission, *probes);
  });
  co_await std::move(requesting);
  co_return core::OrderedJson(nullptr);
}

asio::awaitable<CommandReply> open_settings_command(Probes probes, Desktop desktop,
                                                    rt::Runtime* runtime, std::string permission) {
  auto opening = rt::blocking(*runtime, [probes, desktop, permission = std::move(permission)] {
    open_permission_settings(permission, *probes, *desktop);
  });
  co_await std::move(opening);
  co_return core::OrderedJson(nullptr);
}

}  // namespace

void register_commands(bridge::CommandRegistry& work, Probes probes, Desktop desktop,
                       rt::Runtime& runtime) {
  // Held as a bare pointer by the registered lambdas, so the runtime must outlive every call of
  // these commands.
  rt::Runtime* rt_ptr = &runtime;
  work.add("check_permissions", task,
           [probes, rt_ptr](core::Json) { return check_command(probes, rt_ptr); });
  work.add("request_permission", task, [probes, rt_ptr](core::Json args) {
    // The text is taken out before the coroutine begins, so nothing in it refers to `args`, which
    // ends with the lambda.
    return request_command(probes, rt_ptr, permission_of(args));
  });
  work.add("open_permission_settings", task, [probes, desktop, rt_ptr](core::Json args) {
    return open_settings_command(probes, desktop, rt_ptr, permission_of(args));
  });
}

}  // namespace permissions
