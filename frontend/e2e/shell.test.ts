// The main window signed in: the mode machine as the user and the program drive it, the window
// each mode asks for, and pictures of the idle bar, spotlight, help and voice reply views.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, fitWindow, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

const IDLE = { width: 280, height: 40, placement: "bar" };
const EXPANDED = { width: 400, height: 520, placement: "anchored", focus: true };
const RUNNING = { width: 400, height: 520, placement: "anchored" };
const SPOTLIGHT = { width: 600, height: 72, placement: "centered", focus: true, reveal: true };
const HELP = { width: 520, height: 420, placement: "centered", focus: true, reveal: true };
const VOICE = { width: 320, height: 400, placement: "anchored", reveal: true };

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", { width: 280, height: 40 });
  await main.page.locator("[data-mode=idle]").waitFor();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

// Window states sent since the last call of this function.
let seen = 0;
async function sentStates() {
  const all = await callsOf(main.page, "set_window_state");
  const fresh = all.slice(seen);
  seen = all.length;
  return fresh;
}

async function mode() {
  return main.page.locator("[data-mode]").getAttribute("data-mode");
}

async function backToIdle() {
  await emit(main.page, "floating-bar:collapse");
  await expect.poll(mode).toBe("idle");
  await sentStates();
  await fitWindow(main.page);
}

