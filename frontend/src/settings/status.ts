// What the settings view reads from the program, polled every 2 s while it is open: all five
// values are taken together, or none of them.
import { isUnavailable, type ShortcutAction, type Shortcuts } from "../shortcuts/shortcuts";

export const POLL_MS = 2_000;

// "unavailable": nothing the user grants changes it here (no X11 session, no sound server or no
// microphone); `reasons` says why.
export type PermissionState = "granted" | "denied" | "notAsked" | "notNeeded" | "unavailable";
export type PermissionName = "accessibility" | "screenRecording" | "microphone";
export type Permissions = Record<PermissionName, PermissionState> & { reasons?: Partial<Record<PermissionName, string>> };

export interface BrowserProfileStatus {
  path: string;
  exists: boolean;
  sessions: string[];
}

export interface DictationPrefs {
  enabled: boolean;
  injectAtFocus: boolean;
}

export interface SettingsStatus {
  permissions: Permissions;
  profile: BrowserProfileStatus;
  dictation: DictationPrefs;
  sharedWorkstation: boolean;
  acceptExternalTasks: boolean;
}

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export async function readStatus(invoke: Invoke): Promise<SettingsStatus> {
  const [permissions, profile, dictation, sharedWorkstation, acceptExternalTasks] = await Promise.all([
    invoke<Permissions>("check_permissions"),
    invoke<BrowserProfileStatus>("get_browser_profile_status"),
    invoke<DictationPrefs>("get_dictation_settings"),
    invoke<boolean>("get_shared_workstation"),
    invoke<boolean>("get_accept_external_tasks"),
  ]);
  return { permissions, profile, dictation, sharedWorkstation, acceptExternalTasks };
}

export const PERMISSION_ROWS: { name: PermissionName; label: string }[] = [
  { name: "accessibility", label: "Accessibility" },
  { name: "screenRecording", label: "Screen Recording" },
  { name: "microphone", label: "Microphone" },
];

export type PermissionCommand = "request_permission" | "open_permission_settings";

// A row's button: its command, then the states read again at once, so that the row shows what
// the click did (the accessibility switch turned on) without waiting for the next poll. Null when
// either fails: the row shows nothing then, and the next poll shows the real states.
export async function askPermission<T = Permissions>(invoke: Invoke, command: PermissionCommand, name: PermissionName): Promise<T | null> {
  try {
    await invoke(command, { permission: name });
    return (await invoke<T>("check_permissions")) ?? null;
  } catch {
    return null;
  }
}

export interface PermissionLook {
  dot: "green" | "faint" | "plum";
  word: string;
  button: { text: "Grant"; command: "request_permission" } | { text: "Fix"; command: "open_permission_settings" } | null;
}

export function permissionLook(state: PermissionState): PermissionLook {
  switch (state) {
    case "granted":
      return { dot: "green", word: "Granted", button: null };
    case "notNeeded":
      return { dot: "green", word: "OK", button: null };
    case "notAsked":
      return { dot: "faint", word: "Not Asked", button: { text: "Grant", command: "request_permission" } };
    case "denied":
      return { dot: "plum", word: "Denied", button: { text: "Fix", command: "open_permission_settings" } };
    case "unavailable":
      return { dot: "plum", word: "Unavailable", button: null };
  }
}

// The settings list of shortcuts, in this order, with the chords the program reports.
export const SHORTCUTS: { action: ShortcutAction; label: string }[] = [
  { action: "spotlight", label: "Spotlight" },
  { action: "help", label: "Screenshot + Ask" },
  { action: "dictate", label: "Dictate anywhere (Settings)" },
  { action: "talk_computer", label: "Voice + screenshot" },
  { action: "talk_browser", label: "Voice" },
  { action: "stop", label: "Stop Agent" },
  { action: "quit", label: "Quit" },
];

export interface ShortcutRow {
  action: ShortcutAction;
  label: string;
  keys: string;
  // "unavailable: another program holds it" for a chord the program could not grab.
  unavailable: string | null;
}

export function shortcutRows(shortcuts: Shortcuts): ShortcutRow[] {
  return SHORTCUTS.map(({ action, label }) => {
    const shortcut = shortcuts[action];
    const unavailable = isUnavailable(shortcut) ? (shortcut.reason ? `unavailable: ${shortcut.reason}` : "unavailable") : null;
    return { action, label, keys: shortcut.chord, unavailable };
  });
}

// The first click on "Sign out" asks whether anything is running; a failed question counts as
// nothing running.
export async function somethingRunning(invoke: Invoke, runActive: boolean): Promise<boolean> {
  const asked = await Promise.all(
    ["is_global_dictation_running", "is_voice_running", "is_ptt_running"].map((name) => invoke<boolean>(name).catch(() => false)),
  );
  return runActive || asked.some((running) => running === true);
}
