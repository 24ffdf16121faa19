/*
 * Gathers the desktop services that text insertion needs, then builds the dictation flow around
 * them. The flow takes its settings, session and backend from the program's shared state, and its
 * overlay calls are posted to the main thread, where they act on the panel host in the windows
 * slot.
 */
#include "app/dictation_wiring.h"

#include "approvals/shared_workstation.h"
#include "dictation_flow/desktop_insertion.h"
#include "linux_x11/synthetic_input.h"
#include "linux_x11/x11_hotkeys.h"
#include "panels/placement.h"
#include "platform/main_thread.h"

namespace app {

dictation_inject::Desktop make_dictation_desktop(
    std::shared_ptr<linux_x11::DesktopServices> services,
    std::shared_ptr<platform::Clipboard> clipboard, rt::Runtime& runtime) {
  dictation_inject::Desktop desktop;
  // Points at the workspace but shares ownership of `services`, so the whole set of services stays
  // alive as long as this pointer does.
  desktop.workspace = std::shared_ptr<platform::Workspace>(services, services->workspace.get());
  desktop.input = std::shared_ptr<platform::ProcessInput>(services, services->input.get());
  desktop.clipboard = std::move(clipboard);
  desktop.input_trusted = linux_x11::synthetic_input_available;
  // A plain pointer without ownership: the runtime must outlive the desktop and the flow that
  // copies this pointer.
  desktop.runtime = &runtime;
  return desktop;
}

std::shared_ptr<dictation_flow::DictationFlow> make_dictation_flow(
    const AppServices& services, dictation_inject::Desktop desktop) {
  std::shared_ptr<platform::MainThread> main_thread = platform::make_main_thread();
  // Captures the slot rather than its panels: they are looked up when the posted work runs, and if
  // there are none yet the work is dropped.
  auto on_panels = [main_thread, slot = services.windows](auto work) {
    main_thread->post([slot, work] {
      if (slot->panels) work(*slot->panels);
    });
  };
  dictation_flow::FlowServices flow;
  flow.events = services.events;
  flow.settings = services.state.dictation_settings;
  flow.state = services.state.global_dictation;
  flow.backend = services.state.backend;
  // Read here because `desktop` is moved away just below.
  flow.runtime = desktop.runtime;
  // The dictation chord lets the keyboard go while held, so the words are typed as they come;
  // where it cannot, the grab takes every key typed meanwhile and they are typed at release.
  flow.insertion = dictation_flow::make_desktop_insertion(std::move(desktop),
                                                          linux_x11::held_chords_free_keyboard());
  flow.shared_workstation = [] { return approvals::shared_workstation_enabled(); };
  flow.show_overlay = [on_panels] {
    on_panels([](panels::PanelHost& host) { panels::show_dictation_window(host); });
  };
  flow.hide_overlay = [on_panels] {
    on_panels([](panels::PanelHost& host) { host.hide(panels::kDictation); });
  };
  return dictation_flow::DictationFlow::create(std::move(flow));
}

}  // namespace app
