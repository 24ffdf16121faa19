// The settings view in the built page with the fake program: every section's reads, writes and
// rollbacks, the 2-s status poll, and the two-click guards; with a picture of each section.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, fakeState, load, startHarness, type Harness, type Loaded } from "./harness";
import { join } from "node:path";
import { SCREENSHOTS } from "./harness";

let harness: Harness;
let main: Loaded;

async function openSettings(loaded: Loaded) {
  await loaded.page.locator("[data-mode=idle]").click();
  await loaded.page.getByRole("button", { name: "Settings" }).click();
  await loaded.page.getByRole("region", { name: "Shortcuts" }).waitFor();
}

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", { width: 400, height: 640 });
  await openSettings(main);
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const fake = (script: string) => main.page.evaluate(script);
const X11_STEP = "log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen";
const section = (name: string) => main.page.getByRole("region", { name });
const toggle = (name: string) => main.page.getByRole("switch", { name });
const checked = (name: string) => toggle(name).getAttribute("aria-checked");
const polls = () => callsOf(main.page, "check_permissions").then((c) => c.length);
// Resolves after two more polls have ended.
async function twoPolls() {
  const seen = await polls();
  await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(seen + 2);
  await main.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
}

describe("the settings view", () => {
  it("shows every section, in order, and a picture of each", async () => {
    const titles = await main.page.locator(".settings-section__title").allInnerTexts();
    expect(titles).toEqual(["Routines", "Mode", "Approvals", "Shared workstation", "Other apps", "Floating bar", "System dictation", "Permissions", "Account", "Browser profile", "Shortcuts"]);
    for (const title of titles) {
      await section(title).scrollIntoViewIfNeeded();
      await section(title).screenshot({ path: join(SCREENSHOTS, `settings-${title.toLowerCase().replaceAll(" ", "-")}.png`), animations: "disabled" });
    }
    expect(await section("Shortcuts").locator(".settings-row").allInnerTexts()).toEqual([
      "Spotlight\nSuper+Ctrl+Space",
      "Screenshot + Ask\nSuper+Shift+H",
      "Dictate anywhere (Settings)\nSuper+Alt+Space",
      "Voice + screenshot\nSuper+Ctrl+C",
      "Voice\nSuper+Ctrl+B",
      "Stop Agent\nSuper+Shift+S",
      "Quit\nSuper+Shift+Q",
    ]);
  });

  it("says which chord the program could not grab and why, in the list and at the dictation switch", async () => {
    const dictateRow = section("Shortcuts").locator(".settings-row[data-shortcut=dictate]");
    const dictation = section("System dictation").locator(".settings-row").first();
    expect(await dictation.innerText()).toBe("Hold Super+Alt+Space anywhere\nStreams live transcription; releases into the focused field.");
    expect(await section("Floating bar").locator(".settings-row__note").innerText()).toBe(
      "Drag it anywhere. Press Super+Ctrl+Space or use the tray icon to bring it back.",
    );

    await fake(`window.__fake.setShortcuts([{ action: "dictate", status: "taken", reason: "another program holds it" }])`);
    await expect.poll(() => dictateRow.innerText()).toBe("Dictate anywhere (Settings)\nunavailable: another program holds it\nSuper+Alt+Space");
    expect(await dictateRow.locator(".kbd").getAttribute("title")).toBe("Super+Alt+Space is unavailable: another program holds it");
    expect(await dictateRow.locator(".kbd").evaluate((e) => getComputedStyle(e).textDecorationLine)).toBe("line-through");
    expect(await dictation.innerText()).toBe("Hold Super+Alt+Space anywhere\nSuper+Alt+Space is unavailable: another program holds it");
    expect(await toggle("Enable system dictation").evaluate((e) => getComputedStyle(e).opacity)).toBe("0.45");
    expect(await section("Shortcuts").locator(".kbd--unavailable").count()).toBe(1);
    await section("System dictation").screenshot({ path: join(SCREENSHOTS, "settings-dictation-unavailable.png"), animations: "disabled" });
    await section("Shortcuts").screenshot({ path: join(SCREENSHOTS, "settings-shortcuts-unavailable.png"), animations: "disabled" });

    await fake(`window.__fake.setShortcuts([{ action: "dictate", status: "active", reason: "" }])`);
    await expect.poll(() => dictateRow.innerText()).toBe("Dictate anywhere (Settings)\nSuper+Alt+Space");
    expect(await dictation.innerText()).toBe("Hold Super+Alt+Space anywhere\nStreams live transcription; releases into the focused field.");
    expect(await callsOf(main.page, "get_shortcuts")).toEqual([{}]);
  });

  it("polls every 2 s, taking all five values or none", async () => {
    await fake(`window.__fake.state.permissions.microphone = "granted"; window.__fake.commands.get_accept_external_tasks = () => { throw "unavailable"; }`);
    await twoPolls();
    expect(await section("Permissions").locator("[data-permission=microphone]").innerText()).toContain("Unavailable");
    await fake(`window.__fake.commands.get_accept_external_tasks = (_, f) => f.state.acceptExternalTasks`);
    await expect.poll(() => section("Permissions").locator("[data-permission=microphone]").innerText(), { timeout: 10_000 }).toContain("Granted");
    expect(main.problems.filter((p) => p.startsWith("Failed to check status:")).length).toBeGreaterThan(0);
    main.problems.length = 0;
  });

  it("shows a flipped switch at once; a refused store comes back at the next poll, the inbox switch at once", async () => {
    await fake(`window.__fake.commands.set_shared_workstation = () => { throw "disk full"; }`);
    await toggle("Shared workstation mode").click();
    expect(await checked("Shared workstation mode")).toBe("true");
    await expect.poll(() => checked("Shared workstation mode"), { timeout: 10_000 }).toBe("false");
    await fake(`delete window.__fake.commands.set_shared_workstation; window.__fake.commands.set_shared_workstation = (a, f) => { f.state.sharedWorkstation = a.enabled; return null; }`);
    await toggle("Shared workstation mode").click();
    await twoPolls();
    expect(await checked("Shared workstation mode")).toBe("true");
    expect((await callsOf(main.page, "set_shared_workstation")).at(-1)).toEqual({ enabled: true });

    await fake(`window.__fake.commands.set_accept_external_tasks = () => { throw "Sign in to change this setting."; }`);
    await toggle("Accept tasks from other apps").click();
    await expect.poll(() => checked("Accept tasks from other apps")).toBe("false");
    expect(main.problems.splice(0)).toEqual([
      "[settings] could not save the shared workstation setting: disk full",
      "Failed to save inbox setting: Sign in to change this setting.",
    ]);
  });

  it("dims the paste switch while dictation is off, and stores both values on each flip", async () => {
    await toggle("Enable system dictation").click();
    expect(await checked("Paste dictation into focused app")).toBe("false");
    expect(await toggle("Paste dictation into focused app").isDisabled()).toBe(true);
    expect(await toggle("Paste dictation into focused app").evaluate((e) => getComputedStyle(e).opacity)).toBe("0.45");
    expect(await callsOf(main.page, "set_dictation_settings")).toEqual([{ enabled: false, injectAtFocus: true }]);
    await toggle("Enable system dictation").click();
    await expect.poll(() => checked("Paste dictation into focused app")).toBe("true");
    await toggle("Paste dictation into focused app").click();
    expect((await fakeState(main.page)).dictation).toEqual({ enabled: true, injectAtFocus: false });
  });

  it("follows the floating bar's visibility and switches it", async () => {
    expect(await checked("Show floating bar")).toBe("true");
    await emit(main.page, "floating-bar:visibility-changed", false);
    await expect.poll(() => checked("Show floating bar")).toBe("false");
    await toggle("Show floating bar").click();
    expect((await callsOf(main.page, "set_floating_bar_visible")).at(-1)).toEqual({ visible: true });
    await expect.poll(() => checked("Show floating bar")).toBe("true");
  });

  it("locks the mode during a run but not the approvals", async () => {
    const page = main.page;
    await emit(page, "agent-update", { update_type: "started", message: "", mode: "computer" });
    const mode = page.getByRole("radiogroup", { name: "Mode" });
    await section("Mode").getByText("Mode can't change while a task runs.").waitFor();
    expect(await mode.getByRole("radio", { name: /Background/ }).isDisabled()).toBe(true);
    await page.getByRole("radiogroup", { name: "Approvals" }).getByRole("radio", { name: /Ask every action/ }).click();
    await expect.poll(() => fakeState(page).then((s) => s.permissionMode)).toBe("ask_every_action");
    await emit(page, "agent-update", { update_type: "finished", message: "Done" });
    await mode.getByRole("radio", { name: /Background/ }).click();
    await expect.poll(() => fakeState(page).then((s) => s.runMode)).toBe("browser");
    expect(await mode.getByRole("radio", { name: /Background/ }).getAttribute("aria-checked")).toBe("true");
  });

  it("offers Grant and Fix by permission state, and OK for one not needed", async () => {
    const rows = section("Permissions").locator(".settings-row");
    await fake(`window.__fake.state.permissions = { accessibility: "notNeeded", screenRecording: "notAsked", microphone: "denied" }`);
    await expect.poll(() => rows.allInnerTexts(), { timeout: 10_000 }).toEqual(["Accessibility\nOK", "Screen Recording\nNot Asked\nGrant", "Microphone\nDenied\nFix"]);
    await rows.getByRole("button", { name: "Grant" }).click();
    await rows.getByRole("button", { name: "Fix" }).click();
    expect(await callsOf(main.page, "request_permission")).toEqual([{ permission: "screenRecording" }]);
    expect(await callsOf(main.page, "open_permission_settings")).toEqual([{ permission: "microphone" }]);
  });

  // On Linux the desktop's accessibility switch, off, is "notAsked": "Grant" turns it on, and the
  // row reads the states again at once instead of waiting for the next poll.
  it("turns the accessibility switch on from its row and shows it granted at once", async () => {
    const row = section("Permissions").locator("[data-permission=accessibility]");
    await fake(`window.__fake.state.permissions = { accessibility: "notAsked", screenRecording: "notNeeded", microphone: "granted" }`);
    await expect.poll(() => row.innerText(), { timeout: 10_000 }).toBe("Accessibility\nNot Asked\nGrant");
    const before = await main.page.evaluate(() => (window as unknown as { __fake: { calls: unknown[] } }).__fake.calls.length);
    await row.getByRole("button", { name: "Grant" }).click();
    await expect.poll(() => row.innerText()).toBe("Accessibility\nGranted");
    const after = await main.page.evaluate(
      (from) => (window as unknown as { __fake: { calls: { name: string }[] } }).__fake.calls.slice(from).map((call) => call.name),
      before,
    );
    const asked = after.filter((name) => name === "request_permission" || name === "check_permissions");
    expect(asked.slice(0, 2)).toEqual(["request_permission", "check_permissions"]);
    expect(await callsOf(main.page, "request_permission")).toContainEqual({ permission: "accessibility" });
  });

  it("shows what is true on this desktop: the screen needs no grant on X11, and why one is unavailable", async () => {
    const rows = section("Permissions").locator(".settings-row");
    const cases: [string, string[]][] = [
      [
        `{ accessibility: "granted", screenRecording: "notNeeded", microphone: "unavailable", reasons: { microphone: "the sound server offers no microphone" } }`,
        ["Accessibility\nGranted", "Screen Recording\nOK", "Microphone\nthe sound server offers no microphone\nUnavailable"],
      ],
      [
        `{ accessibility: "denied", screenRecording: "unavailable", microphone: "granted", reasons: { screenRecording: "screen capture needs an X11 session" } }`,
        ["Accessibility\nDenied\nFix", "Screen Recording\nscreen capture needs an X11 session\nUnavailable", "Microphone\nGranted"],
      ],
      // Under Wayland the accessibility switch would change nothing: the row says what helps.
      [
        `{ accessibility: "unavailable", screenRecording: "unavailable", microphone: "granted", reasons: { accessibility: ${JSON.stringify(X11_STEP)}, screenRecording: "screen capture needs an X11 session" } }`,
        [`Accessibility\n${X11_STEP}\nUnavailable`, "Screen Recording\nscreen capture needs an X11 session\nUnavailable", "Microphone\nGranted"],
      ],
    ];
    for (const [states, texts] of cases) {
      await fake(`window.__fake.state.permissions = ${states}`);
      await expect.poll(() => rows.allInnerTexts(), { timeout: 10_000 }).toEqual(texts);
    }
    // An unavailable permission has no button: nothing the user could press changes it.
    expect(await section("Permissions").locator("[data-permission=screenRecording] button").count()).toBe(0);
    await section("Permissions").screenshot({ path: join(SCREENSHOTS, "settings-permissions-unavailable.png"), animations: "disabled" });
  });

  it("opens, forgets and resets the agent's browser profile", async () => {
    const profile = section("Browser profile");
    await profile.getByRole("button", { name: "ehr.example.org" }).click();
    expect(await callsOf(main.page, "open_browser_profile_url")).toEqual([{ url: "https://ehr.example.org" }]);
    await profile.locator(".settings-profile__site", { hasText: "ehr.example.org" }).hover();
    await profile.getByRole("button", { name: "Remove session ehr.example.org" }).click();
    await expect.poll(() => profile.locator(".settings-profile__open").allInnerTexts()).toEqual(["portal.example.com"]);
    expect(await callsOf(main.page, "clear_domain_cookies")).toEqual([{ domain: "ehr.example.org" }]);
    await profile.getByRole("button", { name: "Reset profile" }).click();
    await expect.poll(() => profile.getByRole("button", { name: "Reset profile" }).count()).toBe(0);
    expect(await profile.locator(".settings-profile__sites").count()).toBe(0);
    await profile.getByRole("button", { name: "Open in Chrome" }).click();
    expect(await callsOf(main.page, "open_browser_profile")).toHaveLength(1);
  });

  it("replays the setup guide, and asks twice before removing the data, which reloads the page", async () => {
    const page = main.page;
    await page.evaluate(() => {
      (window as unknown as { reopened: number }).reopened = 0;
      window.addEventListener("ml:reopen-onboarding", () => ((window as unknown as { reopened: number }).reopened += 1));
    });
    await section("Account").getByRole("button", { name: "Replay setup guide" }).click();
    expect(await page.evaluate(() => (window as unknown as { reopened: number }).reopened)).toBe(1);
    // The guide takes the window; closing it opens the chat again.
    await page.getByRole("button", { name: "Skip setup" }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    await fake(`window.__fake.commands.remove_my_data = () => { throw "busy"; }`);
    const remove = section("Account").getByRole("button", { name: "Remove my data from this computer" });
    await remove.click();
    const armed = section("Account").getByRole("button", { name: "Click again to remove my threads, browser profile and settings" });
    await armed.click();
    await expect.poll(() => callsOf(page, "remove_my_data")).toHaveLength(1);
    expect(await armed.count()).toBe(1);
    main.problems.length = 0;
    await fake(`window.__fake.commands.remove_my_data = () => null; window.__beforeReload = true`);
    await armed.click();
    await expect.poll(() => page.evaluate(() => "__beforeReload" in window).catch(() => true), { timeout: 15_000 }).toBe(false);
  });

  it("stops polling when the view closes", async () => {
    await openSettings(main);
    await main.page.getByRole("button", { name: "Settings" }).click();
    await main.page.getByPlaceholder("Describe a task…").waitFor();
    const seen = await polls();
    await main.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 4_500)));
    expect(await polls()).toBe(seen);
  });

  it("stayed within the content policy throughout", async () => {
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
  });
});

