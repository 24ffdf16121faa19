// Every place that names a shortcut shows the chord the program reports, and a chord the program
// could not grab as unavailable, with why.
import { renderToStaticMarkup } from "react-dom/server";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { agentStore, initialAgentState } from "../agent/agentStore";
import { Guide, type GuideProps } from "../onboarding/Guide";
import { shortcutRows } from "../settings/status";
import { RunningBar } from "../shell/ChatFrame";
import { hideTooltip, IdleBar } from "../shell/IdleBar";
import { VoiceResponseView } from "../shell/VoiceResponseView";
import { PushToTalkView } from "../voice/PushToTalkView";
import { applyReport, defaultShortcuts, shortcutsStore, type ShortcutAction } from "./shortcuts";

const HELD = "another program holds it";
const WAYLAND = "global shortcuts need an X11 session";

// The program's report: every chord grabbed except the ones given, which another program holds.
function report(held: ShortcutAction[], reason = HELD, chords: Partial<Record<ShortcutAction, string>> = {}) {
  const shortcuts = Object.values(defaultShortcuts()).map((s) => ({
    action: s.action,
    chord: chords[s.action] ?? s.chord,
    status: held.includes(s.action) ? (reason === WAYLAND ? "unavailable" : "taken") : "active",
    reason: held.includes(s.action) ? reason : "",
  }));
  shortcutsStore.set({ shortcuts: applyReport(defaultShortcuts(), { shortcuts })! });
}

// The key badges of a rendering: chord, and the tooltip of an unavailable one.
function badges(element: ReactElement): string[] {
  const html = renderToStaticMarkup(element);
  return [...html.matchAll(/<(?:span|kbd) class="kbd( kbd--unavailable)?"(?: title="([^"]*)")?[^>]*>([^<]*)</g)].map(
    ([, unavailable, title, chord]) => (unavailable ? `${chord} struck: ${title}` : chord),
  );
}

function attribute(element: ReactElement, selector: RegExp): string[] {
  return [...renderToStaticMarkup(element).matchAll(selector)].map((m) => m[1]);
}

const guide = (step: number): GuideProps => ({
  step,
  email: "clinician@example.org",
  permissions: null,
  shared: false,
  dictationWorked: false,
  firstJobWaiting: false,
  onShared() {},
  onSignOut() {},
  onBack() {},
  onSkip() {},
  onContinue() {},
  onFinish() {},
});

afterEach(() => {
  shortcutsStore.set({ shortcuts: defaultShortcuts() });
  agentStore.set(initialAgentState());
});

describe("shortcut badges", () => {
  it("show the program's own chords before it has answered", () => {
    expect(badges(<RunningBar stop={() => {}} />)).toEqual(["Super+Shift+S"]);
    expect(badges(<VoiceResponseView working={false} spokenText={null} onExpand={() => {}} onDismiss={() => {}} />)).toEqual(["Super+Ctrl+C"]);
    expect(badges(<Guide {...guide(3)} />)).toEqual(["Super+Alt+Space", "Super+Shift+S"]);
  });

  it("show the chords as reported", () => {
    report([], HELD, { stop: "Super+Alt+S", talk_browser: "Ctrl+Alt+B", dictate: "Alt+Insert" });
    agentStore.set({ selectedMode: "browser" });
    expect(badges(<RunningBar stop={() => {}} />)).toEqual(["Super+Alt+S"]);
    expect(badges(<VoiceResponseView working={false} spokenText={null} onExpand={() => {}} onDismiss={() => {}} />)).toEqual(["Ctrl+Alt+B"]);
    expect(badges(<VoiceResponseView working spokenText={null} onExpand={() => {}} onDismiss={() => {}} />)).toEqual(["Super+Alt+S"]);
    expect(badges(<Guide {...guide(3)} />)).toEqual(["Alt+Insert", "Super+Alt+S"]);
  });

  it.each<[string, ReactElement, ShortcutAction[], string[]]>([
    ["running bar", <RunningBar stop={() => {}} />, ["stop"], [`Super+Shift+S struck: Super+Shift+S is unavailable: ${HELD}`]],
    [
      "voice answer while working",
      <VoiceResponseView working spokenText={null} onExpand={() => {}} onDismiss={() => {}} />,
      ["stop"],
      [`Super+Shift+S struck: Super+Shift+S is unavailable: ${HELD}`],
    ],
    [
      "voice answer when done",
      <VoiceResponseView working={false} spokenText={null} onExpand={() => {}} onDismiss={() => {}} />,
      ["talk_computer"],
      [`Super+Ctrl+C struck: Super+Ctrl+C is unavailable: ${HELD}`],
    ],
    ["voice answer, another chord held", <VoiceResponseView working={false} spokenText={null} onExpand={() => {}} onDismiss={() => {}} />, ["talk_browser"], ["Super+Ctrl+C"]],
    [
      "setup guide",
      <Guide {...guide(3)} />,
      ["dictate", "stop"],
      [`Super+Alt+Space struck: Super+Alt+Space is unavailable: ${HELD}`, `Super+Shift+S struck: Super+Shift+S is unavailable: ${HELD}`],
    ],
  ])("mark an unavailable chord: %s", (_, element, held, expected) => {
    report(held);
    expect(badges(element)).toEqual(expected);
  });

  it("name the chord of hold-to-talk in the push-to-talk view's tooltips", () => {
    const titles = (element: ReactElement) => attribute(element, /class="voice-response__talk" title="([^"]*)"/g);
    const view = <VoiceResponseView working={false} spokenText={null} onExpand={() => {}} onDismiss={() => {}} />;
    expect(titles(view)).toEqual(["Hold to speak (Super+Ctrl+C)"]);
    report(["talk_computer"]);
    expect(titles(view)).toEqual(["Hold to speak"]);
  });

  it("renders the push-to-talk view with the report in place", () => {
    report(["talk_computer"]);
    expect(renderToStaticMarkup(<PushToTalkView />)).toContain("Listening");
  });
});

