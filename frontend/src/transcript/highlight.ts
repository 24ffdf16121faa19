// Syntax highlighting of fenced code, loaded as its own file when the first code block shows:
// the grammars are most of its weight. Until it arrives code shows plain.
import type { PluggableList } from "unified";
import { useSyncExternalStore } from "react";

let plugins: PluggableList | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

export function loadHighlighter(): Promise<void> {
  loading ??= import("./highlightPlugin").then(({ highlightPlugins }) => {
    plugins = highlightPlugins;
    for (const listener of [...listeners]) listener();
  });
  return loading;
}

// A fence anywhere in the text (also one still open while streaming).
export const hasCode = (text: string) => /^ {0,3}(```|~~~)/m.test(text);

// The highlighting plugins once loaded; asks for them when `needed`.
export function useHighlighter(needed: boolean): PluggableList | null {
  const current = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => plugins,
    () => plugins,
  );
  if (needed && !current) void loadHighlighter();
  return current;
}
