import { afterEach, describe, expect, it, vi } from "vitest";

import type { BackendResponse } from "../backend/request";
import { ageText, hiddenIds, mergeHistory, migrateLegacySyncMarks, type CloudThread, type LocalMeta } from "./history";
import { batchesFrom, capText, sanitizeMessages, threadOutcome, BATCH_BUDGET, SCREENSHOT_PLACEHOLDER } from "./sanitize";
import { startSyncWatcher, uploadConversation, type StoredConversation } from "./threadSync";

const text = (t: string) => ({ role: "user", content: [{ type: "text", text: t }] });

function conversation(count: number, extra: Partial<StoredConversation> = {}): StoredConversation {
  return {
    id: "c1",
    title: "Refill",
    model: "model-1",
    mode: "computer",
    created_at: 1_700_000_000,
    updated_at: 1_700_000_100,
    messages: Array.from({ length: count }, (_, i) => text(`m${i}`)),
    synced_count: 0,
    ...extra,
  };
}

// A server that answers each upload from a script; what it was sent is kept.
function server(replies: BackendResponse[]) {
  const sent: Record<string, unknown>[] = [];
  const marks: number[] = [];
  return {
    sent,
    marks,
    deps: {
      upload: async (_id: string, body: Record<string, unknown>) => {
        sent.push(body);
        return replies.shift() ?? { status: 200, body: { messageCount: (body.baseIndex as number) + (body.messages as unknown[]).length } };
      },
      setSyncedCount: async (_id: string, count: number) => void marks.push(count),
    },
  };
}

const shape = (sent: Record<string, unknown>[]) => sent.map((b) => `${b.baseIndex}+${(b.messages as unknown[]).length}`);

describe("uploadConversation", () => {
  it.each([
    ["a new conversation goes whole", conversation(3), [], ["0+3"], [3]],
    ["only messages past the marker go", conversation(5, { synced_count: 3 }), [], ["3+2"], [5]],
    ["a marker past the end starts again", conversation(2, { synced_count: 9 }), [], ["0+2"], [2]],
    ["409 with 7 of 10 restarts at 7", conversation(10), [{ status: 409, body: { messageCount: 7 } }], ["0+10", "7+3"], [7, 10]],
    ["409 with 12 of 10 restarts at 0", conversation(10, { synced_count: 4 }), [{ status: 409, body: { messageCount: 12 } }], ["4+6", "0+10"], [0, 10]],
    [
      "three conflicts end without error",
      conversation(2),
      [1, 1, 1].map(() => ({ status: 409, body: { messageCount: 1 } })),
      ["0+2", "1+1", "1+1"],
      [1, 1, 1],
    ],
  ])("%s", async (_, stored, replies, requests, marks) => {
    const s = server(replies as BackendResponse[]);
    await uploadConversation(stored, s.deps, new Map());
    expect(shape(s.sent)).toEqual(requests);
    expect(s.marks).toEqual(marks);
  });

  it("sends the thread's keys, and the outcome only when it changed", async () => {
    const memo = new Map<string, string>();
    const outcome = { outcome: "completed", reason: "Bad Reason", summary: "x".repeat(4_100) };
    const done = conversation(2, { synced_count: 2, run_outcome: outcome, title: "", mode: "voice" });
    const s = server([]);
    await uploadConversation(done, s.deps, memo);
    expect(s.sent).toEqual([
      {
        outcome: "completed",
        outcomeReason: null,
        endSummary: "x".repeat(4_000),
        title: "Untitled",
        mode: "computer",
        model: "model-1",
        createdAt: 1_700_000_000_000,
        updatedAt: 1_700_000_100_000,
        baseIndex: 2,
        messages: [],
      },
    ]);
    await uploadConversation(done, s.deps, memo);
    expect(s.sent).toHaveLength(1);
    await uploadConversation({ ...done, run_outcome: { outcome: "stopped", reason: "by_user", summary: "" } }, s.deps, memo);
    expect(s.sent[1]).toMatchObject({ outcome: "stopped", outcomeReason: "by_user", endSummary: null, messages: [] });
    await uploadConversation({ ...done, run_outcome: null }, s.deps, memo);
    expect(s.sent).toHaveLength(2);
  });

  it("fails with thread_sync_failed on another error status, keeping the confirmed marker", async () => {
    const big = "y".repeat(BATCH_BUDGET - 100);
    const s = server([{ status: 200, body: { messageCount: 1 } }, { status: 500, body: null }]);
    const stored = conversation(0, { messages: [text(big.slice(0, 20_000)), text("z"), ...Array.from({ length: 80 }, () => text(big.slice(0, 20_000)))] });
    await expect(uploadConversation(stored, s.deps, new Map())).rejects.toThrow("thread_sync_failed (HTTP 500)");
    expect(s.marks).toEqual([1]);
  });
});

