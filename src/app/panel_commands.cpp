/*
 * Turns a fixed table into main-thread commands that each show or hide one labelled window, all
 * sharing one slot.
 */
#include "app/panel_commands.h"

#include <string_view>
#include <utility>

#include "bridge/arguments.h"

namespace app {

void register_panel_commands(bridge::CommandRegistry& work, std::shared_ptr<WindowsSlot> slot) {
  using bridge::Arguments;
  using bridge::CommandReply;
  struct PanelCommand {
    const char* name;
    std::string_view label;
    bool show;
  };
  static constexpr PanelCommand kCommands[] = {
      {"show_voice_window", "voice", true},         {"hide_voice_window", "voice", false},
      {"show_dictation_window", "dictation", true}, {"hide_dictation_window", "dictation", false},
      {"hide_main_window", "main", false},          {"show_border_overlay", "border", true},
      {"hide_border_overlay", "border", false},
  };
  for (const auto& command : kCommands) {
    work.add(command.name, bridge::CommandMode::main_thread,
             bridge::answer_now([slot, command](const Arguments&) -> CommandReply {
               // Read at each call, not at registration, so commands registered while the slot is
               // empty start working once it is filled. Until then they change nothing and return
               // the same empty answer.
               if (auto* windows = slot->windows) {
                 if (command.show) {
                   windows->show(command.label);
                 } else {
                   windows->hide(command.label);
                 }
               }
               return core::OrderedJson();
             }));
  }
}

}  // namespace app
