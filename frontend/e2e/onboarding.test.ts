// The setup guide and the first run in the built page with the fake program: the five steps and
// what each reports, the guide hidden by this computer's mark or by the backend's record, the
// replay, the first job sent from the web, and the usage reports of one run.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, fakeState, load, screenshot, startHarness, type Harness, type Loaded, type LoadOptions } from "./harness";

let harness: Harness;
const open: Loaded[] = [];

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  for (const loaded of open) await loaded.close();
  await harness?.browser.close();
});

// Records the addresses the page opens in the user's browser.
const RECORD_OPENED = `window.__opened = []; window.open = (url) => { window.__opened.push(url); return null; };`;
const GUIDE = { width: 440, height: 600, placement: "anchored", focus: true, reveal: true };
const NONE_GRANTED = { screenRecording: "notAsked", accessibility: "notAsked", microphone: "notAsked" };
const done = { status: "done" };
const skipped = { status: "skipped" };
// The backend's record of setup, in place before the page starts.
const record = (state: unknown) => `__fake.state.onboarding.state = ${JSON.stringify(state)};`;
const FRESH: LoadOptions["state"] = {
  macSetUp: false,
  permissions: { screenRecording: "notNeeded", accessibility: "denied", microphone: "granted" },
};

async function page(options: LoadOptions) {
  const loaded = await load(harness, "", { width: 440, height: 600, ...options, setup: `${RECORD_OPENED}${options.setup ?? ""}` });
  open.push(loaded);
  return loaded;
}

const patches = async (loaded: Loaded) => (await fakeState(loaded.page)).onboarding.patches;
const step = (loaded: Loaded) => loaded.page.locator("[data-card=setup-guide]").getAttribute("data-step");
const opened = (loaded: Loaded) => loaded.page.evaluate(() => (window as unknown as { __opened: string[] }).__opened);
const mark = (loaded: Loaded, key: string) => loaded.page.evaluate((k) => localStorage.getItem(k), key);
const button = (loaded: Loaded, name: string) => loaded.page.getByRole("button", { name, exact: true });
const text = (loaded: Loaded, value: string) => loaded.page.getByText(value, { exact: true });

// On Linux the accessibility switch, off, is "notAsked": one click on "Grant" turns it on, and the
// row shows it at once.
describe("the setup guide with the desktop's accessibility switch off", () => {
  it("turns it on from the Accessibility row and shows it granted at once", async () => {
    const loaded = await page({ state: { macSetUp: false, permissions: { screenRecording: "notNeeded", accessibility: "notAsked", microphone: "granted" } } });
    await loaded.page.locator("[data-card=setup-guide]").waitFor();
    await button(loaded, "Continue").click();
    await expect.poll(() => step(loaded)).toBe("Permissions");
    const row = loaded.page.locator(".guide__permission[data-permission=accessibility]");
    await expect.poll(() => row.innerText()).toBe("Accessibility, so it can click and type\nGrant");
    await row.getByRole("button", { name: "Grant" }).click();
    await expect.poll(() => row.innerText()).toBe("Accessibility, so it can click and type\nGranted");
    await text(loaded, "All set. Continue.").waitFor();
    expect(await callsOf(loaded.page, "request_permission")).toEqual([{ permission: "accessibility" }]);
    expect(await callsOf(loaded.page, "open_permission_settings")).toEqual([]);
  });
});

