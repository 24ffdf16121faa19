// The history menu's data: local conversations and cloud threads merged into one list, opening
// an entry (importing a cloud thread first), deleting one, and the age shown on each row.
import { invokeCommand } from "../bridge";
import { BackendError } from "../backend/request";
import { threadsApi } from "../backend/endpoints";
import { outcomeMemo, type StoredConversation } from "./threadSync";

export const HISTORY_SIZE = 30;
export const CLOUD_LIST_SIZE = 200;

export interface LocalMeta {
  id: string;
  title?: string | null;
  updated_at: number;
  message_count: number;
  synced_count?: number | null;
}

export interface CloudThread {
  id: string;
  title?: string | null;
  updatedAt: number;
  messageCount: number;
}

export interface HistoryEntry {
  id: string;
  title: string;
  updatedAt: number;
  messageCount: number;
  local: boolean;
}

type Settled<T> = PromiseSettledResult<T>;

// Synced conversations whose thread was deleted elsewhere: not offered again. A full cloud list
// only speaks for the time it covers.
export function hiddenIds(locals: LocalMeta[], clouds: CloudThread[]): Set<string> {
  const hidden = new Set<string>();
  const listed = new Set(clouds.map((t) => t.id));
  const cutoff = clouds.length >= CLOUD_LIST_SIZE ? Math.min(...clouds.map((t) => t.updatedAt)) : -Infinity;
  for (const row of locals) {
    if ((row.synced_count ?? 0) > 0 && !listed.has(row.id) && row.updated_at * 1000 >= cutoff) hidden.add(row.id);
  }
  return hidden;
}

export function mergeHistory(local: Settled<LocalMeta[]>, cloud: Settled<CloudThread[]>): HistoryEntry[] {
  const locals = local.status === "fulfilled" && Array.isArray(local.value) ? local.value : [];
  const clouds = cloud.status === "fulfilled" && Array.isArray(cloud.value) ? cloud.value : [];
  const hidden = local.status === "fulfilled" && cloud.status === "fulfilled" ? hiddenIds(locals, clouds) : new Set<string>();
  const rows: HistoryEntry[] = [];
  const taken = new Set<string>();
  for (const row of locals) {
    if (hidden.has(row.id)) continue;
    taken.add(row.id);
    rows.push({ id: row.id, title: row.title ?? "", updatedAt: row.updated_at, messageCount: row.message_count, local: true });
  }
  for (const thread of clouds) {
    if (taken.has(thread.id) || hidden.has(thread.id)) continue;
    taken.add(thread.id);
    rows.push({ id: thread.id, title: thread.title ?? "", updatedAt: Math.floor(thread.updatedAt / 1000), messageCount: thread.messageCount, local: false });
  }
  // Array.prototype.sort is stable: on equal times local rows stay ahead.
  return rows.sort((a, b) => b.updatedAt - a.updatedAt).slice(0, HISTORY_SIZE);
}

export async function loadHistory(): Promise<HistoryEntry[]> {
  const [local, cloud] = await Promise.allSettled([
    invokeCommand<LocalMeta[]>("list_conversations", { limit: HISTORY_SIZE, offset: 0 }),
    threadsApi.list<CloudThread>(),
  ]);
  return mergeHistory(local, cloud);
}

export function ageText(updatedAt: number, nowSeconds: number, locale?: string): string {
  const elapsed = Math.floor(nowSeconds - updatedAt);
  if (elapsed < 60) return "now";
  if (elapsed < 3_600) return `${Math.floor(elapsed / 60)}m`;
  if (elapsed < 86_400) return `${Math.floor(elapsed / 3_600)}h`;
  if (elapsed < 604_800) return `${Math.floor(elapsed / 86_400)}d`;
  return new Date(updatedAt * 1000).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

interface FullThread {
  id: string;
  title?: string | null;
  model?: string | null;
  mode?: string | null;
  createdAt: number;
  updatedAt: number;
  messages: unknown[];
  messageCount: number;
}

export async function importCloudThread(id: string): Promise<StoredConversation | null> {
  const thread = await threadsApi.get<FullThread>(id);
  // The store takes texts only: a thread without a title or model (null from the backend)
  // imports with empty ones.
  const text = (value: unknown, fallback = "") => (typeof value === "string" ? value : fallback);
  await invokeCommand("import_conversation", {
    id: thread.id,
    title: text(thread.title),
    model: text(thread.model),
    mode: text(thread.mode, "computer"),
    createdAt: Math.floor(thread.createdAt / 1000),
    updatedAt: Math.floor(thread.updatedAt / 1000),
    messages: thread.messages,
  });
  const loaded = await invokeCommand<StoredConversation | null>("load_conversation", { id: thread.id });
  const marker = loaded && (loaded.messages ?? []).length === thread.messageCount ? thread.messageCount : 0;
  await invokeCommand("set_conversation_synced_count", { conversationId: thread.id, count: marker });
  return loaded ? { ...loaded, synced_count: marker } : null;
}

export async function openConversationById(id: string): Promise<StoredConversation | null> {
  const local = await invokeCommand<StoredConversation | null>("load_conversation", { id });
  return local ?? importCloudThread(id);
}

export async function deleteCloudThread(id: string): Promise<void> {
  await invokeCommand("set_conversation_synced_count", { conversationId: id, count: 0 });
  outcomeMemo.delete(id);
  const reply = await threadsApi.remove(id);
  if (reply.status !== 204 && reply.status !== 404) throw new BackendError(reply.status, "thread_delete_failed");
}

export async function deleteEntry(entry: HistoryEntry): Promise<void> {
  if (entry.local) await invokeCommand("delete_conversation", { id: entry.id });
  try {
    await deleteCloudThread(entry.id);
  } catch (error) {
    console.error("Failed to delete cloud thread:", error);
  }
}

const OUTCOME_PREFIX = "marrowlight-computer.outcome.";
const SYNCED_PREFIX = "marrowlight-computer.synced.";

// Older versions kept the sync marks in the page's storage; they move into the store.
export async function migrateLegacySyncMarks(
  storage: Storage = globalThis.localStorage,
  invoke: typeof invokeCommand = invokeCommand,
): Promise<void> {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  for (const key of keys) {
    if (key.startsWith(OUTCOME_PREFIX)) {
      storage.removeItem(key);
      continue;
    }
    if (!key.startsWith(SYNCED_PREFIX)) continue;
    const id = key.slice(SYNCED_PREFIX.length);
    const value = storage.getItem(key) ?? "";
    if (id === "" || !/^\d+$/.test(value)) {
      storage.removeItem(key);
      continue;
    }
    const conversation = await invoke<StoredConversation | null>("load_conversation", { id });
    if (!conversation) continue;
    if (!conversation.synced_count) {
      const count = Math.min(Number(value), (conversation.messages ?? []).length);
      await invoke("set_conversation_synced_count", { conversationId: id, count });
    }
    storage.removeItem(key);
  }
}
