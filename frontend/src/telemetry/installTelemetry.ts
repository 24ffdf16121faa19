// Installs the usage reports once per page of the main window.
import { agentStore } from "../agent/agentStore";
import { postTelemetry } from "../backend/endpoints";
import { invokeCommand, listenEvent } from "../bridge";
import { routineRuns } from "../onboarding/firstJob";
import { createTelemetry, type Telemetry } from "./tracker";

let installed: Telemetry | null = null;
// Set before installation (a task sent before the shell mounted) is kept for the first task.
let screenGrantedEarly = false;

export function installTelemetry() {
  if (installed) return;
  const telemetry = createTelemetry({
    // Fire and forget: the reply, its status and any failure are ignored.
    post: (events) => void postTelemetry(events).catch(() => {}),
    now: () => Date.now(),
    routineRunId: () => routineRuns().runId(),
    selectedMode: () => agentStore.get().selectedMode,
    voiceMode: () => agentStore.get().voiceMode,
  });
  installed = telemetry;
  telemetry.setScreenGranted(screenGrantedEarly);
  for (const [name, handler] of Object.entries(telemetry.handlers)) {
    listenEvent(name, (event) => handler(event.payload)).catch(() => {});
  }
  invokeCommand<string>("get_permission_mode").then(
    (mode) => telemetry.onPermissionMode(mode),
    () => {},
  );
}

// Whether the user granted the screen for the task being sent.
export function setTelemetryScreenGranted(granted: boolean) {
  screenGrantedEarly = granted;
  installed?.setScreenGranted(granted);
}
