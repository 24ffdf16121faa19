import { describe, expect, it } from "vitest";

import { conversationItems, storedRunResult, type StoredConversation } from "./openConversation";

const conversation = (messages: StoredConversation["messages"], extra: Partial<StoredConversation> = {}): StoredConversation => ({
  id: "c1",
  updated_at: 1_700_000_000,
  messages,
  ...extra,
});

const ids = () => {
  let n = 0;
  return () => `i${++n}`;
};

describe("stored conversation to items", () => {
  it("rebuilds tasks, replies, finished cards and their results", () => {
    const items = conversationItems(
      conversation([
        { role: "user", content: [{ type: "image", source: { data: "CTX" } }, { type: "text", text: "<voice_input>Check</voice_input>" }] },
        {
          role: "assistant",
          content: [
            { type: "thinking", thinking: "Plan" },
            { type: "text", text: "On it" },
            { type: "tool_use", id: "t1", name: "bash", input: { command: "ls /x" } },
            { type: "tool_use", id: "t2", name: "computer", input: { action: "screenshot" } },
            { type: "tool_use", id: "t3", name: "bash", input: { command: "pwd" } },
            { type: "tool_use", id: "t4", name: "marrowlight_search_patients", input: {} },
          ],
        },
        {
          role: "user",
          content: [
            { type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "exit code: 2\nnot found" }] },
            { type: "tool_result", tool_use_id: "t2", content: [{ type: "image", source: { data: "SHOT" } }] },
            { type: "tool_result", tool_use_id: "t3", content: [{ type: "text", text: "/home\n" }] },
          ],
        },
        { role: "user", content: [{ type: "image", source: { data: "ONLY" } }] },
        { role: "user", content: [{ type: "text", text: "" }] },
      ]),
      ids(),
    );
    const t = 1_700_000_000_000;
    expect(items).toEqual([
      { id: "i1", role: "user", content: "Check", screenshot: "CTX", timestamp: t },
      { id: "i2", role: "assistant", type: "thinking", content: "Plan", timestamp: t },
      { id: "i3", role: "assistant", type: "info", content: "On it", timestamp: t },
      { id: "i4", role: "assistant", type: "bash", content: "ls /x", pending: false, bashOutput: "not found", exitCode: 2, timestamp: t },
      expect.objectContaining({ id: "i5", type: "action", content: "Took screenshot", screenshot: "SHOT", pending: false }),
      { id: "i6", role: "assistant", type: "bash", content: "pwd", pending: false, bashOutput: "/home\n", timestamp: t },
      { id: "i7", role: "assistant", type: "action", content: "Marrowlight: search patients", pending: false, timestamp: t },
      { id: "i8", role: "user", content: "", screenshot: "ONLY", timestamp: t },
    ]);
  });

  it.each([
    [{ outcome: "partial", reason: "step_limit", summary: "x".repeat(4001) }, { outcome: "partial", reason: "step_limit", summary: "x".repeat(4000) }],
    [{ outcome: "crashed", reason: "Bad Reason", summary: "" }, { outcome: "crashed", reason: null, summary: "" }],
    [{ outcome: "exploded", reason: null, summary: "" }, null],
    [null, null],
  ])("reads the stored outcome %j", (stored, expected) => {
    const result = storedRunResult(conversation([], { run_outcome: stored }));
    expect(result).toEqual(expected && { conversationId: "c1", writes: [], ...expected });
  });
});
