// Spoken replies of a voice-mode run: real MP3 clips, made at test time, played from object URLs
// under the program's content policy, first in first out and one at a time.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { emit, load, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

// A short sine tone as MP3, through GStreamer's encoder.
function mp3(buffers: number, freq: number): string {
  const file = join(mkdtempSync(join(tmpdir(), "ml-speech-")), "clip.mp3");
  execFileSync("gst-launch-1.0", [
    "-q",
    "audiotestsrc",
    `num-buffers=${buffers}`,
    `freq=${freq}`,
    "!",
    "audioconvert",
    "!",
    "lamemp3enc",
    "!",
    "filesink",
    `location=${file}`,
  ]);
  return readFileSync(file).toString("base64");
}

// Records each audio element's start and end, numbered in creation order. The end is recorded in
// the capture phase, ahead of the page's own handler, which may already start the next clip.
const RECORD_PLAYBACK = `
window.__playback = [];
let made = 0;
const play = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  if (this.__n === undefined) {
    this.__n = ++made;
    this.addEventListener("ended", () => window.__playback.push("ended " + this.__n), { capture: true });
    this.addEventListener("error", () => window.__playback.push("error " + this.__n), { capture: true });
  }
  window.__playback.push("play " + this.__n);
  return play.call(this);
};`;

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", { width: 400, height: 600, setup: RECORD_PLAYBACK });
  await main.page.locator("[data-mode=idle]").waitFor();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

describe("spoken replies", () => {
  it("play one after another in arrival order, and the reply shows once", async () => {
    const page = main.page;
    const [first, second] = [mp3(20, 440), mp3(8, 660)];
    await emit(page, "agent:voice_mode", true);
    await emit(page, "agent-update", { update_type: "started", message: "Agent started", mode: "browser" });
    await emit(page, "agent:started");
    await emit(page, "agent-update", { update_type: "response", message: "Your results are in." });
    await emit(page, "agent:speak", { audio: first, text: "Your results are in." });
    await emit(page, "agent:speak", { audio: second, text: "Anything else?" });
    const playback = () => page.evaluate(() => (window as unknown as { __playback: string[] }).__playback);
    await expect.poll(playback, { timeout: 20_000 }).toEqual(["play 1", "ended 1", "play 2", "ended 2"]);
    await page.locator(".chat-frame").waitFor();
    const spoken = page.locator("[data-item=speak]");
    expect(await spoken.count()).toBe(2);
    expect(await page.locator("[data-item=info]").count()).toBe(0);
    await emit(page, "agent-update", { update_type: "finished", message: "Task completed" });
    expect(await main.violations()).toEqual([]);
    expect(main.problems).toEqual([]);
  });
});
