import { afterEach, describe, expect, it, vi } from "vitest";

import { accessNotice } from "./accessNotice";

describe("what the idle bar says when other apps cannot be reached", () => {
  const X11 = "log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen";
  it.each([
    ["the switch on", { accessibility: "granted", screenRecording: "notNeeded", microphone: "granted" }, null],
    // Its row in the settings turns it on: nothing to warn about on the bar.
    ["the switch off", { accessibility: "notAsked", screenRecording: "notNeeded", microphone: "granted" }, null],
    [
      "under Wayland",
      { accessibility: "unavailable", screenRecording: "unavailable", microphone: "granted", reasons: { accessibility: X11, screenRecording: "screen capture needs an X11 session" } },
      { line: `Log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen`, text: `Other apps cannot be read or operated here: ${X11}` },
    ],
    [
      "no accessibility bus",
      { accessibility: "unavailable", screenRecording: "notNeeded", microphone: "granted", reasons: { accessibility: "the accessibility bus does not answer" } },
      { line: "The accessibility bus does not answer", text: "Other apps cannot be read or operated here: the accessibility bus does not answer" },
    ],
    ["unavailable without a reason", { accessibility: "unavailable" }, { line: "Other apps cannot be reached", text: "Other apps cannot be read or operated here" }],
    ["no reply", null, null],
  ])("%s", (_, reply, notice) => {
    expect(accessNotice(reply)).toEqual(notice);
  });
});

describe("readAccessNotice", () => {
  afterEach(() => vi.resetModules());
  it("asks once per page, and a failed question says nothing", async () => {
    const { readAccessNotice } = await import("./accessNotice");
    const asked: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const invoke = (name: string) => {
      asked.push(name);
      return Promise.reject("unavailable");
    };
    expect(await readAccessNotice(invoke)).toBeNull();
    expect(await readAccessNotice(invoke)).toBeNull();
    expect(asked).toEqual(["check_permissions"]);
  });
});
