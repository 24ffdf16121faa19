/*
 * Registers two main-thread commands over one shared settings object: one answers with the current
 * switches, the other stores both and answers with what was stored, in the same JSON shape.
 */
#include "dictation_settings/commands.h"

#include "bridge/arguments.h"

namespace dictation_settings {

namespace {

core::OrderedJson to_json(const DictationPrefs& prefs) {
  return core::OrderedJson{{"enabled", prefs.enabled}, {"injectAtFocus", prefs.inject_at_focus}};
}

}  // namespace

void register_commands(bridge::CommandRegistry& work, std::shared_ptr<DictationSettings> settings) {
  using bridge::Arguments;
  using bridge::CommandReply;
  constexpr auto main_thread = bridge::CommandMode::main_thread;
  work.add("get_dictation_settings", main_thread,
           bridge::answer_now([settings](const Arguments&) -> CommandReply {
             return to_json(settings->prefs());
           }));
  work.add("set_dictation_settings", main_thread,
           bridge::answer_now([settings](const Arguments& args) -> CommandReply {
             // Both switches are replaced together, so a caller changing one also passes the
             // other's current value.
             return to_json(settings->set(args.boolean("enabled"), args.boolean("injectAtFocus")));
           }));
}

}  // namespace dictation_settings