describe("sanitizeMessages", () => {
  const image = { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "AAAA" } };
  it.each([
    ["a text of 20,001 is cut with an ellipsis", [{ type: "text", text: "a".repeat(20_001), cache: 1 }], [{ type: "text", text: `${"a".repeat(20_000)}…` }]],
    ["a text of 20,000 goes whole", [{ type: "text", text: "a".repeat(20_000) }], [{ type: "text", text: "a".repeat(20_000) }]],
    ["a text block without text", [{ type: "text" }], [{ type: "text", text: "" }]],
    ["images never leave", [image], [{ type: "text", text: SCREENSHOT_PLACEHOLDER }]],
    ["non-objects are dropped", ["loose", 3, null, { type: "tool_use", id: "t", name: "bash", input: {} }], [{ type: "tool_use", id: "t", name: "bash", input: {} }]],
    [
      "a tool result's text and images",
      [{ type: "tool_result", tool_use_id: "t", is_error: false, content: [{ type: "text", text: "b".repeat(20_001), x: 1 }, image, "s", { type: "other" }] }],
      [{ type: "tool_result", tool_use_id: "t", is_error: false, content: [{ type: "text", text: `${"b".repeat(20_000)}…` }, { type: "text", text: SCREENSHOT_PLACEHOLDER }, { type: "other" }] }],
    ],
    ["a tool result's string", [{ type: "tool_result", tool_use_id: "t", content: "ok" }], [{ type: "tool_result", tool_use_id: "t", content: [{ type: "text", text: "ok" }] }]],
    ["a tool result's other content", [{ type: "tool_result", tool_use_id: "t", content: 5 }], [{ type: "tool_result", tool_use_id: "t", content: [] }]],
    [
      "a web result over 200,000 is replaced",
      [{ type: "web_fetch_tool_result", tool_use_id: "w", content: { type: "web_fetch_result", text: "c".repeat(200_000) } }],
      [{ type: "web_fetch_tool_result", tool_use_id: "w", content: { type: "web_fetch_tool_result_error", error_code: "unavailable" } }],
    ],
    ["a small web result stays", [{ type: "web_search_tool_result", tool_use_id: "w", content: [] }], [{ type: "web_search_tool_result", tool_use_id: "w", content: [] }]],
  ])("%s", (_, content, expected) => {
    expect(sanitizeMessages([{ role: "user", content }])).toEqual([{ role: "user", content: expected }]);
  });

  it("cuts batches at the budget, a larger message alone", () => {
    const sized = (n: number) => ({ role: "user", content: "d".repeat(n - JSON.stringify({ role: "user", content: "" }).length) });
    const messages = [sized(700_000), sized(800_000), sized(30), sized(1_600_000), sized(30)];
    expect(batchesFrom(messages, 0).map((b) => b.length)).toEqual([2, 1, 1, 1]);
    expect(batchesFrom([sized(700_000), sized(800_001)], 0).map((b) => b.length)).toEqual([1, 1]);
    expect(batchesFrom(messages, 4).map((b) => b.length)).toEqual([1]);
    expect(batchesFrom(messages, 5)).toEqual([]);
  });

  it.each([
    [{ outcome: "needs_user", reason: "sign_in", summary: "" }, { outcome: "needs_user", outcomeReason: "sign_in", endSummary: "" }],
    [{ outcome: "finished", reason: null, summary: "" }, null],
    [null, null],
  ])("threadOutcome(%j)", (stored, expected) => expect(threadOutcome(stored)).toEqual(expected));

  it("capText counts UTF-16 code units", () => expect(capText("😀".repeat(10_001))).toBe(`${"😀".repeat(10_000)}…`));
});

