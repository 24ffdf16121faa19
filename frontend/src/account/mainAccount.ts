// The main window's account store: one per page; only the main window's page reads it.
import { resetAgentState } from "../agent/agentStore";
import { invokeCommand } from "../bridge";
import { migrateLegacySyncMarks } from "../history/history";
import { createAccountStore, fetchMe } from "./accountStore";

export const accountStore = createAccountStore({
  invoke: invokeCommand,
  me: fetchMe,
  resetAgentState,
  afterAccountActivated: () => migrateLegacySyncMarks(),
});
