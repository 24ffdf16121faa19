// Signing a shared workstation out after 10 minutes without a mouse or key press in the main
// window. The setting is read when watching starts and again whenever this page changes it, so
// turning it on after sign-in arms the timer.
import { useEffect } from "react";

import { invokeCommand } from "../bridge";

export const IDLE_LIMIT_MS = 600_000;
export const IDLE_CHECK_MS = 30_000;

type Listener = () => void;
const changeListeners = new Set<Listener>();

// Called after the program stored a new shared-workstation setting.
export function sharedWorkstationChanged() {
  for (const listener of [...changeListeners]) listener();
}

export interface IdleDeps {
  readShared: () => Promise<boolean>;
  signOut: () => void;
  now: () => number;
  setInterval: (work: () => void, ms: number) => unknown;
  clearInterval: (timer: unknown) => void;
  // Calls `onActivity` on each mouse or key press; returns the unsubscribe.
  watchActivity: (onActivity: () => void) => () => void;
}

export function startIdleSignOut(deps: IdleDeps): () => void {
  let shared = false;
  let stopped = false;
  let reads = 0;
  let last = deps.now();
  const read = () => {
    const mine = ++reads;
    deps.readShared().then(
      (value) => {
        if (!stopped && mine === reads) shared = value === true;
      },
      () => {
        if (!stopped && mine === reads) shared = false;
      },
    );
  };
  read();
  changeListeners.add(read);
  const unwatch = deps.watchActivity(() => (last = deps.now()));
  const timer = deps.setInterval(() => {
    if (stopped || !shared || deps.now() - last <= IDLE_LIMIT_MS) return;
    stop();
    deps.signOut();
  }, IDLE_CHECK_MS);
  function stop() {
    if (stopped) return;
    stopped = true;
    changeListeners.delete(read);
    unwatch();
    deps.clearInterval(timer);
  }
  return stop;
}

export function useIdleSignOut(signedIn: boolean, signOut: () => void) {
  useEffect(() => {
    if (!signedIn) return;
    return startIdleSignOut({
      readShared: () => invokeCommand<boolean>("get_shared_workstation"),
      signOut,
      now: () => Date.now(),
      setInterval: (work, ms) => setInterval(work, ms),
      clearInterval: (timer) => clearInterval(timer as ReturnType<typeof setInterval>),
      watchActivity: (onActivity) => {
        window.addEventListener("mousedown", onActivity, true);
        window.addEventListener("keydown", onActivity, true);
        return () => {
          window.removeEventListener("mousedown", onActivity, true);
          window.removeEventListener("keydown", onActivity, true);
        };
      },
    });
  }, [signedIn]);
}
