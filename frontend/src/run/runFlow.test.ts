import { beforeEach, describe, expect, it, vi } from "vitest";

import { agentStore, initialAgentState, itemClock } from "../agent/agentStore";
import { createRunFlow, cueFor, type RunFlowDeps } from "./runFlow";
import { createSpeechQueue, createTicks } from "./sounds";

interface Harness {
  flow: ReturnType<typeof createRunFlow>;
  calls: { name: string; args?: Record<string, unknown> }[];
  played: string[];
  deps: RunFlowDeps;
  emit(name: string, payload?: unknown): void;
  update(update_type: string, extra?: Record<string, unknown>): void;
}

function harness(refuse?: string, model: () => string = () => "model-1"): Harness {
  const calls: Harness["calls"] = [];
  const played: string[] = [];
  const deps: RunFlowDeps = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (name === "run_agent" && refuse) throw refuse;
      return null;
    },
    modelId: model,
    cues: {
      click: () => played.push("click"),
      typing: () => played.push("typing"),
      screenshot: () => played.push("screenshot"),
      chime: () => played.push("chime"),
    },
    ticks: createTicks(
      () => played.push("tick"),
      { setInterval: () => 1, clearInterval: () => {} },
    ),
    speech: createSpeechQueue(async () => {}),
  };
  const flow = createRunFlow(deps);
  const emit = (name: string, payload: unknown = null) => flow.handlers[name](payload);
  return { flow, calls, played, deps, emit, update: (update_type, extra = {}) => emit("agent-update", { update_type, message: "", ...extra }) };
}

const texts = () => agentStore.get().messages.map((m) => `${m.type ?? m.role}:${m.content}`);

beforeEach(() => {
  agentStore.set(initialAgentState());
  let now = 1_000;
  let id = 0;
  itemClock.now = () => (now += 10);
  itemClock.newId = () => `i${++id}`;
});

describe("submit", () => {
  it("sends the task with its history and shows it once with the program's echo", async () => {
    const h = harness();
    agentStore.set({
      conversationId: "c1",
      voiceMode: true,
      messages: [
        { id: "u", role: "user", content: "First", timestamp: 1 },
        { id: "a", role: "assistant", type: "action", content: "Clicked", timestamp: 2 },
        { id: "t", role: "assistant", type: "thinking", content: "Hmm", timestamp: 3 },
        { id: "s", role: "assistant", type: "speak", content: "Said", timestamp: 4 },
      ],
      runResults: { c1: { conversationId: "c1", outcome: "completed", reason: null, summary: "", writes: [] } },
    });
    expect(await h.flow.submit("  Book the room ", { contextScreenshot: "SHOT" })).toBe(true);
    expect(h.calls).toEqual([
      {
        name: "run_agent",
        args: {
          instructions: "Book the room",
          model: "model-1",
          screenGranted: false,
          voiceMode: true,
          history: [
            { role: "user", content: "First" },
            { role: "assistant", content: "Hmm" },
            { role: "assistant", content: "Said" },
          ],
          contextScreenshot: "SHOT",
          conversationId: "c1",
          attachments: [],
          contextRefs: [],
        },
      },
    ]);
    expect(agentStore.get().runResults).toEqual({});
    h.update("user_message", { message: "<voice_input>Book the room</voice_input>" });
    expect(texts().filter((t) => t === "user:Book the room")).toHaveLength(1);
    expect(agentStore.get().messages.at(-1)?.screenshot).toBe("SHOT");
  });

  it.each([
    ["a blank text", "   ", false],
    ["any text while a run is active", "Go", true],
  ])("does not send %s and adds nothing", async (_name, text, running) => {
    const h = harness();
    agentStore.set({ isRunning: running });
    expect(await h.flow.submit(text)).toBe(false);
    expect(h.calls).toEqual([]);
    expect(agentStore.get().messages).toEqual([]);
  });

  it.each<[string, string | undefined, () => string, string]>([
    ["a refused command shows its text", "Agent is already running", () => "model-1", "Agent is already running"],
    [
      "no model id shows the sign-in error",
      undefined,
      (): string => {
        throw new Error("Not signed in. Sign in with Marrowlight to continue.");
      },
      "Error: Not signed in. Sign in with Marrowlight to continue.",
    ],
  ])("%s after the one user item", async (_name, refuse, model, shown) => {
    const h = harness(refuse, model);
    expect(await h.flow.submit("Go")).toBe(false);
    expect(texts()).toEqual(["user:Go", `error:${shown}`]);
    expect(agentStore.get().isRunning).toBe(false);
  });

  it("grants the screen only when asked to", async () => {
    const h = harness();
    await h.flow.submit("You can use my screen now. Continue the task.", { screenGranted: true });
    expect(h.calls[0].args?.screenGranted).toBe(true);
  });
});

