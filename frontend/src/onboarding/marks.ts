// The page's own marks of setup and first use. A storage that refuses access reads as absent and
// ignores writes.

export const FIRST_TASK_RUN = "marrowlight.computer.firstTaskRun";

export const localDoneKey = (accountId: string) => `ml-onboarding-${accountId}`;
export const syncedKey = (accountId: string) => `ml-onboarding-synced-${accountId}`;
export const firstJobStartedKey = (runId: string) => `marrowlight.computer.firstJobStarted.${runId}`;

export function readMark(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeMark(key: string, value: string) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // refused: the mark is simply not kept
  }
}

export const isLocallyDone = (accountId: string) => readMark(localDoneKey(accountId)) === "done";