// The Welcome step's demo: served, played by the browser in a muted inline loop, and held still
// on its poster for a user who asked for less motion.
describe("the Welcome step's demo video", () => {
  const LABEL =
    "Marrowlight Computer enters a finished visit note into the chart of Rosa Quill, a fictional patient, pausing for Smart review before it saves.";
  const video = (loaded: Loaded) => loaded.page.locator(".guide__demo video");
  const media = (loaded: Loaded) =>
    video(loaded).evaluate((v: HTMLVideoElement) => ({
      readyState: v.readyState,
      duration: v.duration,
      paused: v.paused,
      currentTime: v.currentTime,
      size: [v.videoWidth, v.videoHeight],
      error: v.error?.code ?? null,
    }));
  const attributes = (loaded: Loaded) =>
    video(loaded).evaluate((v: HTMLVideoElement) => ({
      poster: v.getAttribute("poster"),
      title: v.title,
      label: v.getAttribute("aria-label"),
      preload: v.preload,
      loop: v.loop,
      muted: v.muted,
      playsinline: v.hasAttribute("playsinline"),
      autoplay: v.autoplay,
      controls: v.controls,
      width: v.getAttribute("width"),
      height: v.getAttribute("height"),
    }));
  // The program's web view plays no media from the program's own scheme: the page reads the file
  // and plays it from a blob address.
  const played = (loaded: Loaded) =>
    video(loaded).evaluate((v: HTMLVideoElement) => {
      const read = performance.getEntriesByName(new URL("/marrowlight-computer-demo.mp4", location.href).href).length > 0;
      return v.src.startsWith("blob:") && read ? "the file, from a blob address" : `${v.src} (file read: ${read})`;
    });
  const SHOWN = {
    poster: "/marrowlight-computer-demo.jpg",
    title: LABEL,
    label: LABEL,
    preload: "metadata",
    loop: true,
    muted: true,
    playsinline: true,
    controls: false,
    width: "1600",
    height: "1000",
  };

  it("plays by itself, muted, inline and looping", async () => {
    const loaded = await page({ state: FRESH });
    await video(loaded).waitFor();
    expect(await attributes(loaded)).toEqual({ ...SHOWN, autoplay: true });
    await expect.poll(() => played(loaded)).toBe("the file, from a blob address");
    await expect.poll(async () => (await media(loaded)).readyState).toBeGreaterThanOrEqual(2);
    const playing = await media(loaded);
    expect(playing.error).toBeNull();
    expect(playing.duration).toBeGreaterThan(0);
    expect(playing.size[0] / playing.size[1]).toBe(8 / 5);
    await expect.poll(async () => (await media(loaded)).currentTime).toBeGreaterThan(0.5);
    expect((await media(loaded)).paused).toBe(false);
    expect(loaded.problems).toEqual([]);
    expect(await loaded.violations()).toEqual([]);
  });

  it("stays on its poster for a user who prefers reduced motion", async () => {
    const loaded = await page({ state: FRESH, reducedMotion: true });
    await video(loaded).waitFor();
    expect(await attributes(loaded)).toEqual({ ...SHOWN, autoplay: false });
    await expect.poll(() => played(loaded)).toBe("the file, from a blob address");
    // Its metadata is read, so the video is there to play, but it does not start.
    await expect.poll(async () => (await media(loaded)).readyState).toBeGreaterThanOrEqual(1);
    await loaded.page.waitForTimeout(1_000);
    expect(await media(loaded)).toMatchObject({ paused: true, currentTime: 0, error: null });
    const poster = await loaded.page.evaluate(async () => {
      const image = new Image();
      image.src = "/marrowlight-computer-demo.jpg";
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    });
    expect(poster).toEqual([1600, 1000]);
  });
});