describe("events of a run", () => {
  it("builds cards, completes them and ends with the chime", () => {
    const h = harness();
    h.update("started", { mode: "computer" });
    h.update("tool", { tool_name: "computer", tool_input: { action: "left_click", coordinate: [120, 45] } });
    h.update("screenshot", { message: "Screenshot", screenshot: "JPEG" });
    h.update("tool", { tool_name: "bash", tool_input: '{"command":"ls /x"}' });
    h.update("bash_result", { message: "not found", exit_code: 2 });
    h.update("tool", { tool_name: "hover", tool_input: "{not json" });
    h.update("browser_result", { message: "ok" });
    h.emit("agent:run-ended", { conversationId: "c1", outcome: "completed", reason: null, summary: "", writes: [] });
    h.update("finished", { message: "Task completed" });
    expect(texts()).toEqual(["action:Clicked at (120, 45)", "bash:ls /x", "action:Hovered"]);
    expect(agentStore.get().messages[0].screenshot).toBe("JPEG");
    expect(agentStore.get().messages[1]).toMatchObject({ bashOutput: "not found", exitCode: 2, pending: false });
    expect(h.played).toEqual(["click", "screenshot", "click", "chime"]);
    expect(h.calls.map((c) => c.name)).toEqual(["show_border_overlay", "hide_border_overlay"]);
    expect(agentStore.get().runResults.c1.outcome).toBe("completed");
  });

  it.each([
    ["with its run-ended", true, ["info:Working"], ["chime"]],
    ["without a run-ended", false, ["info:Working", "error:Interrupted"], []],
  ])("a stopped run %s", (_name, ended, expected, sounds) => {
    const h = harness();
    h.update("started", { mode: "browser" });
    h.update("response", { message: "Working" });
    if (ended) h.emit("agent:run-ended", { conversationId: "c2", outcome: "stopped", reason: null, summary: "", writes: [] });
    h.update("finished", { message: "Stopped" });
    expect(texts()).toEqual(expected);
    expect(h.played).toEqual(sounds);
  });

  it("forgets a run-ended of an earlier run at the next start", () => {
    const h = harness();
    h.emit("agent:run-ended", { conversationId: "c0", outcome: "completed", reason: null, summary: "", writes: [] });
    h.update("started", {});
    h.update("finished", { message: "Stopped" });
    expect(texts()).toEqual(["error:Interrupted"]);
  });

  it("in voice mode ticks while working, mutes for clips, resumes when they drain, and plays no chime", async () => {
    const h = harness();
    agentStore.set({ voiceMode: true });
    h.update("started", {});
    expect(h.deps.ticks.ticking).toBe(true);
    expect(h.deps.ticks.muted).toBe(false);
    // The reply's text block comes first, then the speech that repeats it.
    h.update("response", { message: "Done." });
    h.emit("agent:speak", { audio: "AAAA", text: "Done." });
    expect(h.deps.ticks.muted).toBe(true);
    await vi.waitFor(() => expect(h.deps.ticks.muted).toBe(false));
    expect(texts()).toEqual(["speak:Done."]);
    h.update("finished", { message: "Task completed" });
    expect(h.played).toEqual([]);
    expect(h.deps.ticks.ticking).toBe(false);
  });

  it("streams text and thinking until the turn ends", () => {
    const h = harness();
    h.emit("agent-stream", { type: "text_delta", text: "Hel" });
    h.emit("agent-stream", { type: "text_delta", text: "lo" });
    h.emit("agent-stream", { type: "thinking_delta", text: "Hm" });
    h.emit("agent-stream", { type: "tool_start", name: "bash" });
    expect(agentStore.get()).toMatchObject({ streamingText: "Hello", streamingThinking: "Hm" });
    h.emit("agent:message");
    expect(agentStore.get()).toMatchObject({ streamingText: "", streamingThinking: "" });
  });

  it("keeps an approval open when another id is resolved, and closes it when the run stops", () => {
    const h = harness();
    const request = { id: "a1", toolName: "bash", summary: "Run ls", risk: "shell", scope: "os", sensitive: [], reversible: true, reason: "Shell" };
    h.emit("agent:approval-request", request);
    h.emit("agent:approval-resolved", "a2");
    expect(agentStore.get().pendingApproval).toEqual(request);
    h.emit("agent:stopped");
    expect(agentStore.get().pendingApproval).toBeNull();
  });
});

describe("cues of new cards", () => {
  it.each([
    ["computer", "left_click", "Clicking", "click"],
    ["computer", "mouse_move", "Moving mouse", "click"],
    ["hover", undefined, "Hovering", "click"],
    ["computer", "type", "Typing", "typing"],
    ["press_key", undefined, "Pressing a", "typing"],
    ["browser_navigate", undefined, "Navigating to ||x||", "click"],
    ["navigate_page", undefined, "Going back", "click"],
    ["bash", undefined, "ls", null],
  ] as const)("%s %s plays %s", (tool, action, content, cue) => {
    expect(cueFor(tool, action, content)).toBe(cue);
  });
});
