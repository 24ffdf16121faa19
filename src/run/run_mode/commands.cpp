/*
 * Registers the two commands through which the front end reads and changes the run mode. Both
 * handlers work on the same setting object, so a successful change shows in the next read.
 */
#include "run_mode/commands.h"

#include "bridge/arguments.h"

namespace run_mode {

using bridge::Arguments;
using bridge::CommandReply;

// The handlers capture the shared pointers by value, which keeps the setting and the event sink
// alive for as long as the handlers exist.
void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<RunModeSetting> setting,
                       std::shared_ptr<bridge::EventSink> events) {
  using bridge::answer_now;
  constexpr auto kNow = bridge::CommandMode::main_thread;
  registry.add("get_run_mode", kNow, answer_now([setting](const Arguments&) -> CommandReply {
                 return core::OrderedJson(std::string(api::mode_text(setting->current())));
               }));
  registry.add("set_run_mode", kNow,
               answer_now([setting, events](const Arguments& args) -> CommandReply {
                 // The table admits only the two lower-case names of the modes.
                 const auto mode = api::mode_from_text(args.string("mode"));
                 if (!mode) {
                   return std::unexpected(bridge::argument_error(
                       "set_run_mode", "mode", "unknown variant `" + args.string("mode") + "`"));
                 }
                 // A failed change is passed on as the command's error; success carries no data
                 // and answers null.
                 auto done = set_run_mode(*mode, *setting, *events);
                 if (!done) return std::unexpected(done.error());
                 return core::OrderedJson(nullptr);
               }));
}

}  // namespace run_mode
