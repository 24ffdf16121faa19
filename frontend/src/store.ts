// A small observable state container: get, set with a shallow merge, subscribe. Each window's page
// has its own copies; nothing here is shared between windows.
import { useSyncExternalStore } from "react";

export interface Store<T extends object> {
  get(): T;
  set(change: Partial<T> | ((state: T) => Partial<T>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const patch = typeof change === "function" ? change(state) : change;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Renders again when the selected value changes (compared with Object.is). A page rendered to
// markup (the component tests) reads the same state.
export function useStore<T extends object, S>(store: Store<T>, select: (state: T) => S): S {
  const snapshot = () => select(store.get());
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
