// The run module's entry points used by the shell's views.
import { invokeCommand } from "../bridge";
import { agentStore } from "./agentStore";

export interface SubmitOptions {
  contextScreenshot?: string | null;
}

export type Submit = (text: string, options?: SubmitOptions) => Promise<boolean>;

// Ends the active run; the border overlay goes with it.
export async function stopAgent() {
  try {
    await invokeCommand("stop_agent");
  } catch (error) {
    console.error("[useAgent] stop failed:", error);
    return;
  }
  agentStore.set({ isRunning: false });
  invokeCommand("hide_border_overlay").catch(() => {});
}

// Submitting a task (run_agent with model, history and composer context) belongs to the run flow,
// which is not wired in yet; until it is, the task is refused with a console line.
export const submitTask: Submit = async () => {
  console.error("[useAgent] tasks cannot be run from this window yet");
  return false;
};
