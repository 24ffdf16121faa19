// Rendering plugins that load as their own files the first time a text needs them, so the page's
// first bundle stays small. Until they arrive the text renders without them; every view that asked
// renders again once they are there.
import { useSyncExternalStore } from "react";
import type { PluggableList } from "unified";

export interface LazyPlugins {
  load(): Promise<void>;
  // The plugins once loaded; asks for them when `needed`.
  use(needed: boolean): PluggableList | null;
}

export function lazyPlugins(importer: () => Promise<PluggableList>): LazyPlugins {
  let plugins: PluggableList | null = null;
  let loading: Promise<void> | null = null;
  const listeners = new Set<() => void>();
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  const load = () => {
    loading ??= importer().then(
      (loaded) => {
        plugins = loaded;
        for (const listener of [...listeners]) listener();
      },
      (error) => {
        // Asked again by the next text that needs them.
        loading = null;
        console.error("[markdown] could not load a renderer", error);
      },
    );
    return loading;
  };
  return {
    load,
    use(needed) {
      const current = useSyncExternalStore(subscribe, () => plugins, () => plugins);
      if (needed && !current) void load();
      return current;
    },
  };
}
