// What the program's update check came to ("updater:status": the state and the full text). The
// idle bar shows a short line for it, the full text on hover and to screen readers; an outcome
// goes away after a while, a check or install under way stays until the next status.
import { useEffect } from "react";

import { listenEvent } from "../bridge";
import { createStore, useStore, type Store } from "../store";

export const UPDATER_STATUS = "updater:status";
export const OUTCOME_SHOWN_MS = 12_000;

export type UpdateState = "checking" | "up_to_date" | "available" | "deferred" | "installing" | "failed";
const STATES: readonly string[] = ["checking", "up_to_date", "available", "deferred", "installing", "failed"];

export interface UpdateStatus {
  state: UpdateState;
  text: string;
}

// The payload as a status, or null when it is not one.
export function readStatus(payload: unknown): UpdateStatus | null {
  const { state, text } = (payload ?? {}) as Record<string, unknown>;
  if (typeof state !== "string" || !STATES.includes(state) || typeof text !== "string" || text === "") return null;
  return { state: state as UpdateState, text };
}

// The bar's line: short enough for the pill.
export function shortLine(status: UpdateStatus): string {
  switch (status.state) {
    case "checking":
      return "Checking for updates\u2026";
    case "up_to_date":
      return "Up to date";
    case "available":
      return "Update available";
    case "deferred":
      return "Update after this task";
    case "installing":
      return "Updating\u2026";
    case "failed":
      return "Update failed";
  }
}

export function lasts(status: UpdateStatus): boolean {
  return status.state === "checking" || status.state === "installing";
}

export const updateStatusStore: Store<{ status: UpdateStatus | null }> = createStore({ status: null as UpdateStatus | null });

type Listen = (name: string, handler: (payload: unknown) => void) => Promise<() => void>;

// Follows the program's statuses into `store`, each outcome cleared after OUTCOME_SHOWN_MS.
export function followUpdateStatus(store: Store<{ status: UpdateStatus | null }>, listen: Listen): () => void {
  let ended = false;
  let unlisten: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  listen(UPDATER_STATUS, (payload) => {
    const status = readStatus(payload);
    if (!status) return;
    clearTimeout(timer);
    store.set({ status });
    if (!lasts(status)) timer = setTimeout(() => store.set({ status: null }), OUTCOME_SHOWN_MS);
  }).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    (error) => console.error(`[updates] could not listen to ${UPDATER_STATUS}:`, error),
  );
  return () => {
    ended = true;
    clearTimeout(timer);
    unlisten?.();
  };
}

let following = false;
function followOnce() {
  if (following) return;
  following = true;
  followUpdateStatus(updateStatusStore, (name, handler) => listenEvent(name, (event) => handler(event.payload)));
}

export function useUpdateStatus(): UpdateStatus | null {
  useEffect(followOnce, []);
  return useStore(updateStatusStore, (state) => state.status);
}