describe("the setup guide on a new computer", () => {
  let main: Loaded;
  beforeAll(async () => {
    main = await page({ state: FRESH });
    await main.page.locator("[data-card=setup-guide]").waitFor();
  });

  it("welcomes the user in its own window and reports the app installed and signed in", async () => {
    expect(await callsOf(main.page, "set_window_state").then((c) => c.at(-1))).toEqual(GUIDE);
    await text(main, "Your computer, doing the clicking.").waitFor();
    await text(main, "You started on the web. Finish here, where Computer runs. About two minutes.").waitFor();
    await text(main, "A finished note, entered into the chart. Fictional patient.").waitFor();
    await text(main, "clinician@example.org").waitFor();
    await text(main, "Not you? Sign out before going further. On a shared computer, each person should sign in as themselves.").waitFor();
    expect(await main.page.locator(".guide__counter").innerText()).toBe("Step 1 of 5");
    expect(await main.page.locator(".guide__step").allTextContents()).toEqual(["Welcome", "2Permissions", "3How it works", "4Try it", "5Done"]);
    await expect.poll(() => patches(main)).toContainEqual({
      events: [
        { step: "app_installed", status: "done" },
        { step: "signed_in", status: "done" },
      ],
    });
    await button(main, "How-to guide").click();
    expect(await opened(main)).toEqual(["https://marrowlight.com/resources/tutorials/marrowlight-computer"]);
    await main.page.waitForTimeout(200);
    await screenshot(main.page, "onboarding-welcome");
    await button(main, "Continue").click();
  });

  it("shows the permission rows, reports the granted ones, and skips only the one denied", async () => {
    await expect.poll(() => step(main)).toBe("Permissions");
    await text(main, "Let it see and click.").waitFor();
    await text(main, "Without these, Computer cannot see or click.").waitFor();
    const rows = main.page.locator(".guide__permission");
    await expect.poll(() => rows.allInnerTexts()).toEqual([
      "Screen Recording, so it can see\nOK",
      "Accessibility, so it can click and type\nFix",
      "Microphone, so you can talk to it\nGranted",
    ]);
    await expect
      .poll(() => patches(main))
      .toContainEqual({
        events: [
          { step: "perm_screen", status: "done" },
          { step: "perm_mic", status: "done" },
        ],
      });
    await rows.nth(1).getByRole("button", { name: "Fix" }).click();
    expect(await callsOf(main.page, "open_permission_settings")).toEqual([{ permission: "accessibility" }]);
    await button(main, "Stuck? See pictures in the how-to guide").click();
    expect((await opened(main)).at(-1)).toBe("https://marrowlight.com/resources/tutorials/marrowlight-computer#permissions");
    expect(await text(main, "All set. Continue.").count()).toBe(0);
    await screenshot(main.page, "onboarding-permissions");
    // A permission nothing can grant here says why, with no button.
    await main.page.evaluate(() => {
      const fake = (window as unknown as { __fake: { state: { permissions: Record<string, unknown> } } }).__fake;
      fake.state.permissions = { screenRecording: "unavailable", accessibility: "denied", microphone: "granted", reasons: { screenRecording: "screen capture needs an X11 session" } };
    });
    await expect.poll(() => rows.allInnerTexts()).toEqual([
      "Screen Recording, so it can see\nscreen capture needs an X11 session\nUnavailable",
      "Accessibility, so it can click and type\nFix",
      "Microphone, so you can talk to it\nGranted",
    ]);
    expect(await rows.nth(0).getByRole("button").count()).toBe(0);
    await main.page.evaluate(() => {
      const fake = (window as unknown as { __fake: { state: { permissions: Record<string, unknown> } } }).__fake;
      fake.state.permissions = { screenRecording: "notNeeded", accessibility: "denied", microphone: "granted" };
    });
    await expect.poll(() => rows.nth(0).innerText()).toBe("Screen Recording, so it can see\nOK");
    const before = (await patches(main)).length;
    await button(main, "Skip").click();
    await expect.poll(() => patches(main).then((p) => p.slice(before))).toEqual([{ events: [{ step: "perm_accessibility", status: "skipped" }] }]);
  });

  it("saves mode, approvals and the shared-workstation switch", async () => {
    await expect.poll(() => step(main)).toBe("How it works");
    await text(main, "How should it work?").waitFor();
    await main.page.getByRole("radiogroup", { name: "Mode" }).getByRole("radio", { name: /Background/ }).click();
    await main.page.getByRole("radiogroup", { name: "Approvals" }).getByRole("radio", { name: /Auto/ }).click();
    await main.page.getByRole("switch", { name: "Shared workstation mode" }).click();
    expect(await main.page.getByRole("switch", { name: "Shared workstation mode" }).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => callsOf(main.page, "set_shared_workstation")).toEqual([{ enabled: true }]);
    expect(await callsOf(main.page, "set_run_mode")).toEqual([{ mode: "browser" }]);
    expect(await callsOf(main.page, "set_permission_mode")).toEqual([{ mode: "auto" }]);
    await screenshot(main.page, "onboarding-how-it-works");
    await button(main, "Continue").click();
  });

  it("notices a dictation that worked and reports it once", async () => {
    await expect.poll(() => step(main)).toBe("Try it");
    await text(main, "Waiting for you to try it…").waitFor();
    await text(main, "When you finish, the composer opens. Open a chart for a test patient, then type “Summarize the chart I have open” and watch.").waitFor();
    await emit(main.page, "dictation:phase", { phase: "empty", message: "Nothing heard" });
    await emit(main.page, "dictation:phase", { phase: "inserted", message: "Inserted" });
    await text(main, "It worked. Dictation is ready.").waitFor();
    await expect.poll(() => patches(main)).toContainEqual({ events: [{ step: "dictation_tried", status: "done" }] });
    await screenshot(main.page, "onboarding-try-it");
    const before = (await patches(main)).length;
    await button(main, "Skip").click();
    await expect.poll(() => step(main)).toBe("Done");
    // The dictation worked, so Skip reports nothing.
    expect((await patches(main)).slice(before).filter((p) => JSON.stringify(p).includes("skipped"))).toEqual([]);
  });

  it("lists what is done, finishes into the open chat, and a finished first task is reported", async () => {
    await text(main, "You are ready.").waitFor();
    expect(await main.page.locator(".guide__checklist li").allInnerTexts()).toEqual([
      "Signed in as clinician@example.org",
      "Permissions: finish them in Settings",
      "Dictation tried",
      "Mode and approvals saved on this computer",
    ]);
    expect(await button(main, "Skip").count()).toBe(0);
    await screenshot(main.page, "onboarding-done");
    await button(main, "Start using Computer").click();
    await main.page.locator("[data-mode=expanded]").waitFor();
    expect(await mark(main, "ml-onboarding-user-1")).toBe("done");
    expect(await mark(main, "ml-onboarding-synced-user-1")).toBe("1");

    await text(main, "What should I do?").waitFor();
    await text(main, "Describe a task and I'll take it from here.").waitFor();
    expect(await main.page.locator(".empty-transcript__suggestion").allInnerTexts()).toEqual([
      "Do my Marrowlight tasks in the app I have open",
      "Pre-chart tomorrow's patients",
      "Put my last note into the chart",
    ]);
    await main.page.waitForTimeout(200);
    await screenshot(main.page, "onboarding-empty-transcript");
    await button(main, "How it works").click();
    expect((await opened(main)).at(-1)).toBe("https://marrowlight.test/home/computer?welcome=1");
    await button(main, "Pre-chart tomorrow's patients").click();
    const composer = main.page.getByPlaceholder("Describe a task…");
    expect(await composer.inputValue()).toBe("Pre-chart tomorrow's patients");
    expect(await composer.evaluate((el) => el === document.activeElement)).toBe(true);
    await composer.press("Enter");
    await expect.poll(() => callsOf(main.page, "run_agent")).toHaveLength(1);
    await expect.poll(() => patches(main)).toContainEqual({ events: [{ step: "first_task_sent", status: "done" }] });
    expect(await mark(main, "marrowlight.computer.firstTaskRun")).toBe("1");
    await emit(main.page, "agent-update", { update_type: "started", message: "", mode: "browser" });
    await emit(main.page, "agent-update", { update_type: "finished", message: "Done" });
    await expect.poll(() => patches(main)).toContainEqual({ events: [{ step: "first_task_done", status: "done" }] });
  });

  it("replays from Welcome although this computer is marked done, and closes again into the chat", async () => {
    await main.page.getByRole("button", { name: "Settings" }).click();
    await main.page.getByRole("button", { name: "Replay setup guide" }).click();
    await expect.poll(() => step(main)).toBe("Welcome");
    expect(await callsOf(main.page, "set_window_state").then((c) => c.at(-1))).toEqual(GUIDE);
    await emit(main.page, "floating-bar:collapse");
    await expect.poll(() => callsOf(main.page, "hide_main_window")).toHaveLength(1);
    await button(main, "Skip setup").click();
    await main.page.locator("[data-mode=expanded]").waitFor();
    expect(main.problems).toEqual([]);
  });

  it("never suggests tasks again once one was sent", async () => {
    await main.page.reload();
    await main.page.locator("[data-mode=idle]").click();
    await text(main, "What should I do?").waitFor();
    expect(await main.page.locator(".empty-transcript__suggestion").count()).toBe(0);
  });
});

