import { currentModelId } from "../account/accountStore";
import { accountStore } from "../account/mainAccount";
import { SignInGate } from "../account/SignInGate";
import { setModelSource, submitTask } from "../agent/useAgent";
import { OnboardingGate } from "../onboarding/OnboardingGate";
import { AppShell } from "../shell/AppShell";

setModelSource(() => currentModelId(accountStore.get()));

export function MainView() {
  return (
    <SignInGate store={accountStore}>
      <OnboardingGate>{(finishedNow) => <AppShell startExpanded={finishedNow} submit={submitTask} />}</OnboardingGate>
    </SignInGate>
  );
}
