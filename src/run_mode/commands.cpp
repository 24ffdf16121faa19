/*
 * Registers the two commands that read and change the run mode. The handlers hold shared pointers,
 * so the setting and the event sink live at least as long as the handlers do. A change is checked
 * here first and then passed to set_run_mode, which stores and announces it.
 */
#include "run_mode/commands.h"

namespace run_mode {

void register_commands(app::CommandRegistry& registry, std::shared_ptr<RunModeSetting> setting,
                       std::shared_ptr<app::EventSink> events) {
  registry.add("get_run_mode", app::CommandMode::main_thread,
               [setting](core::Json) -> boost::asio::awaitable<app::CommandReply> {
                 co_return core::OrderedJson(std::string(api::mode_text(setting->current())));
               });
  registry.add("set_run_mode", app::CommandMode::main_thread,
               [setting, events](core::Json args) -> boost::asio::awaitable<app::CommandReply> {
                 // A missing argument is told apart from an unreadable one: {} gets the
                 // missing-field text, while {"mode": "Browser"} gets the message of
                 // mode_from_json.
                 if (!args.is_object() || !args.contains("mode")) {
                   co_return std::unexpected("invalid args `mode` for command `set_run_mode`: " +
                                             core::missing_field_error("mode"));
                 }
                 auto mode = api::mode_from_json(args["mode"]);
                 if (!mode) {
                   co_return std::unexpected("invalid args `mode` for command `set_run_mode`: " +
                                             mode.error().message());
                 }
                 auto done = set_run_mode(*mode, *setting, *events);
                 if (!done) co_return std::unexpected(done.error());
                 co_return core::OrderedJson(nullptr);
               });
}

}  // namespace run_mode