describe("the guide hidden or shown by the backend's record", () => {
  // Holds the backend's answer to GET /api/computer/onboarding until the test lets it go.
  const HOLD_STATE = `
    const answer = __fake.commands.backend_request;
    window.__releaseState = null;
    window.__stateAnswered = false;
    const held = new Promise((resolve) => (window.__releaseState = resolve));
    __fake.commands.backend_request = async (args, fake) => {
      if (args.method !== "GET" || args.path !== "/api/computer/onboarding") return answer(args, fake);
      await held;
      const reply = answer(args, fake);
      setTimeout(() => (window.__stateAnswered = true), 0);
      return reply;
    };`;
  const release = (loaded: Loaded) => loaded.page.evaluate(() => (window as unknown as { __releaseState: () => void }).__releaseState());
  const answered = (loaded: Loaded) => loaded.page.evaluate(() => (window as unknown as { __stateAnswered: boolean }).__stateAnswered);

  it("shows the guide until the record of this device's setup arrives, then hides it and marks this computer", async () => {
    const loaded = await page({
      state: { macSetUp: false, permissions: NONE_GRANTED },
      setup: HOLD_STATE + record({
        steps: { dictation_tried: skipped },
        devices: { "device-1": { perm_screen: done, perm_accessibility: done, perm_mic: skipped } },
      }),
    });
    await loaded.page.locator("[data-card=setup-guide]").waitFor();
    expect(await mark(loaded, "ml-onboarding-user-1")).toBeNull();
    await release(loaded);
    await loaded.page.locator("[data-mode=idle]").waitFor();
    expect(await mark(loaded, "ml-onboarding-user-1")).toBe("done");
  });

  it("shows the guide on a computer whose device has no record, though another computer finished setup", async () => {
    const loaded = await page({
      state: { macSetUp: false, permissions: NONE_GRANTED },
      setup: HOLD_STATE + record({
        steps: { app_installed: done, signed_in: done, dictation_tried: done },
        devices: { "other-mac": { perm_screen: done, perm_accessibility: done, perm_mic: done } },
      }),
    });
    await loaded.page.locator("[data-card=setup-guide]").waitFor();
    await release(loaded);
    await expect.poll(() => answered(loaded)).toBe(true);
    await loaded.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    expect(await step(loaded)).toBe("Welcome");
    expect(await mark(loaded, "ml-onboarding-user-1")).toBeNull();
  });

  it("shows the guide when the record cannot be read, and reports the steps left open as skipped when it is finished", async () => {
    const loaded = await page({
      state: { macSetUp: false, permissions: NONE_GRANTED },
      setup: `__fake.state.onboarding.status = 503;`,
    });
    await loaded.page.locator("[data-card=setup-guide]").waitFor();
    await expect.poll(() => callsOf(loaded.page, "backend_request").then((c) => c.some((r) => r.path === "/api/computer/onboarding"))).toBe(true);
    await loaded.page.evaluate(() => {
      (window as unknown as { __fake: { state: { onboarding: { status: number } } } }).__fake.state.onboarding.status = 200;
    });
    await button(loaded, "Skip setup").click();
    await loaded.page.locator("[data-mode=expanded]").waitFor();
    await expect.poll(() => patches(loaded)).toContainEqual({
      events: ["perm_screen", "perm_accessibility", "perm_mic", "dictation_tried"].map((s) => ({ step: s, status: "skipped" })),
    });
  });
});

