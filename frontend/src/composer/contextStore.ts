// What a task refers to besides its text: records of the Marrowlight workspace picked with "@",
// and files dropped on the window. A submit takes both (and gives them back when it fails).
import { createStore, type Store } from "../store";

export type ContextKind = "patient" | "scribe" | "thread";

export interface ContextRef {
  kind: ContextKind;
  id: string;
  label: string;
}

export interface ComposerContext {
  contextRefs: ContextRef[];
  attachments: string[];
}

export const MAX_ATTACHMENTS = 10;

export interface ComposerContextStore extends Store<ComposerContext> {
  addContextRef(ref: ContextRef): void;
  removeContextRef(ref: Pick<ContextRef, "kind" | "id">): void;
  addAttachments(paths: string[]): void;
  removeAttachment(path: string): void;
  take(): ComposerContext;
  // Puts back what a refused submit took, ahead of anything added since.
  restore(taken: ComposerContext): void;
  // Empties both lists (sign-out).
  clear(): void;
}

const same = (a: Pick<ContextRef, "kind" | "id">, b: Pick<ContextRef, "kind" | "id">) => a.kind === b.kind && a.id === b.id;

export function createComposerContextStore(): ComposerContextStore {
  const store = createStore<ComposerContext>({ contextRefs: [], attachments: [] });
  return {
    ...store,
    addContextRef(ref) {
      store.set((s) => (s.contextRefs.some((r) => same(r, ref)) ? {} : { contextRefs: [...s.contextRefs, { ...ref }] }));
    },
    removeContextRef(ref) {
      store.set((s) => ({ contextRefs: s.contextRefs.filter((r) => !same(r, ref)) }));
    },
    addAttachments(paths) {
      store.set((s) => ({ attachments: [...new Set([...s.attachments, ...paths])].slice(0, MAX_ATTACHMENTS) }));
    },
    removeAttachment(path) {
      store.set((s) => ({ attachments: s.attachments.filter((p) => p !== path) }));
    },
    take() {
      const { contextRefs, attachments } = store.get();
      store.set({ contextRefs: [], attachments: [] });
      return { contextRefs, attachments };
    },
    clear() {
      store.set({ contextRefs: [], attachments: [] });
    },
    restore(taken) {
      store.set((s) => ({
        contextRefs: [...taken.contextRefs, ...s.contextRefs.filter((r) => !taken.contextRefs.some((t) => same(t, r)))],
        attachments: [...new Set([...taken.attachments, ...s.attachments])].slice(0, MAX_ATTACHMENTS),
      }));
    },
  };
}

// The main window's one context; it survives a new chat.
export const composerContext = createComposerContextStore();

// A chip's text for an attachment: the last part of the path, split at either slash.
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}
