// The setup progress the backend keeps for this account and device, and the reports that move it
// on. Failures are logged and lost: the next report sends whatever is still missing.
import { onboardingApi } from "../backend/endpoints";
import { createStore, type Store } from "../store";
import { unsatisfied, type OnboardingEvent, type OnboardingState, type StepName } from "./steps";

export interface OnboardingStoreState {
  state: OnboardingState | null;
  deviceId: string | null;
}

export interface OnboardingReply {
  state?: OnboardingState | null;
  deviceId?: string | null;
}

export interface OnboardingApi {
  get(): Promise<OnboardingReply>;
  patch(body: Record<string, unknown>): Promise<OnboardingReply>;
}

export interface OnboardingStore extends Store<OnboardingStoreState> {
  load(): Promise<OnboardingState | null>;
  send(body: Record<string, unknown>): Promise<void>;
  report(events: OnboardingEvent[]): Promise<void>;
  reset(): void;
}

export function createOnboardingStore(api: OnboardingApi): OnboardingStore {
  const store = createStore<OnboardingStoreState>({ state: null, deviceId: null });

  function keep(reply: OnboardingReply) {
    store.set({ state: reply?.state ?? null, deviceId: reply?.deviceId ?? null });
  }

  async function load() {
    try {
      const reply = await api.get();
      keep(reply);
      return store.get().state;
    } catch (error) {
      console.warn("[onboarding] load failed", error);
      return null;
    }
  }

  async function send(body: Record<string, unknown>) {
    try {
      keep(await api.patch(body));
    } catch (error) {
      console.warn("[onboarding] update failed", error);
    }
  }

  async function report(events: OnboardingEvent[]) {
    const { state, deviceId } = store.get();
    const rest = unsatisfied(state, deviceId, events);
    if (rest.length > 0) await send({ events: rest });
  }

  function reset() {
    store.set({ state: null, deviceId: null });
  }

  return { ...store, load, send, report, reset };
}

export const onboardingStore = createOnboardingStore({
  get: () => onboardingApi.get<OnboardingReply>(),
  patch: (body) => onboardingApi.patch<OnboardingReply>(body),
});

export function reportOnboardingStep(step: StepName) {
  void onboardingStore.report([{ step, status: "done" }]);
}

// Ties the next task submitted through the run flow to the step "first_task_done".
export function createFirstTaskWatch(report: (step: StepName) => void) {
  const watch = {
    armed: false,
    running: false,
    noteTaskSent() {
      watch.running = watch.armed;
      watch.armed = false;
    },
    // ok: the run neither failed nor ended with "Stopped".
    noteTaskFinished(ok: boolean) {
      if (watch.running && ok) report("first_task_done");
      watch.running = false;
    },
  };
  return watch;
}

export const firstTaskWatch = createFirstTaskWatch(reportOnboardingStep);
