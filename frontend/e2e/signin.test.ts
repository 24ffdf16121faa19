// The main window without a usable account: the sign-in card in each state, the window it asks
// for, and signing in and out through the fake program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, screenshot, startHarness, type Harness, type LoadOptions } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.browser.close();
});

const CARD = { width: 360, height: 340, placement: "anchored" };

// The first auth_status answers only when the test says so.
const HOLD_AUTH = `
const answer = __fake.commands.auth_status;
__fake.commands.auth_status = (args, fake) => new Promise((resolve) => {
  __fake.commands.auth_status = answer;
  window.__answerAuth = () => resolve(answer(args, fake));
});`;

// sign_in ends only when the test says so, like a browser sign-in the user has not finished.
const HOLD_SIGN_IN = `
__fake.commands.sign_in = (args, fake) => new Promise((resolve) => {
  window.__finishSignIn = () => { fake.state.signedIn = true; resolve(null); };
});`;

async function card(options: LoadOptions) {
  const loaded = await load(harness, "", { width: 360, height: 340, ...options });
  await loaded.page.locator("[data-card=sign-in]").waitFor();
  return loaded;
}

describe("the sign-in card", () => {
  it("shows the dots unrevealed while loading, then the card revealed; signing in shows the app", async () => {
    const { page, close, problems, violations, foreign } = await card({ state: { signedIn: false }, setup: HOLD_AUTH + HOLD_SIGN_IN });
    await page.locator(".working-dots").waitFor();
    // The page asked for the card's window before its view had loaded, and the loading card again.
    expect(await callsOf(page, "set_window_state")).toEqual([
      { ...CARD, reveal: false },
      { ...CARD, reveal: false },
    ]);

    await page.evaluate(() => (window as unknown as { __answerAuth: () => void }).__answerAuth());
    await page.getByText("Sign in to Marrowlight Computer").waitFor();
    expect(await callsOf(page, "set_window_state")).toEqual([
      { ...CARD, reveal: false },
      { ...CARD, reveal: false },
      { ...CARD, reveal: true },
    ]);
    expect(await page.locator(".gate-card__error").count()).toBe(0);
    await page.waitForTimeout(300);
    await screenshot(page, "sign-in-card");

    await page.getByRole("button", { name: "Sign in with Marrowlight" }).click();
    const waiting = page.getByRole("button", { name: "Waiting for browser" });
    await waiting.waitFor();
    expect(await waiting.isDisabled()).toBe(true);
    await page.getByText("Finish signing in in your browser, then come back here.").waitFor();
    await screenshot(page, "sign-in-waiting");

    // Another window's sign-out or a rejected session refreshes the gate; the wait goes on.
    await emit(page, "auth:changed", false);
    await page.waitForTimeout(200);
    expect(await waiting.isVisible()).toBe(true);
    await page.getByRole("button", { name: "Open browser again" }).click();
    await expect.poll(() => callsOf(page, "sign_in").then((c) => c.length)).toBe(2);

    await page.evaluate(() => (window as unknown as { __finishSignIn: () => void }).__finishSignIn());
    await page.locator("[data-mode=idle]").waitFor();
    expect(await callsOf(page, "set_active_account")).toEqual([{ accountId: "user-1" }]);

    // A session the program drops brings the card back.
    await page.evaluate(() => {
      (window as unknown as { __fake: { state: { signedIn: boolean } } }).__fake.state.signedIn = false;
    });
    await emit(page, "auth:changed", false);
    await page.getByText("Sign in to Marrowlight Computer").waitFor();
    expect(await page.evaluate(() => document.body.className)).toBe("");

    expect(problems).toEqual([]);
    expect(await violations()).toEqual([]);
    expect(foreign).toEqual([]);
    await close();
  });

  it.each([
    ["a 401", { status: 401, body: { error: "unauthorized" } }, null],
    ["a 500", { status: 500, body: "Internal Server Error" }, "request_failed (HTTP 500)"],
    ["a 500 with a code", { status: 500, body: { error: "db_unavailable" } }, "db_unavailable (HTTP 500)"],
  ])("after %s from /me shows the card with error line %j", async (_, me, error) => {
    const { page, close } = await card({ state: { me } });
    await page.getByText("Sign in to Marrowlight Computer").waitFor();
    const line = page.locator(".gate-card__error");
    if (error === null) {
      expect(await line.count()).toBe(0);
    } else {
      expect(await line.textContent()).toBe(error);
      await screenshot(page, "sign-in-card-error");
    }
    await close();
  });

  it("shows the not-enabled card, whose sign-out returns to the sign-in card", async () => {
    const { page, close, problems } = await card({ state: { me: { status: 403, body: { error: "computer_use_not_enabled" } } } });
    await page.getByText("Computer use isn't enabled yet").waitFor();
    await page
      .getByText(
        "Your Marrowlight account doesn't have access to Marrowlight Computer. Contact your administrator or Marrowlight support to turn it on.",
      )
      .waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, "not-enabled-card");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByText("Sign in to Marrowlight Computer").waitFor();
    expect(await callsOf(page, "sign_out")).toEqual([{}]);

    await emit(page, "floating-bar:open");
    await expect.poll(() => callsOf(page, "set_window_state").then((c) => c.at(-1))).toEqual({ ...CARD, reveal: true });
    await page.getByRole("button", { name: "Hide" }).click();
    await expect.poll(() => callsOf(page, "hide_main_window")).toEqual([{}]);
    expect(problems).toEqual([]);
    await close();
  });

  it("shows the sign-in's own failure under the button", async () => {
    const { page, close } = await card({
      state: { signedIn: false },
      setup: `__fake.commands.sign_in = () => Promise.reject("Sign-in timed out. Please try again.");`,
    });
    await page.getByRole("button", { name: "Sign in with Marrowlight" }).click();
    await page.locator(".gate-card__error").getByText("Sign-in timed out. Please try again.").waitFor();
    expect(await page.getByRole("button", { name: "Sign in with Marrowlight" }).isEnabled()).toBe(true);
    await close();
  });
});
