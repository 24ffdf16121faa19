// The account state of the main window's page: whether a usable account is signed in, and the
// operations that refresh it, sign in and sign out.
import { invokeCommand } from "../bridge";
import { BackendError, backendCall } from "../backend/request";
import { createStore, type Store } from "../store";

export type AccountStatus = "loading" | "signedOut" | "signingIn" | "signedIn" | "notEnabled";

export interface Account {
  user: { id: string; email?: string };
  model?: { id?: string };
}

export interface AccountState {
  status: AccountStatus;
  account: Account | null;
  error: string | null;
}

export interface AccountDeps {
  invoke: typeof invokeCommand;
  me: () => Promise<Account>;
  resetAgentState: () => void;
  // Runs once the program has made the signed-in user its current account.
  afterAccountActivated: () => Promise<void>;
}

export interface AccountStore extends Store<AccountState> {
  refresh(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
}

export const NOT_SIGNED_IN = "Not signed in. Sign in with Marrowlight to continue.";

export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return "Something went wrong";
}

export function createAccountStore(deps: AccountDeps): AccountStore {
  const store = createStore<AccountState>({ status: "loading", account: null, error: null });

  // The inbox runs nothing while the page is not signed in; while the session cannot even be
  // checked, the program answers its tasks with this error rather than leave them waiting.
  const reportBackendError = (error: string | null) =>
    void deps.invoke("set_inbox_backend_error", { error }).catch(() => {});

  // Each refresh applies its own outcome when it ends, so the last one to finish wins.
  async function refresh() {
    const wasSignedIn = store.get().status === "signedIn";
    const leave = (next: Partial<AccountState>) => {
      if (wasSignedIn) deps.resetAgentState();
      store.set(next);
    };
    try {
      const auth = await deps.invoke<{ signedIn: boolean }>("auth_status");
      if (!auth?.signedIn) {
        reportBackendError(null);
        // A sign-in in progress ends only with its own outcome.
        if (store.get().status !== "signingIn") leave({ status: "signedOut", account: null });
        return;
      }
      const account = await deps.me();
      reportBackendError(null);
      deps
        .invoke("set_active_account", { accountId: account.user.id })
        .then(() => deps.afterAccountActivated())
        .catch(() => {});
      store.set({ status: "signedIn", account, error: null });
    } catch (failure) {
      if (failure instanceof BackendError && failure.code === "computer_use_not_enabled") {
        reportBackendError(null);
        leave({ status: "notEnabled", account: null, error: null });
      } else if (failure instanceof BackendError && failure.status === 401) {
        reportBackendError(null);
        leave({ status: "signedOut", account: null, error: null });
      } else {
        reportBackendError(errorText(failure));
        leave({ status: "signedOut", account: null, error: errorText(failure) });
      }
    }
  }

  async function signIn() {
    store.set({ status: "signingIn", error: null });
    try {
      await deps.invoke("sign_in");
    } catch (failure) {
      store.set({ status: "signedOut", error: errorText(failure) });
      return;
    }
    await refresh();
  }

  async function signOut() {
    await deps.invoke("sign_out").catch(() => {});
    deps.resetAgentState();
    store.set({ status: "signedOut", account: null, error: null });
  }

  return { ...store, refresh, signIn, signOut };
}

// The model of every run: the signed-in account's.
export function currentModelId(state: AccountState): string {
  const id = state.account?.model?.id;
  if (!id) throw new Error(NOT_SIGNED_IN);
  return id;
}

export function fetchMe(): Promise<Account> {
  return backendCall<Account>("GET", "/api/computer/me");
}
