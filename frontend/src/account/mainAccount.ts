// The main window's account store: one per page; only the main window's page reads it.
import { resetAgentState } from "../agent/agentStore";
import { invokeCommand } from "../bridge";
import { migrateLegacySyncMarks } from "../history/history";
import { composerContext } from "../composer/contextStore";
import { setDraft } from "../routines/stores";
import { dropInboxQueue } from "../run/RunSetup";
import { createAccountStore, fetchMe } from "./accountStore";

// Signing out (also the idle sign-out of a shared workstation, and a sign-out from elsewhere)
// leaves nothing of the account in the page for the next user: the transcript and the draft with
// its chips and attachments, open cards and results, a routine draft, and the inbox tasks waiting.
export function resetAccountState() {
  // The queue goes first: emptying the run state makes the window idle, which starts the next task.
  dropInboxQueue();
  resetAgentState();
  composerContext.clear();
  setDraft(null);
}

export const accountStore = createAccountStore({
  invoke: invokeCommand,
  me: fetchMe,
  resetAgentState: resetAccountState,
  afterAccountActivated: () => migrateLegacySyncMarks(),
});
