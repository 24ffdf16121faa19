// Keeps the backend's record of this computer's setup moving: what was reached is reported as
// done, what the user passed over as skipped, and the state is read back for the guide.
import { useCallback, useEffect, useRef } from "react";

import { useStore } from "../store";
import { isLocallyDone, readMark, syncedKey, writeMark } from "./marks";
import { onboardingStore as defaultStore, type OnboardingStore } from "./onboardingStore";
import { firstJobWaiting, grantedSteps, macSetupDone, openMacSteps, type PermissionStates } from "./steps";

export const STATE_POLL_MS = 4_000;

export interface ProgressInput {
  accountId: string;
  step: number;
  active: boolean;
  permissions: PermissionStates | null;
  dictationWorked: boolean;
  store?: OnboardingStore;
}

export function useOnboardingProgress({ accountId, step, active, permissions, dictationWorked, store = defaultStore }: ProgressInput) {
  const { state, deviceId } = useStore(store, (s) => s);
  const syncedOnce = useRef<string | null>(null);

  useEffect(() => {
    store.reset();
    syncedOnce.current = null;
  }, [accountId, store]);

  useEffect(() => {
    let current = true;
    void store.load().then(async (loaded) => {
      if (!loaded || !current) return;
      await store.report([
        { step: "app_installed", status: "done" },
        { step: "signed_in", status: "done" },
      ]);
      if (syncedOnce.current !== accountId && readMark(syncedKey(accountId)) !== "1" && isLocallyDone(accountId)) {
        syncedOnce.current = accountId;
        await store.report(openMacSteps(store.get().state, store.get().deviceId));
        writeMark(syncedKey(accountId), "1");
      }
    });
    return () => {
      current = false;
    };
  }, [accountId, step, store]);

  const granted = grantedSteps(permissions).join(",");
  useEffect(() => {
    if (!active || granted === "") return;
    void store.report(granted.split(",").map((step) => ({ step: step as never, status: "done" as const })));
  }, [active, granted, store]);

  const watching = active && step >= 3;
  useEffect(() => {
    if (!watching) return;
    const timer = setInterval(() => void store.load(), STATE_POLL_MS);
    return () => clearInterval(timer);
  }, [watching, store]);

  useEffect(() => {
    if (active && dictationWorked) void store.report([{ step: "dictation_tried", status: "done" }]);
  }, [active, dictationWorked, store]);

  const skipMacSetup = useCallback(async () => {
    const now = store.get();
    await store.report(openMacSteps(now.state, now.deviceId));
    writeMark(syncedKey(accountId), "1");
  }, [accountId, store]);

  return {
    macSetupDone: state ? macSetupDone(state, deviceId) : undefined,
    firstJobWaiting: firstJobWaiting(state),
    skipMacSetup,
  };
}
