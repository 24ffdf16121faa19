// Stands between the sign-in gate and the app: while this computer's setup is not finished it fills
// the main window with the five-step setup guide, afterwards it renders the app.
import { useCallback, useEffect, useState, type ReactNode } from "react";

import { accountStore as defaultAccountStore } from "../account/mainAccount";
import type { AccountStore } from "../account/accountStore";
import { invokeCommand } from "../bridge";
import { sharedWorkstationChanged } from "../settings/idleSignOut";
import { REOPEN_ONBOARDING } from "../settings/SettingsView";
import { useStore } from "../store";
import { useEvent } from "../ui/useEvent";
import { setGuideShowing } from "./firstJob";
import { Guide } from "./Guide";
import { isLocallyDone, localDoneKey, writeMark } from "./marks";
import { firstTaskWatch, onboardingStore } from "./onboardingStore";
import { useOnboardingProgress } from "./useOnboardingProgress";
import { permissionSkips, type PermissionStates } from "./steps";

export { REOPEN_ONBOARDING };
export const GUIDE_WINDOW = { width: 440, height: 600, placement: "anchored", focus: true, reveal: true } as const;
export const STATUS_POLL_MS = 2_000;

type Content = (finishedNow: boolean) => ReactNode;

export function OnboardingGate({ children, accountStore = defaultAccountStore }: { children: Content; accountStore?: AccountStore }) {
  const accountId = useStore(accountStore, (s) => s.account?.user?.id ?? null);
  if (!accountId) return <>{children(false)}</>;
  // A change of account starts the gate afresh.
  return (
    <GateForAccount key={accountId} accountId={accountId} accountStore={accountStore}>
      {children}
    </GateForAccount>
  );
}

function placeGuide() {
  invokeCommand("set_window_state", { ...GUIDE_WINDOW }).catch(() => {});
}

function GateForAccount({ accountId, accountStore, children }: { accountId: string; accountStore: AccountStore; children: Content }) {
  const email = useStore(accountStore, (s) => s.account?.user?.email ?? "");
  const [step, setStep] = useState(0);
  const [open, setOpen] = useState<"open" | "closed" | null>(null);
  const [keptSetupDone, setKeptSetupDone] = useState<boolean | undefined>(undefined);
  const [finishedNow, setFinishedNow] = useState(false);
  const [permissions, setPermissions] = useState<PermissionStates | null>(null);
  const [shared, setShared] = useState(false);
  const [dictationWorked, setDictationWorked] = useState(false);

  const localDone = isLocallyDone(accountId);
  const active = open === "open" || (open === null && !localDone);
  const progress = useOnboardingProgress({ accountId, step, active, permissions, dictationWorked });

  // The first known answer is kept while this account stays signed in in this page.
  useEffect(() => {
    if (keptSetupDone !== undefined || progress.macSetupDone === undefined) return;
    setKeptSetupDone(progress.macSetupDone);
    if (progress.macSetupDone && !isLocallyDone(accountId)) writeMark(localDoneKey(accountId), "done");
  }, [progress.macSetupDone, keptSetupDone, accountId]);

  const hidden = open === "open" ? false : open === "closed" || localDone || keptSetupDone === true;

  useEffect(() => {
    setGuideShowing(!hidden);
  }, [hidden]);
  useEffect(() => () => setGuideShowing(false), []);

  useEffect(() => {
    const replay = () => {
      setStep(0);
      setDictationWorked(false);
      setOpen("open");
    };
    window.addEventListener(REOPEN_ONBOARDING, replay);
    return () => window.removeEventListener(REOPEN_ONBOARDING, replay);
  }, []);

  // The states the guide shows, read at once and every 2 s while it shows.
  useEffect(() => {
    if (hidden) return;
    let current = true;
    const read = () => {
      invokeCommand<PermissionStates>("check_permissions").then(
        (states) => current && states && setPermissions(states),
        () => {},
      );
      invokeCommand<boolean>("get_shared_workstation").then(
        (on) => current && setShared(on === true),
        () => {},
      );
    };
    read();
    const timer = setInterval(read, STATUS_POLL_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [hidden]);

  const finish = useCallback(() => {
    writeMark(localDoneKey(accountId), "done");
    void progress.skipMacSetup();
    if (!progress.firstJobWaiting) firstTaskWatch.armed = true;
    setFinishedNow(true);
    setOpen("closed");
  }, [accountId, progress]);

  const skip = useCallback(() => {
    if (step === 1) void onboardingStore.report(permissionSkips(permissions));
    if (step === 3 && !dictationWorked) void onboardingStore.report([{ step: "dictation_tried", status: "skipped" }]);
    setStep((s) => Math.min(4, s + 1));
  }, [step, permissions, dictationWorked]);

  if (hidden) return <>{children(finishedNow)}</>;
  return (
    <GuideWindow onDictationWorked={() => setDictationWorked(true)}>
      <Guide
        step={step}
        email={email}
        permissions={permissions}
        shared={shared}
        dictationWorked={dictationWorked}
        firstJobWaiting={progress.firstJobWaiting}
        onShared={(next) => {
          setShared(next);
          invokeCommand("set_shared_workstation", { enabled: next }).then(sharedWorkstationChanged, () => {});
        }}
        onSignOut={() => void accountStore.signOut()}
        onBack={() => setStep((s) => Math.max(0, s - 1))}
        onSkip={skip}
        onContinue={() => setStep((s) => Math.min(4, s + 1))}
        onFinish={finish}
        onPermissions={setPermissions}
      />
    </GuideWindow>
  );
}

// The window the guide asks for, and the program's events that concern it while it shows.
function GuideWindow({ children, onDictationWorked }: { children: ReactNode; onDictationWorked: () => void }) {
  useEffect(placeGuide, []);
  useEvent("floating-bar:open", placeGuide);
  useEvent("floating-bar:collapse", () => void invokeCommand("hide_main_window").catch(() => {}));
  useEvent<{ phase?: string } | null>("dictation:phase", (payload) => {
    if (payload?.phase === "inserted" || payload?.phase === "copied") onDictationWorked();
  });
  return <>{children}</>;
}
