import { describe, expect, it } from "vitest";

import { chooseView } from "./chooseView";

describe("chooseView", () => {
  it.each([
    ["", "main"],
    ["?voice=true", "voice"],
    ["?dictation=true", "dictation"],
    ["?border=true", "border"],
    ["?voice=true&border=true", "border"],
    ["?dictation=1&voice", "voice"],
    ["?border=false", "border"],
    ["?Voice=true", "main"],
    ["?other=voice", "main"],
  ])("%j shows the %s view", (search, view) => {
    expect(chooseView(search)).toBe(view);
  });
});
