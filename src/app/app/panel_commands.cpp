/*
 * Adds the panel and screen-capture commands to the registry, all in main-thread mode and answered
 * within the call. The panel commands come from one table and share one handler, while the capture
 * commands share a helper that turns a capture's result into a reply.
 */
#include "app/panel_commands.h"

#include <string_view>
#include <utility>

#include "bridge/arguments.h"

namespace app {

void register_panel_commands(bridge::CommandRegistry& work, std::shared_ptr<WindowsSlot> slot) {
  using bridge::Arguments;
  using bridge::CommandReply;
  using Action = void (*)(panels::PanelHost&);
  struct PanelCommand {
    const char* name;
    Action action;
  };
  // The lambdas capture nothing, so each converts to a plain function pointer and the table can be
  // constexpr. A new panel command needs only a new row.
  static constexpr PanelCommand kCommands[] = {
      {"show_voice_window", [](panels::PanelHost& h) { panels::show_voice_window(h); }},
      {"hide_voice_window", [](panels::PanelHost& h) { h.hide(panels::kVoice); }},
      {"show_dictation_window", [](panels::PanelHost& h) { panels::show_dictation_window(h); }},
      {"hide_dictation_window", [](panels::PanelHost& h) { h.hide(panels::kDictation); }},
      {"hide_main_window", [](panels::PanelHost& h) { h.hide(panels::kMain); }},
      {"show_border_overlay", [](panels::PanelHost& h) { h.show(panels::kBorder); }},
      {"hide_border_overlay", [](panels::PanelHost& h) { h.hide(panels::kBorder); }},
  };
  for (const auto& command : kCommands) {
    // Captures the slot, not the panels in it, so a command registered before start-up has made
    // the panels acts on them once they exist.
    work.add(command.name, bridge::CommandMode::main_thread,
             bridge::answer_now([slot, action = command.action](const Arguments&) -> CommandReply {
               if (slot->panels) action(*slot->panels);
               // The same answer whether or not there were panels, so the caller cannot tell from
               // it that nothing was shown or hidden.
               return core::OrderedJson();
             }));
  }
}

void register_capture_commands(bridge::CommandRegistry& work,
                               std::shared_ptr<computer_step::ScreenDesktop> desktop,
                               std::function<void()> screen_flash) {
  using bridge::Arguments;
  using bridge::CommandReply;
  // Without a screen desktop neither capture command is added here, rather than being added and
  // failing on each call.
  if (!desktop) return;
  // A capture's text becomes the answer as it is, and its error text becomes the command's error.
  auto reply = [](std::expected<std::string, std::string> shot) -> CommandReply {
    if (!shot) return std::unexpected(std::move(shot.error()));
    return core::OrderedJson(std::move(*shot));
  };
  work.add("take_screenshot_excluding_app", bridge::CommandMode::main_thread,
           bridge::answer_now([desktop, reply](const Arguments&) -> CommandReply {
             return reply(panels::take_screenshot_excluding_impl(
                 desktop->panels(), desktop->screen(), desktop->clock()));
           }));
  work.add(
      "capture_screen_for_help", bridge::CommandMode::main_thread,
      bridge::answer_now([desktop, reply,
                          flash = std::move(screen_flash)](const Arguments&) -> CommandReply {
        return reply(panels::capture_screen_for_help(desktop->screen(), desktop->clock(), flash));
      }));
}

}  // namespace app
