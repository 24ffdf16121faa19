/*
 * Puts the permission mode, the approval answers and the shared-workstation switch within reach of
 * the front end as named commands. Each handler takes what it needs from the arguments, calls into
 * Approvals or the switch functions, and returns either a JSON value or an error. The handlers
 * hold shared pointers, so the approval state and, for the mode change, the event sink live as
 * long as the handlers do.
 */
#include "approvals/commands.h"

#include "bridge/arguments.h"

namespace approvals {

using bridge::Arguments;
using bridge::CommandReply;

void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<Approvals> approvals,
                       std::shared_ptr<bridge::EventSink> events) {
  using bridge::answer_now;
  constexpr auto kNow = bridge::CommandMode::main_thread;

  registry.add("get_permission_mode", kNow,
               answer_now([approvals](const Arguments&) -> CommandReply {
                 return core::OrderedJson(std::string(mode_name(approvals->mode())));
               }));

  registry.add(
      "set_permission_mode", kNow,
      answer_now([approvals, events](const Arguments& args) -> CommandReply {
        // The table admits only the three names of the modes.
        const auto mode = mode_from_name(args.string("mode"));
        if (!mode) {
          return std::unexpected(bridge::argument_error(
              "set_permission_mode", "mode", "unknown variant `" + args.string("mode") + "`"));
        }
        // The event goes out only after the mode was stored, so listeners are not told of a change
        // that failed.
        auto done = approvals->set_mode(*mode);
        if (!done) return std::unexpected(done.error());
        (void)events->emit(kPermissionModeChangedEvent, core::Json(std::string(mode_name(*mode))));
        return core::OrderedJson(nullptr);
      }));

  registry.add(
      "resolve_approval", kNow, answer_now([approvals](const Arguments& args) -> CommandReply {
        // An id that is unknown or already answered gives the reply false, not an error.
        return core::OrderedJson(approvals->resolve(args.string("id"), args.boolean("allow")));
      }));

  registry.add("get_shared_workstation", kNow, answer_now([](const Arguments&) -> CommandReply {
                 return core::OrderedJson(shared_workstation_enabled());
               }));

  registry.add("set_shared_workstation", kNow,
               answer_now([](const Arguments& args) -> CommandReply {
                 auto done = set_shared_workstation(args.boolean("enabled"));
                 if (!done) return std::unexpected(done.error());
                 return core::OrderedJson(nullptr);
               }));
}

}  // namespace approvals
