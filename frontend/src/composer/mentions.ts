// "@" mentions in the composer: finding the one the caret is in, searching the workspace for it,
// and taking the query out of the text when an option is picked.
import type { ContextKind, ContextRef } from "./contextStore";

export const MAX_QUERY = 40;
export const SEARCH_DELAY_MS = 200;
export const PER_KIND = 5;

export interface Mention {
  // Index of the "@".
  at: number;
  query: string;
}

export type MentionOption = ContextRef;

export type MentionSearch =
  | { state: "idle" }
  | { state: "loading" }
  | { state: "done"; options: MentionOption[] }
  | { state: "failed" };

export function detectMention(text: string, caret: number): Mention | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (query.trim() === "" || query.length > MAX_QUERY || /^\s/.test(query) || /[\r\n]/.test(query)) return null;
  return { at, query };
}

// The text without the "@" and its query, and where the caret goes: one space between the two
// halves when both brought one.
export function removeMention(text: string, mention: Mention, caret: number): { text: string; caret: number } {
  let head = text.slice(0, mention.at);
  const tail = text.slice(caret);
  if (head.endsWith(" ") && tail.startsWith(" ")) head = head.slice(0, -1);
  return { text: head + tail, caret: mention.at };
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

interface KindSpec {
  kind: ContextKind;
  tool: string;
  member: string;
  label(record: Json): string | undefined;
  kindLabel: string;
}

export const KINDS: KindSpec[] = [
  {
    kind: "patient",
    tool: "search_patients",
    member: "patients",
    kindLabel: "Patient",
    label: (r) => {
      const label = text(r.label);
      const born = text(r.dateOfBirth);
      return label && born ? `${label} · ${born}` : label;
    },
  },
  {
    kind: "scribe",
    tool: "search_scribes",
    member: "scribes",
    kindLabel: "Scribe",
    label: (r) => {
      const name = text(r.name);
      const patient = text(r.patientName);
      return name && patient && name !== patient ? `${name} · ${patient}` : name;
    },
  },
  { kind: "thread", tool: "search_computer_threads", member: "threads", kindLabel: "Thread", label: (r) => text(r.title) },
];

export function kindLabel(kind: ContextKind): string {
  return KINDS.find((k) => k.kind === kind)!.kindLabel;
}

function recordsOf(reply: unknown, member: string): Json[] {
  let list: unknown = undefined;
  if (Array.isArray(reply)) list = reply;
  else if (isObject(reply) && Array.isArray(reply[member])) list = reply[member];
  else if (isObject(reply) && Array.isArray(reply.results)) list = reply.results;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

export function optionsOf(spec: KindSpec, reply: unknown): MentionOption[] {
  const options: MentionOption[] = [];
  for (const record of recordsOf(reply, spec.member)) {
    const id = typeof record.id === "string" ? record.id.trim() : "";
    if (id === "") continue;
    options.push({ kind: spec.kind, id, label: spec.label(record) ?? "Untitled" });
    if (options.length === PER_KIND) break;
  }
  return options;
}

export type WorkspaceCall = (tool: string, args: Record<string, unknown>) => Promise<unknown>;

// The three kinds at once; a kind that fails is left out, all three failing is a failure.
export async function searchWorkspace(call: WorkspaceCall, query: string): Promise<MentionSearch> {
  const replies = await Promise.allSettled(KINDS.map((spec) => call(spec.tool, { query, limit: PER_KIND })));
  if (replies.every((r) => r.status === "rejected")) return { state: "failed" };
  const options = replies.flatMap((r, i) => (r.status === "fulfilled" ? optionsOf(KINDS[i], r.value) : []));
  return { state: "done", options };
}

// Debounced searching: each new query starts the wait again, and the answer of a query that has
// been replaced is dropped.
export function createMentionSearcher(call: WorkspaceCall, onState: (search: MentionSearch) => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;
  return {
    query(query: string | null) {
      generation += 1;
      clearTimeout(timer);
      timer = undefined;
      if (!query) {
        onState({ state: "idle" });
        return;
      }
      onState({ state: "loading" });
      const mine = generation;
      timer = setTimeout(() => {
        timer = undefined;
        void searchWorkspace(call, query).then((result) => {
          if (mine === generation) onState(result);
        });
      }, SEARCH_DELAY_MS);
    },
    dispose() {
      generation += 1;
      clearTimeout(timer);
    },
  };
}

// The composer after a dictation: the earlier text, one blank, the dictated text.
export function withDictated(remembered: string, dictated: string): string {
  const added = dictated.trim();
  return remembered === "" ? added : `${remembered} ${added}`.trim();
}