describe("mergeHistory", () => {
  const local = (id: string, updated_at: number, synced_count = 0): LocalMeta => ({ id, title: id, updated_at, message_count: 2, synced_count });
  const cloud = (id: string, seconds: number): CloudThread => ({ id, title: id, updatedAt: seconds * 1000 + 999, messageCount: 4 });
  const ok = <T,>(value: T) => ({ status: "fulfilled" as const, value });
  const failed = { status: "rejected" as const, reason: "down" };
  const many = Array.from({ length: 200 }, (_, i) => cloud(`k${i}`, 1_000 + i));
  const ids = (rows: ReturnType<typeof mergeHistory>) => rows.map((r) => `${r.local ? "L" : "C"}:${r.id}@${r.updatedAt}`);

  it.each([
    ["a synced row missing from a short cloud list is hidden", ok([local("a", 50, 3), local("b", 40)]), ok([cloud("x", 45)]), ["C:x@45", "L:b@40"]],
    ["one present in both is listed once, as local", ok([local("a", 50, 3)]), ok([cloud("a", 60)]), ["L:a@50"]],
    ["equal times list the local row first", ok([local("a", 50)]), ok([cloud("x", 50)]), ["L:a@50", "C:x@50"]],
    ["a failing cloud hides nothing", ok([local("a", 50, 3)]), failed, ["L:a@50"]],
    ["a failing store leaves the cloud rows", failed, ok([cloud("x", 45)]), ["C:x@45"]],
    ["both failing give nothing", failed, failed, []],
    ["a full list hides a missing row only from its oldest time on", ok([local("old", 999, 1), local("new", 1_001, 1)]), ok(many), ["C:k199@1199"]],
  ])("%s", (_, l, c, expected) => {
    const rows = ids(mergeHistory(l as never, c as never));
    expect(rows.slice(0, expected.length)).toEqual(expected);
    if (c === failed || (c as { value: unknown[] }).value.length < 200) expect(rows).toHaveLength(expected.length);
  });

  it.each([
    ["older than the oldest of a full list: kept", 1_000, false],
    ["as recent as the oldest of a full list: hidden", 1_001, true],
  ])("a synced row missing from the cloud, %s", (_, updated, hidden) => {
    expect(hiddenIds([local("a", updated, 1), local("unsynced", 5_000)], many).has("a")).toBe(hidden);
    expect(hiddenIds([local("a", updated, 1)], many.slice(1)).has("a")).toBe(true);
  });
});

describe("ageText", () => {
  it.each([
    [59, "now"],
    [60, "1m"],
    [3_599, "59m"],
    [3_600, "1h"],
    [86_399, "23h"],
    [86_400, "1d"],
    [604_799, "6d"],
  ])("%i s ago is %s", (elapsed, expected) => expect(ageText(1_000_000, 1_000_000 + elapsed)).toBe(expected));

  it("shows the date from a week on", () => expect(ageText(Date.UTC(2026, 2, 5, 12) / 1000, Date.UTC(2026, 2, 20) / 1000, "en-US")).toBe("Mar 5"));
});

