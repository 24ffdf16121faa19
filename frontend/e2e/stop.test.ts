// A stop from the window in the built page: the run's end ("Stopped by you") is scrolled into view
// however long the transcript, and the composer comes back as after any run, empty with its
// placeholder.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", { width: 400, height: 520 });
  await main.page.locator("[data-mode=idle]").click();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const update = (update_type: string, extra: Record<string, unknown> = {}) =>
  emit(main.page, "agent-update", { update_type, message: "", ...extra });

describe("stopping a run from the window", () => {
  it("shows how it ended in view and gives the composer back", async () => {
    const page = main.page;
    const field = page.getByPlaceholder("Describe a task…");
    await field.fill("Chart the visits of the week");
    await field.press("Enter");
    await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(1);
    await page.evaluate(() => ((window as unknown as { __fake: { state: { agentRunning: boolean } } }).__fake.state.agentRunning = true));
    await emit(page, "agent:conversation_id", "c-stop");
    await update("started", { mode: "computer" });
    await emit(page, "agent:started");
    const status = page.locator(".running-bar .working-status");
    await status.waitFor();
    expect(await status.getAttribute("data-run-mode")).toBe("computer");
    expect(await status.innerText()).toBe("Controlling your screen");
    expect(await status.getAttribute("title")).toBe("Uses your screen, mouse and keyboard.");
    expect(await status.locator("svg").count()).toBe(1);
    for (let i = 1; i <= 12; i++) {
      await update("response", { message: `Visit ${i} charted with its vitals, medications and a short note.` });
    }
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => callsOf(page, "stop_agent")).toHaveLength(1);
    // The program's end of a stopped run, after the stop's reply.
    await emit(page, "agent:run-ended", { conversationId: "c-stop", outcome: "stopped", reason: null, summary: "", writes: [] });
    await update("finished", { message: "Stopped" });
    await emit(page, "agent:stopped");

    const stopped = page.getByText("Stopped by you");
    await stopped.waitFor();
    const transcript = page.getByTestId("transcript");
    await expect
      .poll(async () => {
        const [line, box] = await Promise.all([stopped.boundingBox(), transcript.boundingBox()]);
        return !!line && !!box && line.y >= box.y && line.y + line.height <= box.y + box.height;
      })
      .toBe(true);
    expect(await field.inputValue()).toBe("");
    expect(await field.getAttribute("placeholder")).toBe("Describe a task…");
    expect(await field.evaluate((area) => getComputedStyle(area, "::placeholder").color)).not.toBe("rgba(0, 0, 0, 0)");
    expect(await field.evaluate((area) => area.getBoundingClientRect().height)).toBeGreaterThanOrEqual(20);
    await screenshot(page, "run-stopped");
    expect(main.problems).toEqual([]);
  });

  it("says only that it works, without a mode icon, while no mode is known", async () => {
    const page = (
      await load(harness, "", {
        width: 400,
        height: 520,
        setup: `__fake.commands.get_run_mode = () => { throw "no run mode"; };`,
      })
    ).page;
    await page.locator("[data-mode=idle]").click();
    await emit(page, "agent-update", { update_type: "started", message: "" });
    const status = page.locator(".running-bar .working-status");
    await status.waitFor();
    expect(await status.getAttribute("data-run-mode")).toBe("unknown");
    expect(await status.innerText()).toBe("Working on it");
    expect(await status.locator("svg").count()).toBe(0);
    await page.context().close();
  });
});
