import { describe, expect, it } from "vitest";

import { initialDictation, onDictationEvent, type DictationEvent } from "./dictation";
import { initialPushToTalk, onPushToTalkEvent, type PushToTalkEvent, type PushToTalkState } from "./pushToTalk";

function run(events: PushToTalkEvent[], start: PushToTalkState = initialPushToTalk) {
  let state = start;
  const handoffs: unknown[] = [];
  for (const event of events) {
    const next = onPushToTalkEvent(state, event);
    state = next.state;
    if (next.handoff) handoffs.push(next.handoff);
  }
  return { state, handoffs };
}

const recording = (mode: string | null, screenshot: string | null): PushToTalkEvent => ({
  name: "ptt:recording",
  payload: { recording: true, mode, screenshot },
});
const result = (text: string): PushToTalkEvent => ({ name: "ptt:result", payload: { text } });

describe("push-to-talk events", () => {
  it.each<[string, PushToTalkEvent[], object[]]>([
    ["words with the recording's context", [recording("browser", "SHOT"), result("book a room")], [
      { text: "book a room", screenshot: "SHOT", mode: "browser" },
    ]],
    ["mode current handed on as computer", [recording("current", null), result("hi")], [
      { text: "hi", screenshot: null, mode: "computer" },
    ]],
    ["no recording seen", [result("hi")], [{ text: "hi", screenshot: null, mode: "computer" }]],
    ["a result after an error of the session", [recording("browser", "SHOT"), { name: "ptt:error", payload: "mic" }, result("hi")], [
      { text: "hi", screenshot: null, mode: "computer" },
    ]],
    ["the result's own mode and screenshot ignored", [
      recording(null, null),
      { name: "ptt:result", payload: { text: "x", mode: "browser", screenshot: "OTHER" } as { text: string } },
    ], [{ text: "x", screenshot: null, mode: "computer" }]],
    ["only blanks", [recording("computer", "SHOT"), result(" \n\t ")], []],
  ])("hands on %s", (_, events, handoffs) => {
    expect(run(events).handoffs).toEqual(handoffs);
  });

  it("shows the retry card for blanks and keeps it until the next recording starts", () => {
    const blank = run([recording("computer", "SHOT"), { name: "ptt:interim", payload: "um" }, result("  ")]);
    expect(blank.state).toEqual({ phase: "retry", liveText: "um", context: null });
    expect(run([{ name: "ptt:recording", payload: { recording: false } }, { name: "ptt:error", payload: "x" }], blank.state).state.phase).toBe("retry");
    expect(run([recording("browser", null)], blank.state).state).toEqual({
      phase: "recording",
      liveText: "",
      context: { screenshot: null, mode: "browser" },
    });
  });
});

describe("dictation events", () => {
  it.each<[string, DictationEvent[], object]>([
    ["interim words", [{ name: "dictation:interim", payload: "blood pressure" }], { phase: "listening", message: null, interim: "blood pressure" }],
    ["processing keeps the words", [
      { name: "dictation:interim", payload: "blood pressure" },
      { name: "dictation:phase", payload: { phase: "processing", message: null } },
    ], { phase: "processing", message: null, interim: "blood pressure" }],
    ["a new listening clears them", [
      { name: "dictation:interim", payload: "blood pressure" },
      { name: "dictation:phase", payload: { phase: "inserted", message: "Inserted into Notes" } },
      { name: "dictation:phase", payload: { phase: "listening", message: null } },
    ], { phase: "listening", message: null, interim: "" }],
    ["an error with its message", [
      { name: "dictation:phase", payload: { phase: "error", message: "Microphone unavailable" } },
    ], { phase: "error", message: "Microphone unavailable", interim: "" }],
  ])("%s", (_, events, expected) => {
    expect(events.reduce(onDictationEvent, initialDictation)).toEqual(expected);
  });
});
