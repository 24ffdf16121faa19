import { currentModelId } from "./account/accountStore";
import { accountStore } from "./account/mainAccount";
import { SignInGate } from "./account/SignInGate";
import { OnboardingGate } from "./onboarding/OnboardingGate";
import { setModelSource, submitTask } from "./agent/useAgent";
import { AppShell } from "./shell/AppShell";
import type { ViewName } from "./views/chooseView";
import { BorderView } from "./voice/BorderView";
import { DictationView } from "./voice/DictationView";
import { PushToTalkView } from "./voice/PushToTalkView";

function MainView() {
  return (
    <SignInGate store={accountStore}>
      <OnboardingGate>{(finishedNow) => <AppShell startExpanded={finishedNow} submit={submitTask} />}</OnboardingGate>
    </SignInGate>
  );
}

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
