import { afterEach, describe, expect, it, vi } from "vitest";

import { createComposerContextStore, fileName } from "./contextStore";
import { createMentionSearcher, detectMention, optionsOf, KINDS, removeMention, searchWorkspace, withDictated, type MentionSearch } from "./mentions";

// The caret sits at "|".
function at(marked: string) {
  const caret = marked.indexOf("|");
  return { text: marked.replace("|", ""), caret };
}

describe("detectMention", () => {
  it.each([
    ["@tes|", { at: 0, query: "tes" }],
    ["see @tes| now", { at: 4, query: "tes" }],
    ["mail@tes|", null],
    ["@ tes|", null],
    ["@|", null],
    ["see @tes now|", { at: 4, query: "tes now" }],
    ["@one\ntwo|", null],
    ["@first @sec|", { at: 7, query: "sec" }],
    ["no mention|", null],
    [`@${"a".repeat(40)}|`, { at: 0, query: "a".repeat(40) }],
    [`@${"a".repeat(41)}|`, null],
    ["line\n@x|", { at: 5, query: "x" }],
  ])("%j", (marked, expected) => {
    const { text, caret } = at(marked);
    expect(detectMention(text, caret)).toEqual(expected);
  });
});

describe("removeMention", () => {
  it.each([
    ["see @tes| now", "see now", 4],
    ["@tes| now", " now", 0],
    ["see @tes|", "see ", 4],
    ["see @tes|, then", "see , then", 4],
  ])("%j", (marked, text, caret) => {
    const { text: before, caret: from } = at(marked);
    const mention = detectMention(before, from)!;
    expect(removeMention(before, mention, from)).toEqual({ text, caret });
  });
});

describe("mention options", () => {
  const [patient, scribe, thread] = KINDS;
  it.each([
    ["patient label with birth date", patient, { patients: [{ id: "p1", label: "Ada Park", dateOfBirth: "1970-01-02" }] }, [{ kind: "patient", id: "p1", label: "Ada Park · 1970-01-02" }]],
    ["patient without birth date", patient, [{ id: " p2 ", label: "Bo Chen" }], [{ kind: "patient", id: "p2", label: "Bo Chen" }]],
    ["scribe naming another patient", scribe, { scribes: [{ id: "s1", name: "Visit", patientName: "Ada Park" }] }, [{ kind: "scribe", id: "s1", label: "Visit · Ada Park" }]],
    ["scribe named as its patient", scribe, { scribes: [{ id: "s1", name: "Ada Park", patientName: "Ada Park" }] }, [{ kind: "scribe", id: "s1", label: "Ada Park" }]],
    ["thread from results, no title", thread, { results: [{ id: "t1" }, "text", { id: "  " }, { id: 7 }] }, [{ kind: "thread", id: "t1", label: "Untitled" }]],
    ["member not a list", patient, { patients: "none", results: [{ id: "p3", label: "C" }] }, [{ kind: "patient", id: "p3", label: "C" }]],
    ["nothing usable", patient, "text", []],
  ])("%s", (_, spec, reply, expected) => {
    expect(optionsOf(spec, reply)).toEqual(expected);
  });

  it("keeps at most five of a kind", () => {
    const reply = Array.from({ length: 7 }, (_, i) => ({ id: `p${i}`, label: `P${i}` }));
    expect(optionsOf(patient, reply).map((o) => o.id)).toEqual(["p0", "p1", "p2", "p3", "p4"]);
  });
});