describe("the idle bar", () => {
  const bar = <IdleBar onExpand={() => {}} />;
  const hideTitle = (element: ReactElement) => attribute(element, /class="mini-idle__hide"[^>]* title="([^"]*)"/g);
  const warning = (element: ReactElement) => attribute(element, /class="mini-idle__unavailable" role="img" aria-label="([^"]*)"/g);

  it.each<[string, ShortcutAction[], string, string[]]>([
    ["all grabbed", [], "Hide floating bar. Press Super+Ctrl+Space or use the tray icon to bring it back.", []],
    ["dictation held elsewhere", ["dictate"], "Hide floating bar. Press Super+Ctrl+Space or use the tray icon to bring it back.", [`Super+Alt+Space is unavailable: ${HELD}`]],
    [
      "the prompt's chord held elsewhere",
      ["spotlight"],
      `Hide floating bar. Use the tray icon to bring it back (Super+Ctrl+Space is unavailable: ${HELD}).`,
      [],
    ],
  ])("%s", (_, held, title, warnings) => {
    report(held);
    expect(hideTitle(bar)).toEqual([title]);
    expect(warning(bar)).toEqual(warnings);
  });

  it("says nothing is unavailable before the program has answered", () => {
    expect(hideTitle(bar)).toEqual([hideTooltip(defaultShortcuts().spotlight)]);
    expect(warning(bar)).toEqual([]);
  });
});

describe("the settings list of shortcuts", () => {
  it("lists every chord as reported, and says which cannot be used and why", () => {
    report(["dictate", "quit"], WAYLAND);
    expect(shortcutRows(shortcutsStore.get().shortcuts).map((row) => [row.label, row.keys, row.unavailable])).toEqual([
      ["Spotlight", "Super+Ctrl+Space", null],
      ["Screenshot + Ask", "Super+Shift+H", null],
      ["Dictate anywhere (Settings)", "Super+Alt+Space", `unavailable: ${WAYLAND}`],
      ["Voice + screenshot", "Super+Ctrl+C", null],
      ["Voice", "Super+Ctrl+B", null],
      ["Stop Agent", "Super+Shift+S", null],
      ["Quit", "Super+Shift+Q", `unavailable: ${WAYLAND}`],
    ]);
  });

  it("says unavailable without a reason when the program gave none", () => {
    shortcutsStore.set({ shortcuts: applyReport(defaultShortcuts(), { shortcuts: [{ action: "stop", chord: "Super+Shift+S", status: "unavailable", reason: "" }] })! });
    expect(shortcutRows(shortcutsStore.get().shortcuts).find((row) => row.action === "stop")?.unavailable).toBe("unavailable");
  });
});

describe("the setup guide's help with dictation", () => {
  const texts = (element: ReactElement) =>
    attribute(element, /class="guide__(?:text|waiting sweep-text|note guide__unavailable)">([^<]*)</g).concat(
      attribute(element, /class="guide__open"><span class="status-dot status-dot--plum"><\/span>([^<]*)</g),
    );

  it("names the dictation chord as reported", () => {
    report([], HELD, { dictate: "Alt+Insert" });
    expect(texts(<Guide {...guide(4)} />)).toEqual([
      "Give your computer a job from the composer, or hold Alt+Insert to dictate anywhere.",
      "Permissions: finish them in Settings",
      "Dictation: try Alt+Insert any time",
    ]);
  });

  it("says why dictation cannot be tried instead of waiting for it", () => {
    expect(texts(<Guide {...guide(3)} />)).toEqual(["Waiting for you to try it…"]);
    report(["dictate"]);
    expect(texts(<Guide {...guide(3)} />)).toEqual([`Super+Alt+Space is unavailable: ${HELD}`]);
  });
});
