import { describe, expect, it } from "vitest";

import { createSpeechQueue, createTicks } from "./sounds";

describe("speech queue", () => {
  it("plays clips first in, first out, one at a time, and calls the drained callback when empty", async () => {
    const log: string[] = [];
    const finish: (() => void)[] = [];
    const queue = createSpeechQueue(
      (bytes) =>
        new Promise<void>((resolve) => {
          log.push(`start ${String.fromCharCode(...bytes)}`);
          finish.push(() => {
            log.push(`end ${String.fromCharCode(...bytes)}`);
            resolve();
          });
        }),
    );
    queue.onDrained = () => log.push("drained");
    queue.enqueue(btoa("one"));
    queue.enqueue(btoa("two"));
    queue.enqueue("not base64 !");
    queue.enqueue(btoa("three"));
    await Promise.resolve();
    expect(log).toEqual(["start one"]);
    finish.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(["start one", "end one", "start two"]);
    finish.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    finish.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(["start one", "end one", "start two", "end two", "start three", "end three", "drained"]);
  });
});

describe("thinking ticks", () => {
  it("tick every 1.2 s unless muted; resume only while ticking", () => {
    let work: (() => void) | null = null;
    let interval = 0;
    let ticks = 0;
    const t = createTicks(() => ticks++, {
      setInterval: (w, ms) => {
        work = w;
        interval = ms;
        return 7;
      },
      clearInterval: () => (work = null),
    });
    t.resume();
    expect(t.muted).toBe(true); // nothing to resume before a start
    t.start();
    expect(interval).toBe(1200);
    work!();
    t.mute();
    work!();
    t.resume();
    work!();
    expect(ticks).toBe(2);
    t.stop();
    expect(work).toBeNull();
    t.resume();
    expect(t.muted).toBe(true);
  });
});