describe("startSyncWatcher", () => {
  afterEach(() => vi.useRealTimers());

  function watcher(stored: Record<string, StoredConversation>, upload: (id: string, body: Record<string, unknown>) => Promise<BackendResponse>) {
    const handlers = new Map<string, (payload: unknown) => void>();
    const marks: string[] = [];
    const stop = startSyncWatcher({
      listen: async (name, handler) => {
        handlers.set(name, handler);
        return () => handlers.delete(name);
      },
      load: async (id) => stored[id] ?? null,
      upload,
      setSyncedCount: async (id, count) => void marks.push(`${id}=${count}`),
      setTimeout: (work, ms) => setTimeout(work, ms),
      clearTimeout: (timer) => clearTimeout(timer as number),
    });
    return { emit: (name: string, payload: unknown) => handlers.get(name)?.(payload), stop, marks, handlers };
  }

  it("uploads a conversation saved five times within 2 s once, 2 s after the last save", async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    const w = watcher({ c1: conversation(2), empty: conversation(0, { id: "empty" }) }, async (id, body) => {
      sent.push(`${id}@${body.baseIndex}`);
      return { status: 200, body: { messageCount: 2 } };
    });
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) {
      w.emit("agent:conversation_saved", "c1");
      await vi.advanceTimersByTimeAsync(400);
    }
    w.emit("agent:run-ended", { conversationId: "empty" });
    await vi.advanceTimersByTimeAsync(1_599);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(["c1@0"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent).toEqual(["c1@0"]);
    expect(w.marks).toEqual(["c1=2"]);
  });

  it("runs the uploads of one conversation one after another", async () => {
    vi.useFakeTimers();
    let open = 0;
    let most = 0;
    const answers: Array<() => void> = [];
    const stored = { c1: conversation(3) };
    const w = watcher(stored, (_, body) => {
      open += 1;
      most = Math.max(most, open);
      return new Promise((resolve) =>
        answers.push(() => {
          open -= 1;
          resolve({ status: 200, body: { messageCount: (body.baseIndex as number) + (body.messages as unknown[]).length } });
        }),
      );
    });
    await vi.advanceTimersByTimeAsync(0);
    w.emit("agent:conversation_saved", "c1");
    await vi.advanceTimersByTimeAsync(2_000);
    stored.c1 = conversation(4);
    w.emit("agent:conversation_saved", "c1");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(answers).toHaveLength(1);
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
    answers[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(most).toBe(1);
  });

  it("at sign-out cancels the timers and ends running uploads before their next request", async () => {
    vi.useFakeTimers();
    const big = "e".repeat(20_000);
    const many = conversation(0, { messages: Array.from({ length: 150 }, () => text(big)) });
    const sent: number[] = [];
    let answer: (() => void) | undefined;
    const w = watcher({ c1: many, c2: conversation(1, { id: "c2" }) }, (_id, body) => {
      sent.push(body.baseIndex as number);
      return new Promise((resolve) => (answer = () => resolve({ status: 200, body: { messageCount: (body.baseIndex as number) + (body.messages as unknown[]).length } })));
    });
    await vi.advanceTimersByTimeAsync(0);
    w.emit("agent:conversation_saved", "c1");
    await vi.advanceTimersByTimeAsync(2_000);
    w.emit("agent:conversation_saved", "c2");
    expect(sent).toEqual([0]);
    w.stop();
    answer!();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toEqual([0]);
    expect(w.marks).toEqual([]);
    expect(w.handlers.size).toBe(0);
  });
});

describe("migrateLegacySyncMarks", () => {
  it("moves valid marks into the store and removes what it used", async () => {
    const items = new Map<string, string>([
      ["marrowlight-computer.outcome.c1", "x"],
      ["marrowlight-computer.synced.c1", "9"],
      ["marrowlight-computer.synced.c2", "1"],
      ["marrowlight-computer.synced.gone", "3"],
      ["marrowlight-computer.synced.", "3"],
      ["marrowlight-computer.synced.c3", "-1"],
      ["other", "kept"],
    ]);
    const storage = {
      get length() {
        return items.size;
      },
      key: (i: number) => [...items.keys()][i] ?? null,
      getItem: (k: string) => items.get(k) ?? null,
      removeItem: (k: string) => void items.delete(k),
    } as unknown as Storage;
    const stored: Record<string, unknown> = { c1: conversation(4, { synced_count: 0 }), c2: conversation(4, { synced_count: 2 }) };
    const invoked: string[] = [];
    const invoke = (async (name: string, args: Record<string, unknown>) => {
      if (name === "load_conversation") return stored[String(args.id)] ?? null;
      invoked.push(`${name} ${JSON.stringify(args)}`);
      return null;
    }) as never;
    await migrateLegacySyncMarks(storage, invoke);
    expect(invoked).toEqual(['set_conversation_synced_count {"conversationId":"c1","count":4}']);
    expect([...items.keys()]).toEqual(["marrowlight-computer.synced.gone", "other"]);
  });
});