describe("searchWorkspace", () => {
  const replies: Record<string, unknown> = {
    search_patients: { patients: [{ id: "p1", label: "Ada" }] },
    search_scribes: { scribes: [{ id: "s1", name: "Note" }] },
    search_computer_threads: { threads: [{ id: "t1", title: "Refill" }] },
  };
  it.each([
    ["all answer", [], ["patient:p1", "scribe:s1", "thread:t1"]],
    ["scribes fail", ["search_scribes"], ["patient:p1", "thread:t1"]],
    ["all fail", ["search_patients", "search_scribes", "search_computer_threads"], "failed"],
  ])("%s", async (_, failing, expected) => {
    const call = vi.fn(async (tool: string, args: Record<string, unknown>) => {
      expect(args).toEqual({ query: "ad", limit: 5 });
      if ((failing as string[]).includes(tool)) throw new Error("down");
      return replies[tool];
    });
    const result = await searchWorkspace(call, "ad");
    expect(call).toHaveBeenCalledTimes(3);
    if (expected === "failed") expect(result).toEqual({ state: "failed" });
    else expect(result.state === "done" && result.options.map((o) => `${o.kind}:${o.id}`)).toEqual(expected);
  });
});

describe("createMentionSearcher", () => {
  afterEach(() => vi.useRealTimers());

  it("searches once, 200 ms after the last keystroke, and drops a superseded answer", async () => {
    vi.useFakeTimers();
    const asked: string[] = [];
    const answers: Array<(v: unknown) => void> = [];
    const call = (tool: string, args: Record<string, unknown>) => {
      if (tool === "search_patients") asked.push(String(args.query));
      return new Promise((resolve) => answers.push(resolve));
    };
    const states: MentionSearch[] = [];
    const searcher = createMentionSearcher(call, (s) => states.push(s));
    searcher.query("tes");
    await vi.advanceTimersByTimeAsync(150);
    searcher.query("test");
    await vi.advanceTimersByTimeAsync(199);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual(["test"]);
    // A newer query arrives while the search for "test" is out; its late answer is ignored.
    searcher.query("tests");
    for (const answer of answers) answer([{ id: "late", label: "Late" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toEqual({ state: "loading" });
    searcher.query(null);
    expect(states.at(-1)).toEqual({ state: "idle" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual(["test"]);
  });
});

describe("ComposerContextStore", () => {
  const paths = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `/home/u/f${i + from}.pdf`);
  it.each([
    ["12 dropped files keep the first 10", [], paths(12), paths(10)],
    ["an attached file dropped again adds nothing", paths(2), ["/home/u/f2.pdf"], paths(2)],
    ["new files follow the old, duplicates dropped", paths(9), ["/x/a", "/x/a", "/x/b"], [...paths(9), "/x/a"]],
  ])("%s", (_, before, dropped, after) => {
    const store = createComposerContextStore();
    store.addAttachments(before);
    store.addAttachments(dropped);
    expect(store.get().attachments).toEqual(after);
  });

  it("keeps one reference per kind and id, and take empties both lists; restore puts them back first", () => {
    const store = createComposerContextStore();
    store.addContextRef({ kind: "patient", id: "p1", label: "Ada" });
    store.addContextRef({ kind: "patient", id: "p1", label: "Ada again" });
    store.addContextRef({ kind: "thread", id: "p1", label: "Thread" });
    store.addAttachments(["/a"]);
    const taken = store.take();
    expect(taken).toEqual({
      contextRefs: [
        { kind: "patient", id: "p1", label: "Ada" },
        { kind: "thread", id: "p1", label: "Thread" },
      ],
      attachments: ["/a"],
    });
    expect(store.get()).toEqual({ contextRefs: [], attachments: [] });
    store.addAttachments(["/b"]);
    store.restore(taken);
    expect(store.get().attachments).toEqual(["/a", "/b"]);
    store.removeContextRef({ kind: "patient", id: "p1" });
    expect(store.get().contextRefs).toEqual([{ kind: "thread", id: "p1", label: "Thread" }]);
  });

  it.each([
    ["/home/u/labs.pdf", "labs.pdf"],
    ["C:\\Users\\u\\scan.png", "scan.png"],
    ["plain", "plain"],
  ])("fileName(%j)", (path, name) => expect(fileName(path)).toBe(name));
});

describe("withDictated", () => {
  it.each([
    ["Hi", " hello ", "Hi hello"],
    ["", "hello", "hello"],
  ])("%j + %j", (before, dictated, after) => expect(withDictated(before, dictated)).toBe(after));
});