describe("a first job sent from the web", () => {
  it("waits for the end of setup, is offered on the empty chat, and is claimed from its card", async () => {
    const claimed = `
      const answer = __fake.commands.backend_request;
      __fake.commands.backend_request = (args, fake) =>
        args.method === "POST" && args.path === "/api/computer/runs/claim" ? { status: 200, body: { run: null } } : answer(args, fake);`;
    const loaded = await page({ state: { macSetUp: false }, setup: `${claimed} __fake.state.onboarding.state.firstTask = { runId: "run-1" };` });
    await loaded.page.locator("[data-card=setup-guide]").waitFor();
    for (let i = 0; i < 3; i++) await button(loaded, "Continue").click();
    await text(loaded, "You sent a first job from the web. It starts on this computer when you finish setup.").waitFor();
    await button(loaded, "Continue").click();
    await text(loaded, "You sent it from the web. It starts as soon as you open Computer. Approve it on the card when it asks.").waitFor();
    await screenshot(loaded.page, "onboarding-first-job-ready");
    await loaded.page.getByRole("button", { name: /^Start it now/ }).click();
    await loaded.page.locator("[data-mode=expanded]").waitFor();

    const card = loaded.page.getByLabel("Your first job is ready");
    await card.getByText("You sent it from the web. Approve it on the card when it asks.").waitFor();
    expect(await loaded.page.locator(".empty-transcript__suggestion").count()).toBe(0);
    await screenshot(loaded.page, "onboarding-first-job-card");
    await card.getByRole("button", { name: "Start it now" }).click();
    await expect
      .poll(() => callsOf(loaded.page, "backend_request").then((c) => c.filter((r) => r.path === "/api/computer/runs/claim")))
      .toEqual([{ method: "POST", path: "/api/computer/runs/claim", body: null }]);

    // With a first job waiting, finishing did not tie the next task to the first task's step.
    await loaded.page.getByPlaceholder("Describe a task…").fill("Summarize the chart I have open");
    await loaded.page.getByPlaceholder("Describe a task…").press("Enter");
    await expect.poll(() => callsOf(loaded.page, "run_agent")).toHaveLength(1);
    await emit(loaded.page, "agent-update", { update_type: "started", message: "", mode: "computer" });
    await emit(loaded.page, "agent-update", { update_type: "finished", message: "Done" });
    await expect.poll(() => patches(loaded)).toContainEqual({ events: [{ step: "first_task_sent", status: "done" }] });
    await loaded.page.waitForTimeout(300);
    expect(JSON.stringify(await patches(loaded))).not.toContain("first_task_done");
  });
});