describe("signing out from the settings", () => {
  it.each([
    ["while push-to-talk runs, on the second click", { pttRunning: true }, 2],
    ["with nothing running, on the first click", {}, 1],
  ])("signs out %s", async (_, state, clicks) => {
    const loaded = await load(harness, "", { width: 400, height: 640, state });
    try {
      await openSettings(loaded);
      const account = loaded.page.getByRole("region", { name: "Account" });
      expect(await account.locator(".settings-row__email").innerText()).toBe("clinician@example.org");
      await account.getByRole("button", { name: "Sign out" }).click();
      await expect.poll(() => callsOf(loaded.page, "is_ptt_running")).toHaveLength(1);
      if (clicks === 2) {
        await account.getByRole("button", { name: "Click again to stop and sign out" }).waitFor();
        expect(await callsOf(loaded.page, "sign_out")).toEqual([]);
        await account.getByRole("button", { name: "Click again to stop and sign out" }).click();
      }
      await loaded.page.locator("[data-card=sign-in]").waitFor();
      expect(await callsOf(loaded.page, "sign_out")).toHaveLength(1);
      expect((await callsOf(loaded.page, "is_voice_running")).length + (await callsOf(loaded.page, "is_global_dictation_running")).length).toBe(2);
    } finally {
      await loaded.close();
    }
  });
});
