// The small windows: the push-to-talk view with its orb, the dictation pill and the border glow,
// driven by the program's events through the fake bridge.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { calls, emit, load, screenshot, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.browser.close();
});

// How many pixels of a picture of `selector` are drawn (not transparent), and in how many colours.
async function drawn(page: Page, selector: string) {
  const png = (await page.locator(selector).screenshot({ omitBackground: true })).toString("base64");
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    let opaque = 0;
    const colours = new Set<number>();
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] > 0) {
        opaque += 1;
        colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      }
    }
    return { opaque, total: pixels.length / 4, colours: colours.size };
  }, png);
}

describe("the push-to-talk view", () => {
  it("draws a moving orb, hands words to the main window, and asks again after silence", async () => {
    const { page, close, problems, violations } = await load(harness, "?voice=true", { width: 300, height: 300 });
    await page.locator(".voice-orb canvas").waitFor();
    await page.getByText("Listening").waitFor();
    await page.waitForTimeout(500);
    const first = await drawn(page, ".voice-orb");
    expect(first.opaque).toBeGreaterThan(first.total / 10);
    expect(first.colours).toBeGreaterThan(20);
    await screenshot(page, "orb");

    await emit(page, "ptt:recording", { recording: true, sessionId: 1, mode: "current", screenshot: "U0hPVA==" });
    await emit(page, "ptt:interim", "Open the chart");
    await page.getByText("Open the chart").waitFor();
    await screenshot(page, "orb-interim");
    await emit(page, "ptt:recording", { recording: false, sessionId: 1 });
    await emit(page, "ptt:result", { text: "Open the chart of Ms Jones", screenshot: null, mode: "browser", sessionId: 1 });
    await expect.poll(() => calls(page)).toEqual([
      { name: "get_shortcuts", args: {} },
      { name: "hide_voice_window", args: {} },
      { name: "show_main_voice_response", args: { text: "Open the chart of Ms Jones", screenshot: "U0hPVA==", mode: "computer" } },
    ]);

    await emit(page, "ptt:recording", { recording: true, sessionId: 2, mode: "computer", screenshot: null });
    await emit(page, "ptt:result", { text: "  \n ", screenshot: null, mode: "computer", sessionId: 2 });
    await page.getByText("No speech detected").waitFor();
    expect(await page.locator(".ptt-view__line").innerText()).toBe("Hold Super+Ctrl+C and speak");
    await page.waitForTimeout(300);
    await screenshot(page, "orb-retry");
    expect((await calls(page)).length).toBe(3);

    // The retry card stays, as the window is hidden and shown, until dismissed.
    await emit(page, "ptt:error", "microphone gone");
    await page.waitForTimeout(100);
    expect(await page.getByText("No speech detected").isVisible()).toBe(true);
    await page.getByRole("button", { name: "Dismiss" }).click();
    await page.getByText("Listening").waitFor();
    expect((await calls(page)).at(-1)).toEqual({ name: "hide_voice_window", args: {} });

    // After an error, a late result still goes on, without the recording's context.
    await emit(page, "ptt:recording", { recording: true, sessionId: 3, mode: "browser", screenshot: "U0hPVA==" });
    await emit(page, "ptt:error", "stream closed");
    await emit(page, "ptt:result", { text: "Print it", screenshot: null, mode: "browser", sessionId: 3 });
    await expect.poll(() => calls(page).then((c) => c.at(-1))).toEqual({
      name: "show_main_voice_response",
      args: { text: "Print it", screenshot: null, mode: "computer" },
    });

    // Silence in browser mode asks for that mode's chord.
    await emit(page, "ptt:recording", { recording: true, sessionId: 4, mode: "browser", screenshot: null });
    await emit(page, "ptt:result", { text: "", screenshot: null, mode: "browser", sessionId: 4 });
    await expect.poll(() => page.locator(".ptt-view__line").innerText()).toBe("Hold Super+Ctrl+B and speak");
    expect(problems).toEqual([]);
    expect(await violations()).toEqual([]);
    await close();
  });
});

describe("the dictation pill", () => {
  it("shows each phase as the program reports it", async () => {
    const { page, close, problems, violations } = await load(harness, "?dictation=true", { width: 300, height: 52 });
    const pill = page.locator(".dictation-pill");
    await page.getByText("Listening…").waitFor();
    expect(await pill.locator(".dictation-pill__ring").count()).toBe(1);
    expect(await pill.locator(".dictation-wave__bar").count()).toBe(7);
    await page.waitForTimeout(300);
    await screenshot(page, "dictation-listening");

    await emit(page, "dictation:interim", "Patient reports mild chest pain radiating to the left arm since this morning");
    await page.getByText("since this morning").waitFor();
    await screenshot(page, "dictation-interim");
    await emit(page, "dictation:phase", { phase: "processing", message: null });
    await expect.poll(() => pill.getAttribute("data-phase")).toBe("processing");
    expect(await page.getByText("since this morning").isVisible()).toBe(true);
    expect(await pill.locator(".dictation-pill__ring").count()).toBe(0);
    expect(await pill.locator(".dictation-wave--still").count()).toBe(1);

    await emit(page, "dictation:phase", { phase: "inserted", message: "Inserted into Progress note" });
    await page.getByText("Inserted into Progress note").waitFor();
    expect(await pill.locator(".dictation-wave").count()).toBe(0);
    await screenshot(page, "dictation-inserted");
    await emit(page, "dictation:phase", { phase: "error", message: "The microphone could not be opened. Check the input device in Settings." });
    await page.getByText("The microphone could not be opened.", { exact: false }).waitFor();
    await screenshot(page, "dictation-error");

    await emit(page, "dictation:phase", { phase: "listening", message: null });
    await page.getByText("Listening…").waitFor();
    expect(await page.getByText("since this morning").count()).toBe(0);
    expect(problems).toEqual([]);
    expect(await violations()).toEqual([]);
    await close();
  });
});

describe("the border view", () => {
  it.each([
    [false, ["breathe alternate", "breathe alternate-reverse", "breathe alternate-reverse", "breathe alternate"]],
    [true, ["none 0.8", "none 0.8", "none 0.8", "none 0.8"]],
  ])("with reduced motion %s, glows along each edge: %j", async (reduced, looks) => {
    const { page, close, problems, violations } = await load(harness, "?border=true", {
      width: 960,
      height: 540,
      reducedMotion: reduced,
    });
    const glows = page.locator(".border-glow");
    expect(
      await glows.evaluateAll((elements) =>
        elements.map((element) => {
          const style = getComputedStyle(element);
          return style.animationName === "none"
            ? `none ${style.opacity}`
            : `${style.animationName} ${style.animationDirection}`;
        }),
      ),
    ).toEqual(looks);
    expect(await page.locator(".border-view").evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    if (!reduced) await screenshot(page, "border");
    expect(problems).toEqual([]);
    expect(await violations()).toEqual([]);
    await close();
  });
});
