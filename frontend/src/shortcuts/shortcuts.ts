// The program's system-wide shortcuts as this desktop has them: each action's chord and whether
// the program could grab it. The program answers `get_shortcuts` and sends `shortcuts:changed`
// whenever a status changes (after its start-up registration); until it has answered, every
// place shows the chords the program asks for, as not yet known.
import { useEffect } from "react";

import { invokeCommand, listenEvent } from "../bridge";
import { createStore, useStore, type Store } from "../store";

export const GET_SHORTCUTS = "get_shortcuts";
export const SHORTCUTS_CHANGED = "shortcuts:changed";

export const SHORTCUT_ACTIONS = ["help", "stop", "quit", "spotlight", "talk_computer", "talk_browser", "dictate"] as const;
export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];

// "active": grabbed; "taken": another program holds it; "unavailable": the desktop offers no
// global shortcuts or refused this one; "pending": not registered yet.
export type ShortcutStatus = "active" | "taken" | "unavailable" | "pending";
const STATUSES: readonly string[] = ["active", "taken", "unavailable", "pending"];

export interface Shortcut {
  action: ShortcutAction;
  chord: string;
  status: ShortcutStatus;
  reason: string;
}

export type Shortcuts = Record<ShortcutAction, Shortcut>;

export const DEFAULT_CHORDS: Record<ShortcutAction, string> = {
  help: "Super+Shift+H",
  stop: "Super+Shift+S",
  quit: "Super+Shift+Q",
  spotlight: "Super+Ctrl+Space",
  talk_computer: "Super+Ctrl+C",
  talk_browser: "Super+Ctrl+B",
  dictate: "Super+Alt+Space",
};

export function defaultShortcuts(): Shortcuts {
  const all = {} as Shortcuts;
  for (const action of SHORTCUT_ACTIONS) all[action] = { action, chord: DEFAULT_CHORDS[action], status: "pending", reason: "" };
  return all;
}

// The program's report over `known`: each well-formed entry replaces its action's; an entry with
// an unknown action, no chord or an unknown status is left out. Null when the payload is not a
// report at all.
export function applyReport(known: Shortcuts, payload: unknown): Shortcuts | null {
  const list = (payload as { shortcuts?: unknown } | null)?.shortcuts;
  if (!Array.isArray(list)) return null;
  const next = { ...known };
  for (const entry of list) {
    const { action, chord, status, reason } = (entry ?? {}) as Record<string, unknown>;
    if (typeof action !== "string" || !(SHORTCUT_ACTIONS as readonly string[]).includes(action)) continue;
    if (typeof chord !== "string" || chord.trim() === "") continue;
    if (typeof status !== "string" || !STATUSES.includes(status)) continue;
    next[action as ShortcutAction] = {
      action: action as ShortcutAction,
      chord,
      status: status as ShortcutStatus,
      reason: typeof reason === "string" ? reason : "",
    };
  }
  return next;
}

// A chord that another program holds or the desktop cannot give. One not registered yet is not
// called unavailable: it is the usual state for a moment at start-up.
export function isUnavailable(shortcut: Shortcut): boolean {
  return shortcut.status === "taken" || shortcut.status === "unavailable";
}

// "Super+Alt+Space is unavailable: another program holds it".
export function unavailableText(shortcut: Shortcut): string {
  return shortcut.reason ? `${shortcut.chord} is unavailable: ${shortcut.reason}` : `${shortcut.chord} is unavailable`;
}

export const shortcutsStore: Store<{ shortcuts: Shortcuts }> = createStore({ shortcuts: defaultShortcuts() });

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = (name: string, handler: (payload: unknown) => void) => Promise<() => void>;

// Asks the program once and follows its changes into `store`; yields the end of the following.
// An event wins over a reply that arrives after it: the reply may have been made before it.
export function followShortcuts(store: Store<{ shortcuts: Shortcuts }>, invoke: Invoke, listen: Listen): () => void {
  let ended = false;
  let heardEvent = false;
  let unlisten: (() => void) | undefined;
  const take = (payload: unknown) => {
    const next = applyReport(store.get().shortcuts, payload);
    if (next) store.set({ shortcuts: next });
  };
  listen(SHORTCUTS_CHANGED, (payload) => {
    heardEvent = true;
    take(payload);
  }).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    (error) => console.error(`[shortcuts] could not listen to ${SHORTCUTS_CHANGED}:`, error),
  );
  invoke(GET_SHORTCUTS).then(
    (reply) => {
      if (!ended && !heardEvent) take(reply);
    },
    (error) => console.error("[shortcuts] could not read the shortcuts:", error),
  );
  return () => {
    ended = true;
    unlisten?.();
  };
}

// Each page follows the program's shortcuts once, from the first view that shows one.
let following = false;
function followOnce() {
  if (following) return;
  following = true;
  followShortcuts(shortcutsStore, invokeCommand, (name, handler) => listenEvent(name, (event) => handler(event.payload)));
}

export function useShortcuts(): Shortcuts {
  useEffect(followOnce, []);
  return useStore(shortcutsStore, (state) => state.shortcuts);
}

export function useShortcut(action: ShortcutAction): Shortcut {
  return useShortcuts()[action];
}
