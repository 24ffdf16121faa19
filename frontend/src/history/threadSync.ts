// Uploading conversations to their cloud threads: only the messages past the count the server
// confirmed, in bounded batches, resuming after a conflict; and the watcher that uploads a
// conversation 2 s after its last save.
import { BackendError, type BackendResponse } from "../backend/request";
import { batchesFrom, outcomeSignature, sanitizeMessages, threadOutcome, type Message } from "./sanitize";

export const SYNC_DELAY_MS = 2_000;
export const UPLOAD_PASSES = 3;
export const CONFLICT = 409;

export interface StoredConversation {
  id: string;
  title?: string | null;
  model?: string;
  mode?: string;
  created_at: number;
  updated_at: number;
  messages: Message[];
  run_outcome?: unknown;
  synced_count?: number | null;
}

export interface UploadDeps {
  upload(id: string, body: Record<string, unknown>): Promise<BackendResponse>;
  setSyncedCount(id: string, count: number): Promise<unknown>;
  // Ends the upload between requests once the account it belongs to has signed out.
  cancelled?: () => boolean;
}

export class UploadCancelled extends Error {
  constructor() {
    super("upload cancelled by sign-out");
    this.name = "UploadCancelled";
  }
}

// Outcome signatures last uploaded, by conversation id; lives as long as the page.
export const outcomeMemo = new Map<string, string>();

function countOf(reply: BackendResponse): number | undefined {
  const body = reply.body as { messageCount?: unknown } | null;
  const count = body && typeof body === "object" ? body.messageCount : undefined;
  return typeof count === "number" && Number.isInteger(count) && count >= 0 ? count : undefined;
}

export async function uploadConversation(conversation: StoredConversation, deps: UploadDeps, memo = outcomeMemo): Promise<void> {
  const { id } = conversation;
  const messages = sanitizeMessages(conversation.messages ?? []);
  let start = conversation.synced_count ?? 0;
  if (start > messages.length) start = 0;
  const outcome = threadOutcome(conversation.run_outcome);
  const signature = outcome ? outcomeSignature(outcome) : null;
  const outcomeChanged = signature !== null && memo.get(id) !== signature;
  if (start === messages.length && start > 0 && !outcomeChanged) return;

  const head: Record<string, unknown> = {};
  if (outcome) Object.assign(head, { outcome: outcome.outcome, outcomeReason: outcome.outcomeReason, endSummary: outcome.endSummary === "" ? null : outcome.endSummary });
  Object.assign(head, {
    title: conversation.title ? conversation.title : "Untitled",
    mode: conversation.mode === "browser" ? "browser" : "computer",
    model: conversation.model,
    createdAt: conversation.created_at * 1000,
    updatedAt: conversation.updated_at * 1000,
  });
  const check = () => {
    if (deps.cancelled?.()) throw new UploadCancelled();
  };

  for (let pass = 0; pass < UPLOAD_PASSES; pass++) {
    let batches = batchesFrom(messages, start);
    if (batches.length === 0 && outcomeChanged) batches = [[]];
    let conflict = false;
    for (const batch of batches) {
      check();
      const reply = await deps.upload(id, { ...head, baseIndex: start, messages: batch });
      check();
      if (reply.status === CONFLICT) {
        const held = countOf(reply) ?? 0;
        start = held > messages.length ? 0 : held;
        await deps.setSyncedCount(id, start);
        conflict = true;
        break;
      }
      if (reply.status < 200 || reply.status > 299) throw new BackendError(reply.status, "thread_sync_failed");
      start = countOf(reply) ?? start + batch.length;
      await deps.setSyncedCount(id, start);
    }
    if (!conflict) {
      if (signature !== null) memo.set(id, signature);
      return;
    }
  }
}

export interface WatcherDeps {
  listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
  load(id: string): Promise<StoredConversation | null>;
  upload: UploadDeps["upload"];
  setSyncedCount: UploadDeps["setSyncedCount"];
  setTimeout: (work: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

// Listens while signed in. Saves of one conversation within 2 s lead to one upload; uploads of
// one conversation run one after another. Stopping (sign-out) cancels the timers, drops the
// queued uploads and ends the running ones before their next request, so that nothing of this
// account goes out with the token of the next.
export function startSyncWatcher(deps: WatcherDeps): () => void {
  let stopped = false;
  const timers = new Map<string, unknown>();
  const chains = new Map<string, Promise<void>>();
  const cancelled = () => stopped;

  const sync = async (id: string) => {
    if (stopped) return;
    const conversation = await deps.load(id);
    if (stopped || !conversation || (conversation.messages ?? []).length === 0) return;
    await uploadConversation(conversation, { upload: deps.upload, setSyncedCount: deps.setSyncedCount, cancelled });
  };
  const queue = (id: string) => {
    const previous = chains.get(id) ?? Promise.resolve();
    const next = previous.then(() => sync(id)).catch((error) => {
      if (!(error instanceof UploadCancelled)) console.error("[sync] thread sync failed", error);
    });
    chains.set(id, next);
    void next.then(() => {
      if (chains.get(id) === next) chains.delete(id);
    });
  };
  const touch = (id: unknown) => {
    if (stopped || typeof id !== "string" || id === "") return;
    if (timers.has(id)) deps.clearTimeout(timers.get(id));
    timers.set(
      id,
      deps.setTimeout(() => {
        timers.delete(id);
        queue(id);
      }, SYNC_DELAY_MS),
    );
  };

  const unlisteners = [
    deps.listen("agent:conversation_saved", (payload) => touch(payload)),
    deps.listen("agent:run-ended", (payload) => touch((payload as { conversationId?: unknown } | null)?.conversationId)),
  ];
  return () => {
    stopped = true;
    for (const timer of timers.values()) deps.clearTimeout(timer);
    timers.clear();
    for (const unlisten of unlisteners) void unlisten.then((stop) => stop(), () => {});
  };
}
