// Shows the app to a signed-in user whose account may use it, and the signed-out card otherwise.
import { useEffect, useRef, type ReactNode } from "react";
import { LogOut, X } from "lucide-react";

import { invokeCommand } from "../bridge";
import { useThreadSync } from "../history/useThreadSync";
import { linkOnboarding } from "../routines/onboardingLink";
import { useRunPickup } from "../routines/pickup";
import { firstJobLink } from "../routines/stores";
import { useIdleSignOut } from "../settings/idleSignOut";
import { useWindowDrag } from "../shell/useWindowDrag";
import { useStore } from "../store";
import { BrandMark } from "../ui/BrandMark";
import { useEvent } from "../ui/useEvent";
import { WorkingDots } from "../ui/WorkingDots";
import type { AccountStore, AccountStatus } from "./accountStore";
import { CARD_WINDOW } from "./cardWindow";

// Read by the pickup before each wait.
const holdFirstJob = () => firstJobLink.get().hold;

export function SignInGate({ store, children }: { store: AccountStore; children: ReactNode }) {
  const status = useStore(store, (state) => state.status);
  useEffect(() => {
    void store.refresh();
  }, [store]);
  useEvent("auth:changed", () => void store.refresh());
  useThreadSync(status === "signedIn");
  useEffect(() => linkOnboarding(), []);
  useRunPickup(status === "signedIn", { holdOnboardingFirstJob: holdFirstJob });
  useIdleSignOut(status === "signedIn", () => void store.signOut());
  return status === "signedIn" ? <>{children}</> : <SignedOutCard store={store} />;
}

function placeCard(reveal: boolean) {
  invokeCommand("set_window_state", { ...CARD_WINDOW, reveal }).catch((error) =>
    console.error("[auth] could not size the window:", error),
  );
}

function SignedOutCard({ store }: { store: AccountStore }) {
  const { status, error } = useStore(store, (state) => state);
  const loading = status === "loading";
  useEffect(() => placeCard(!loading), [loading]);
  useEvent("floating-bar:open", () => placeCard(true));

  return (
    <GateCard>
      {loading ? <WorkingDots /> : status === "notEnabled" ? <NotEnabled store={store} /> : <SignIn store={store} status={status} error={error} />}
    </GateCard>
  );
}

function GateCard({ children }: { children: ReactNode }) {
  const { onMouseDown } = useWindowDrag();
  return (
    <div className="app-panel app-panel--floating gate-card" data-card="sign-in">
      <div className="gate-card__bar" onMouseDown={onMouseDown}>
        <BrandMark size="xs" />
        <button
          type="button"
          className="icon-btn icon-btn--close"
          aria-label="Hide"
          title="Hide"
          onClick={() => invokeCommand("hide_main_window").catch(() => {})}
        >
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <div className="gate-card__body">{children}</div>
    </div>
  );
}

function NotEnabled({ store }: { store: AccountStore }) {
  return (
    <>
      <h1 className="gate-card__title">Computer use isn't enabled yet</h1>
      <p className="gate-card__text">
        Your Marrowlight account doesn't have access to Marrowlight Computer. Contact your administrator or
        Marrowlight support to turn it on.
      </p>
      <button type="button" className="text-btn" onClick={() => void store.signOut()}>
        <LogOut size={14} strokeWidth={2} />
        Sign out
      </button>
    </>
  );
}

function SignIn({ store, status, error }: { store: AccountStore; status: AccountStatus; error: string | null }) {
  const waiting = status === "signingIn";
  const signIn = useRef(() => void store.signIn()).current;
  return (
    <>
      <BrandMark size="md" wordmark={false} />
      <h1 className="gate-card__title">Sign in to Marrowlight Computer</h1>
      <p className="gate-card__text">
        {waiting
          ? "Finish signing in in your browser, then come back here."
          : "Use your Marrowlight account. Your tasks sync to your account so you can review them on the web."}
      </p>
      <button type="button" className="btn-primary" disabled={waiting} onClick={signIn}>
        {waiting ? <span className="sweep-text sweep-text--light">Waiting for browser</span> : "Sign in with Marrowlight"}
      </button>
      {waiting && (
        <button type="button" className="text-btn" onClick={signIn}>
          Open browser again
        </button>
      )}
      {error && <p className="gate-card__error">{error}</p>}
    </>
  );
}