describe("the main window", () => {
  it("starts as the idle bar, asking for the bar's window, with the page unclipped", async () => {
    // The card's window, unrevealed, was asked for first by the page before its view had loaded,
    // then by the sign-in gate's card while the account was loading.
    const card = { width: 360, height: 340, placement: "anchored", reveal: false };
    expect(await sentStates()).toEqual([card, card, IDLE]);
    expect(await main.page.evaluate(() => document.body.className)).toBe("mini-window");
    await main.page.locator(".mini-idle__label").getByText("Open computer agent").waitFor();
    await screenshot(main.page, "idle-bar");
    await main.page.hover(".mini-idle");
    await screenshot(main.page, "idle-bar-hover");
  });

  it.each([
    [2, "expands", [EXPANDED], 0],
    [3, "drags the window instead", [], 1],
  ])("pressed and moved by %i px, the bar %s", async (distance, _, states, drags) => {
    await backToIdle();
    const before = (await callsOf(main.page, "start_window_drag")).length;
    await main.page.mouse.move(100, 20);
    await main.page.mouse.down();
    await main.page.mouse.move(100 + distance, 20);
    await main.page.mouse.up();
    await main.page.waitForTimeout(200);
    expect(await sentStates()).toEqual(states);
    expect((await callsOf(main.page, "start_window_drag")).length - before).toBe(drags);
  });

  it("says when the dictation chord cannot be used, and how the hidden bar comes back", async () => {
    await backToIdle();
    const hide = main.page.getByRole("button", { name: "Hide floating bar" });
    expect(await hide.getAttribute("title")).toBe("Hide floating bar. Press Super+Ctrl+Space or use the tray icon to bring it back.");
    expect(await main.page.locator(".mini-idle__unavailable").count()).toBe(0);

    await main.page.evaluate(`window.__fake.setShortcuts([
      { action: "dictate", status: "taken", reason: "another program holds it" },
      { action: "spotlight", status: "unavailable", reason: "global shortcuts need an X11 session" },
    ])`);
    const warning = main.page.getByRole("img", { name: "Super+Alt+Space is unavailable: another program holds it" });
    await warning.waitFor();
    expect(await hide.getAttribute("title")).toBe(
      "Hide floating bar. Use the tray icon to bring it back (Super+Ctrl+Space is unavailable: global shortcuts need an X11 session).",
    );
    await main.page.mouse.move(0, 0);
    await screenshot(main.page, "idle-bar-dictation-unavailable");

    await main.page.evaluate(`window.__fake.setShortcuts([{ action: "dictate", status: "active", reason: "" }, { action: "spotlight", status: "active", reason: "" }])`);
    await expect.poll(() => main.page.locator(".mini-idle__unavailable").count()).toBe(0);
    expect(await hide.getAttribute("title")).toBe("Hide floating bar. Press Super+Ctrl+Space or use the tray icon to bring it back.");
    expect(await sentStates()).toEqual([]);
  });

  it("sends the user to start the program again where the desktop shows no tray icon", async () => {
    const bar = await load(harness, "", { width: 280, height: 40, state: { trayShown: false } });
    try {
      await bar.page.locator("[data-mode=idle]").waitFor();
      const hide = bar.page.getByRole("button", { name: "Hide floating bar" });
      await expect
        .poll(() => hide.getAttribute("title"))
        .toBe("Hide floating bar. Press Super+Ctrl+Space or start Marrowlight Computer again to bring it back.");
      expect(await callsOf(bar.page, "get_tray_shown")).toEqual([{}]);
    } finally {
      await bar.close();
    }
  });

  it("shows an update check's outcome in place of its label, with the full text on hover", async () => {
    const bar = await load(harness, "", { width: 280, height: 40 });
    try {
      await bar.page.locator("[data-mode=idle]").waitFor();
      await emit(bar.page, "updater:status", { state: "checking", text: "Checking for updates\u2026" });
      const status = bar.page.getByRole("status");
      await expect.poll(() => status.textContent()).toBe("Checking for updates\u2026");
      const failed = "Could not check for updates: feed request failed: could not connect to updates.example: connection refused.";
      await emit(bar.page, "updater:status", { state: "failed", text: failed });
      await expect.poll(() => status.textContent()).toBe("Update failed");
      expect(await status.getAttribute("title")).toBe(failed);
      expect(await bar.page.getByRole("status", { name: failed }).count()).toBe(1);
      expect(await bar.page.getByText("Open computer agent").count()).toBe(0);
      await screenshot(bar.page, "idle-bar-update-failed");
      // Nothing else in the bar moved: it still opens the chat and keeps its window.
      expect(await bar.page.locator("[data-mode=idle]").count()).toBe(1);
    } finally {
      await bar.close();
    }
  });

  // Under Wayland nothing the program does reaches other apps: the bar says what helps from the
  // start, and still opens the chat.
  it("says from the start what would let it reach other apps, with the whole sentence on hover", async () => {
    const step = "log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen";
    const bar = await load(harness, "", {
      width: 280,
      height: 40,
      setup: `__fake.state.permissions = ${JSON.stringify({ accessibility: "unavailable", screenRecording: "unavailable", microphone: "granted", reasons: { accessibility: step, screenRecording: "screen capture needs an X11 session" } })};`,
    });
    try {
      const notice = bar.page.locator("[data-notice=access]");
      await notice.waitFor();
      expect(await notice.textContent()).toBe("Log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen");
      expect(await notice.getAttribute("title")).toBe(`Other apps cannot be read or operated here: ${step}`);
      expect(await bar.page.getByRole("status", { name: `Other apps cannot be read or operated here: ${step}` }).count()).toBe(1);
      expect(await bar.page.getByText("Open computer agent").count()).toBe(0);
      await screenshot(bar.page, "idle-bar-no-x11-session");
      await bar.page.locator("[data-mode=idle]").click();
      await expect.poll(() => bar.page.locator("[data-mode=idle]").count()).toBe(0);
    } finally {
      await bar.close();
    }
  });

  it("hides the bar from its hide button without expanding", async () => {
    await backToIdle();
    await main.page.hover(".mini-idle");
    await main.page.getByRole("button", { name: "Hide floating bar" }).click();
    await expect.poll(() => callsOf(main.page, "set_floating_bar_visible")).toEqual([{ visible: false }]);
    expect(await sentStates()).toEqual([]);
    expect(await mode()).toBe("idle");
  });

  it("opens from the floating bar with reveal, and re-reveals an open panel without changing it", async () => {
    await backToIdle();
    await emit(main.page, "floating-bar:open");
    await expect.poll(mode).toBe("expanded");
    expect(await sentStates()).toEqual([{ ...EXPANDED, reveal: true }]);
    expect(await main.page.evaluate(() => document.body.className)).toBe("");
    await emit(main.page, "floating-bar:open");
    await expect.poll(() => callsOf(main.page, "set_window_state").then((c) => c.length)).toBe(seen + 1);
    expect(await sentStates()).toEqual([{ ...EXPANDED, reveal: true }]);
    expect(await mode()).toBe("expanded");
  });

  it("follows runs: running while one is active, back to expanded, not idle, when it stops", async () => {
    await backToIdle();
    await main.page.click(".mini-idle");
    // Each event is sent once the page has placed its window for the one before, as the
    // program's events arrive; two changes in one render would place the window once.
    const placed = async () => (await callsOf(main.page, "set_window_state")).length - seen;
    await expect.poll(placed).toBe(1);
    await emit(main.page, "agent:started", { conversationId: "c1" });
    await expect.poll(placed).toBe(2);
    await emit(main.page, "agent:stopped", null);
    await emit(main.page, "agent:stopped", null);
    await main.page.waitForTimeout(200);
    expect(await sentStates()).toEqual([EXPANDED, RUNNING, EXPANDED]);
  });

  it("keeps the voice reply through the run it started", async () => {
    await emit(main.page, "voice:response", { text: "Check my inbox", screenshot: null, mode: "computer" });
    await expect.poll(mode).toBe("voiceResponse");
    await emit(main.page, "agent:started", { conversationId: "c2" });
    // The stored run mode (the fake's "computer") names the work.
    await main.page.locator(".voice-response__status").getByText("Controlling your screen").waitFor();
    await emit(main.page, "agent:speak", { text: "You have three new messages from the lab." });
    await emit(main.page, "agent:stopped", null);
    await main.page.locator(".voice-response__state").getByText("Done").waitFor();
    expect(await sentStates()).toEqual([VOICE]);
    expect(await mode()).toBe("voiceResponse");
    await fitWindow(main.page);
    await main.page.waitForTimeout(400);
    await screenshot(main.page, "voice-response");
    // Longer replies are set smaller; the previous one slides out and is gone.
    const longer = "The lab sent three results this morning. ".repeat(4).trim();
    await emit(main.page, "agent:speak", { text: longer });
    await main.page.locator(".voice-response__spoken--17").getByText(longer).waitFor();
    await expect.poll(() => main.page.locator(".voice-response__spoken").count()).toBe(1);
    await main.page.getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(mode).toBe("idle");
    expect(await sentStates()).toEqual([IDLE]);
    expect((await callsOf(main.page, "hide_main_window")).length).toBeGreaterThan(0);
  });

  it("shows the spotlight, ignores a blank task, and cancels on Escape or when focus leaves", async () => {
    await backToIdle();
    await emit(main.page, "window:blur");
    await emit(main.page, "hotkey-spotlight");
    await expect.poll(mode).toBe("spotlight");
    expect(await sentStates()).toEqual([SPOTLIGHT]);
    await fitWindow(main.page);
    await main.page.waitForTimeout(300);
    await screenshot(main.page, "spotlight");
    const field = main.page.getByPlaceholder("What would you like me to do?");
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill("   ");
    await field.press("Enter");
    expect(await mode()).toBe("spotlight");

    const hides = (await callsOf(main.page, "hide_main_window")).length;
    await field.press("Escape");
    await expect.poll(mode).toBe("idle");
    await emit(main.page, "hotkey-spotlight");
    await expect.poll(mode).toBe("spotlight");
    await emit(main.page, "window:blur");
    await expect.poll(mode).toBe("idle");
    expect((await callsOf(main.page, "hide_main_window")).length - hides).toBe(2);
    expect(await sentStates()).toEqual([IDLE, SPOTLIGHT, IDLE]);
  });

  it("asks for help only with a screenshot, and cancels back to the bar", async () => {
    await backToIdle();
    await emit(main.page, "hotkey-help", { screenshot: null });
    await emit(main.page, "hotkey-help", { screenshot: "" });
    await main.page.waitForTimeout(200);
    expect(await mode()).toBe("idle");
    // A real JPEG of the screen, as the program sends it: Base64 without a prefix.
    const shot = (await main.page.screenshot({ type: "jpeg", quality: 60 })).toString("base64");
    await emit(main.page, "hotkey-help", { screenshot: shot });
    await expect.poll(mode).toBe("help");
    expect(await sentStates()).toEqual([HELP]);
    await fitWindow(main.page);
    await main.page.waitForTimeout(300);
    await screenshot(main.page, "help");
    // The screenshot shows under the page's policy (images from data addresses).
    expect(await main.page.locator(".help-view__shot").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(560);
    const field = main.page.getByPlaceholder("What do you need help with?");
    await field.fill(" ");
    await main.page.getByRole("button", { name: "Send" }).click();
    expect(await mode()).toBe("help");
    await main.page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(mode).toBe("idle");
    expect(await sentStates()).toEqual([IDLE]);
  });

  it("stayed within the content policy throughout", async () => {
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems).toEqual([]);
  });
});
