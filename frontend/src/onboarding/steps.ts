// The setup steps the backend keeps for an account and for each of its devices, and the rules that
// decide what is still worth reporting and whether this computer's setup counts as done.

export type StepStatus = "done" | "skipped";
export type StepName =
  | "app_installed"
  | "signed_in"
  | "perm_screen"
  | "perm_accessibility"
  | "perm_mic"
  | "dictation_tried"
  | "first_task_sent"
  | "first_task_done";

export interface StepEntry {
  status: StepStatus;
}
export type StepMap = Partial<Record<string, StepEntry>>;

export interface OnboardingState {
  steps?: StepMap;
  devices?: Record<string, StepMap>;
  firstTask?: { runId?: string } | null;
}

export interface OnboardingEvent {
  step: StepName;
  status: StepStatus;
}

// Kept per device; every other step is kept per account.
export const DEVICE_STEPS: readonly StepName[] = ["perm_screen", "perm_accessibility", "perm_mic"];
export const MAC_SETUP_STEPS: readonly StepName[] = ["perm_screen", "perm_accessibility", "perm_mic", "dictation_tried"];

export type PermissionName = "screenRecording" | "accessibility" | "microphone";
export const PERMISSION_STEPS: Record<PermissionName, StepName> = {
  screenRecording: "perm_screen",
  accessibility: "perm_accessibility",
  microphone: "perm_mic",
};
export const PERMISSION_NAMES = Object.keys(PERMISSION_STEPS) as PermissionName[];
// Each state as `check_permissions` gives it, and why one is "unavailable".
export type PermissionStates = Record<PermissionName, string> & { reasons?: Partial<Record<PermissionName, string>> };

export function isGranted(state: string | undefined): boolean {
  return state === "granted" || state === "notNeeded";
}

// The entry of a step where it is kept: this device's map for the permission steps, the account's
// map for the others.
export function entryOf(state: OnboardingState, deviceId: string | null, step: StepName): StepEntry | undefined {
  if (DEVICE_STEPS.includes(step)) {
    if (!deviceId) return undefined;
    return state.devices?.[deviceId]?.[step] ?? undefined;
  }
  return state.steps?.[step] ?? undefined;
}

// What a report still has to send: "done" may replace "skipped", never the reverse, and nothing
// already done is sent again. Before the state has loaded nothing is dropped.
export function unsatisfied(state: OnboardingState | null, deviceId: string | null, events: OnboardingEvent[]): OnboardingEvent[] {
  if (!state) return events;
  return events.filter((event) => {
    const entry = entryOf(state, deviceId, event.step);
    if (!entry) return true;
    if (entry.status === "done") return false;
    return event.status === "done";
  });
}

export function macSetupDone(state: OnboardingState, deviceId: string | null): boolean {
  return MAC_SETUP_STEPS.every((step) => entryOf(state, deviceId, step) !== undefined);
}

// The computer's setup steps without any entry, as "skipped" events.
export function openMacSteps(state: OnboardingState | null, deviceId: string | null): OnboardingEvent[] {
  return MAC_SETUP_STEPS.filter((step) => !state || entryOf(state, deviceId, step) === undefined).map((step) => ({
    step,
    status: "skipped" as const,
  }));
}

export function firstJobWaiting(state: OnboardingState | null): boolean {
  return !!state?.firstTask && !state.steps?.first_task_done;
}

// The steps of the granted permissions, sorted so that an unchanged set compares equal.
export function grantedSteps(permissions: Partial<PermissionStates> | null): StepName[] {
  if (!permissions) return [];
  return PERMISSION_NAMES.filter((name) => isGranted(permissions[name])).map((name) => PERMISSION_STEPS[name]);
}

// "Skip" on the permissions step: each permission not granted, once the states are known.
export function permissionSkips(permissions: Partial<PermissionStates> | null): OnboardingEvent[] {
  if (!permissions) return [];
  return PERMISSION_NAMES.filter((name) => !isGranted(permissions[name])).map((name) => ({
    step: PERMISSION_STEPS[name],
    status: "skipped" as const,
  }));
}
