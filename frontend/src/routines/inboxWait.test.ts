import { beforeEach, describe, expect, it } from "vitest";

import { agentStore, initialAgentState } from "../agent/agentStore";
import { createInboxRunner } from "../run/inboxRunner";
import { isAgentBusy, setExecutingRun } from "./stores";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  agentStore.set(initialAgentState());
  setExecutingRun(null);
});

describe("an inbox task during a routine run", () => {
  it("waits for the run's end, report included, and then starts", async () => {
    const submitted: string[] = [];
    const runner = createInboxRunner({
      invoke: async () => null,
      submit: async (text) => {
        submitted.push(text);
        return true;
      },
      isAgentBusy,
    });
    setExecutingRun("run-1");
    runner.onTask({ taskId: "t1", instructions: "Print the list" });
    await flush();
    expect(submitted).toEqual([]);
    // The agent stopped but the run is still being reported: the window looks idle.
    agentStore.set({ isRunning: true });
    agentStore.set({ isRunning: false });
    await flush();
    expect(submitted).toEqual([]);
    setExecutingRun(null);
    runner.retry();
    await flush();
    expect(submitted).toEqual(["Print the list"]);
    runner.dispose();
  });
});
