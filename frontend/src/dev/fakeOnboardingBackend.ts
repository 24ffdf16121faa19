// The backend's setup-progress and usage-report endpoints as the fake program answers them:
// progress kept per account and per device, and every body recorded.
import type { BackendReply } from "./fakeBridge";

type Entry = { status: "done" | "skipped" };
type StepMap = Record<string, Entry>;

export interface FakeOnboarding {
  state: { steps: StepMap; devices: Record<string, StepMap>; firstTask?: { runId: string } | null; awaitingApproval?: boolean };
  deviceId: string;
  // Every PATCH body, in order.
  patches: unknown[];
  // The status GET and PATCH answer with; anything but 200 fails them.
  status: number;
}

const DEVICE_STEPS = ["perm_screen", "perm_accessibility", "perm_mic"];
export const MAC_STEPS = ["perm_screen", "perm_accessibility", "perm_mic", "dictation_tried"];

export function fakeOnboarding(setUp: boolean): FakeOnboarding {
  const device: StepMap = {};
  const steps: StepMap = { app_installed: { status: "done" }, signed_in: { status: "done" } };
  if (setUp) {
    for (const step of DEVICE_STEPS) device[step] = { status: "done" };
    steps.dictation_tried = { status: "done" };
  }
  return { state: { steps: setUp ? steps : {}, devices: setUp ? { "device-1": device } : {} }, deviceId: "device-1", patches: [], status: 200 };
}

function apply(onboarding: FakeOnboarding, body: unknown) {
  const { events, awaitingApproval } = (body ?? {}) as { events?: { step: string; status: "done" | "skipped" }[]; awaitingApproval?: boolean };
  if (typeof awaitingApproval === "boolean") onboarding.state.awaitingApproval = awaitingApproval;
  for (const event of events ?? []) {
    const map = DEVICE_STEPS.includes(event.step)
      ? (onboarding.state.devices[onboarding.deviceId] ??= {})
      : onboarding.state.steps;
    // A step done stays done.
    if (map[event.step]?.status === "done") continue;
    map[event.step] = { status: event.status };
  }
}

export function onboardingBackend(
  method: string,
  path: string,
  body: unknown,
  onboarding: FakeOnboarding,
  telemetry: unknown[],
): BackendReply | undefined {
  if (path === "/api/computer/telemetry" && method === "POST") {
    telemetry.push(body);
    return { status: 204, body: null };
  }
  if (path !== "/api/computer/onboarding") return undefined;
  if (method === "PATCH") onboarding.patches.push(body);
  if (onboarding.status !== 200) return { status: onboarding.status, body: { error: "unavailable" } };
  if (method === "PATCH") apply(onboarding, body);
  else if (method !== "GET") return undefined;
  return { status: 200, body: { state: onboarding.state, deviceId: onboarding.deviceId } };
}