describe("usage reports", () => {
  it("post only closed values about a run whose task, tools and replies carry a marker", async () => {
    const MARKER = "ZEBRA-PATIENT-4471";
    const loaded = await page({});
    const p = loaded.page;
    await p.locator("[data-mode=idle]").click();
    await p.getByPlaceholder("Describe a task…").fill(`Open the chart of ${MARKER}`);
    await p.getByPlaceholder("Describe a task…").press("Enter");
    await expect.poll(() => callsOf(p, "run_agent")).toHaveLength(1);
    const update = (update_type: string, extra: Record<string, unknown> = {}) => emit(p, "agent-update", { update_type, message: "", ...extra });
    await update("started", { mode: "computer" });
    await update("user_message", { message: `Open the chart of ${MARKER}` });
    await emit(p, "agent:message", null);
    await update("tool", { tool_name: "ui_act", tool_input: JSON.stringify({ actions: [{ action: "type", text: MARKER }] }) });
    await emit(p, "agent:approval-request", {
      id: "a1",
      toolName: "ui_act",
      summary: `Type ${MARKER}`,
      risk: "write",
      scope: "os",
      sensitive: ["phi"],
      reversible: true,
      reason: `Flagged: ${MARKER}`,
    });
    await update("approval", { message: `Allowed: type ${MARKER}` });
    await emit(p, "agent:approval-resolved", "a1");
    await emit(p, "agent:action-outcome", { tool: "ui_act", ok: true, category: "ok" });
    await update("tool_result", { message: MARKER });
    await update("response", { message: `Done with ${MARKER}` });
    await emit(p, "agent:run-ended", { conversationId: "c1", outcome: "completed", reason: null, summary: MARKER, writes: [] });
    await update("finished", { message: "Done" });
    await emit(p, "agent:stopped", null);
    const kinds = async () => (await fakeState(p)).telemetry.flatMap((body) => (body as { events: { kind: string }[] }).events.map((e) => e.kind));
    await expect.poll(kinds).toEqual(["task_started", "approval_shown", "approval_decided", "action_finished", "task_finished"]);
    const bodies = (await fakeState(p)).telemetry as { events: Record<string, unknown>[] }[];
    expect(JSON.stringify(bodies)).not.toContain(MARKER);
    expect(bodies.at(-1)!.events[0]).toMatchObject({
      kind: "task_finished",
      source: "composer",
      mode: "computer",
      screenGranted: false,
      outcome: "completed",
      modelTurns: 1,
      actions: { screen: 1, browser: 0, api: 0, shell: 0, other: 0 },
      approvals: { shown: 1, approved: 1, denied: 0 },
    });
    expect(loaded.problems).toEqual([]);
  });
});
