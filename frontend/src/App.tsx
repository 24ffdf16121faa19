import { createAccountStore, currentModelId, fetchMe } from "./account/accountStore";
import { SignInGate } from "./account/SignInGate";
import { resetAgentState } from "./agent/agentStore";
import { setModelSource, submitTask } from "./agent/useAgent";
import { invokeCommand } from "./bridge";
import { migrateLegacySyncMarks } from "./history/history";
import { AppShell } from "./shell/AppShell";
import type { ViewName } from "./views/chooseView";
import { BorderView } from "./voice/BorderView";
import { DictationView } from "./voice/DictationView";
import { PushToTalkView } from "./voice/PushToTalkView";

function MainView() {
  return (
    <SignInGate store={accountStore}>
      <AppShell submit={submitTask} />
    </SignInGate>
  );
}

// One per page; only the main window's page reads it.
const accountStore = createAccountStore({
  invoke: invokeCommand,
  me: fetchMe,
  resetAgentState,
  afterAccountActivated: () => migrateLegacySyncMarks(),
});

setModelSource(() => currentModelId(accountStore.get()));

const VIEWS: Record<ViewName, () => React.JSX.Element> = {
  border: BorderView,
  voice: PushToTalkView,
  dictation: DictationView,
  main: MainView,
};

export function App({ view }: { view: ViewName }) {
  const View = VIEWS[view];
  return (
    <div className="view" data-view={view}>
      <View />
    </div>
  );
}
