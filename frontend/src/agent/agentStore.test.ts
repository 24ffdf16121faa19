import { beforeEach, describe, expect, it } from "vitest";

import {
  addMessage,
  agentStore,
  clearPendingApproval,
  initialAgentState,
  itemClock,
  markLastActionComplete,
  mergeItem,
  resetAgentState,
  updateLastBashWithResult,
  type ChatItem,
  type NewItem,
} from "./agentStore";

let ids = 0;
const newId = () => `id-${++ids}`;
const at = (timestamp: number, item: Omit<ChatItem, "id" | "timestamp">): ChatItem => ({ id: `old-${timestamp}`, timestamp, ...item });

describe("merge rules", () => {
  // [case, earlier item at t=0, new item, ms later, the transcript after]
  const cases: [string, ChatItem, NewItem, number, (earlier: ChatItem) => Partial<ChatItem>[]][] = [
    [
      "a user echo within 15 s shows once",
      at(0, { role: "user", content: "Book the room" }),
      { role: "user", content: "<voice_input>Book the room</voice_input> " },
      14_999,
      () => [{ id: "old-0", content: "Book the room" }],
    ],
    [
      "a user echo brings its screenshot to the item without one",
      at(0, { role: "user", content: "Look" }),
      { role: "user", content: "Look", screenshot: "SHOT" },
      1_000,
      () => [{ id: "old-0", screenshot: "SHOT" }],
    ],
    [
      "the same user text 15 s later is a new task",
      at(0, { role: "user", content: "Book the room" }),
      { role: "user", content: "Book the room" },
      15_000,
      () => [{ id: "old-0" }, { id: "id-1", timestamp: 15_000 }],
    ],
    [
      "two blank user texts both stay",
      at(0, { role: "user", content: " " }),
      { role: "user", content: "" },
      10,
      () => [{ id: "old-0" }, { id: "id-1" }],
    ],
    [
      "a response that repeats a spoken reply is dropped",
      at(0, { role: "assistant", type: "speak", content: "Done." }),
      { role: "assistant", type: "info", content: "Done. " },
      9_999,
      () => [{ id: "old-0", type: "speak" }],
    ],
    [
      "a spoken reply takes the place of the response it repeats, keeping its id and time",
      at(0, { role: "assistant", type: "info", content: "Done." }),
      { role: "assistant", type: "speak", content: "Done.", audioData: "AUDIO" },
      5_000,
      () => [{ id: "old-0", timestamp: 0, type: "speak", audioData: "AUDIO" }],
    ],
    [
      "replies 10 s apart both stay",
      at(0, { role: "assistant", type: "info", content: "Done." }),
      { role: "assistant", type: "info", content: "Done." },
      10_000,
      () => [{ id: "old-0" }, { id: "id-1" }],
    ],
    [
      "a new tool item is pending",
      at(0, { role: "assistant", type: "info", content: "x" }),
      { role: "assistant", type: "bash", content: "ls" },
      1,
      () => [{ id: "old-0" }, { id: "id-1", pending: true }],
    ],
  ];

  it.each(cases)("%s", (_name, earlier, item, later, expected) => {
    ids = 0;
    const merged = mergeItem([earlier], item, later, newId);
    expect(merged).toHaveLength(expected(earlier).length);
    expected(earlier).forEach((fields, i) => expect(merged[i]).toMatchObject(fields));
  });
});

describe("completing tool items", () => {
  beforeEach(() => {
    agentStore.set(initialAgentState());
    let now = 0;
    itemClock.now = () => (now += 1);
    itemClock.newId = newId;
  });

  it("completes the last pending action with its screenshot and leaves the others", () => {
    addMessage({ role: "assistant", type: "action", content: "Clicking at (1, 2)" });
    addMessage({ role: "assistant", type: "action", content: "Taking screenshot", action: { action: "screenshot" } });
    addMessage({ role: "assistant", type: "bash", content: "ls" });
    markLastActionComplete("JPEG");
    markLastActionComplete();
    markLastActionComplete(); // nothing pending is left: no change
    const [click, shot, bash] = agentStore.get().messages;
    expect(shot).toMatchObject({ content: "Took screenshot", pending: false, screenshot: "JPEG" });
    expect(click).toMatchObject({ content: "Clicked at (1, 2)", pending: false });
    expect(click.screenshot).toBeUndefined();
    expect(bash.pending).toBe(true);
    updateLastBashWithResult("not found", 2);
    expect(agentStore.get().messages[2]).toMatchObject({ pending: false, bashOutput: "not found", exitCode: 2 });
  });

  it("closes an approval only for its own id or with no id", () => {
    const request = { id: "a1", toolName: "bash", summary: "", risk: "shell", scope: "os", sensitive: [], reversible: true, reason: "" };
    agentStore.set({ pendingApproval: request });
    clearPendingApproval("other");
    expect(agentStore.get().pendingApproval).toBe(request);
    clearPendingApproval("a1");
    expect(agentStore.get().pendingApproval).toBeNull();
    agentStore.set({ pendingApproval: request });
    clearPendingApproval();
    expect(agentStore.get().pendingApproval).toBeNull();
  });
});

describe("ids", () => {
  it("are version 4 UUIDs, different each time", async () => {
    const { newUuid } = await import("./agentStore");
    const a = newUuid();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newUuid()).not.toBe(a);
  });
});

describe("sign-out", () => {
  it("leaves nothing of the account in the run state; the two stored choices stay", () => {
    agentStore.set({
      ...initialAgentState(),
      isRunning: true,
      activeMode: "computer",
      selectedMode: "browser",
      permissionMode: "auto",
      messages: [{ id: "m", role: "user", content: "Summarise Ada's chart", timestamp: 0 }],
      inputText: "Refill for Ada",
      conversationId: "c1",
      needsUser: { kind: "question", prompt: "Which Ada?", options: [], conversationId: "c1", canShowBrowser: false },
      screenRequest: { reason: "chart", conversationId: "c1" },
      pendingApproval: { id: "a", toolName: "bash", summary: "", risk: "", scope: "os", sensitive: [], reversible: true, reason: "" },
      runResults: { c1: { conversationId: "c1", outcome: "completed", reason: null, summary: "Done", writes: [] } },
      interruptedRun: { conversationId: "c0", title: "Ada's refill" },
      voiceMode: true,
      streamingText: "Ada",
      streamingThinking: "Ada",
    });
    resetAgentState();
    expect(agentStore.get()).toEqual({ ...initialAgentState(), selectedMode: "browser", permissionMode: "auto" });
  });
});
