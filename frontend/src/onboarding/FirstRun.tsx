// The first run's two surfaces in the chat panel: the empty transcript with its suggestions and
// the first-job card, and the note shown while that first job runs.
import { useEffect, useState } from "react";
import { ShieldCheck } from "lucide-react";

import { agentStore } from "../agent/agentStore";
import { useStore } from "../store";
import { routineRuns, useRoutineRunId } from "./firstJob";
import { openWelcomePage, welcomePageUrl } from "./links";
import { FIRST_TASK_RUN, firstJobStartedKey, readMark, writeMark } from "./marks";
import { onboardingStore } from "./onboardingStore";
import { firstJobWaiting } from "./steps";

export const SUGGESTIONS = [
  "Do my Marrowlight tasks in the app I have open",
  "Pre-chart tomorrow's patients",
  "Put my last note into the chart",
] as const;

export function EmptyTranscript({ onPickPrompt }: { onPickPrompt: (text: string) => void }) {
  const state = useStore(onboardingStore, (s) => s.state);
  const routineRunId = useRoutineRunId();
  const [suggest] = useState(() => readMark(FIRST_TASK_RUN) !== "1");
  const [starting, setStarting] = useState(false);
  const [welcomeUrl, setWelcomeUrl] = useState<string | null>(null);
  const runId = state?.firstTask?.runId ?? "";
  const showCard = firstJobWaiting(state) && !routineRunId && readMark(firstJobStartedKey(runId)) !== "1";

  useEffect(() => {
    if (!suggest) return;
    let current = true;
    welcomePageUrl().then(
      (url) => current && setWelcomeUrl(url),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [suggest]);

  const start = async () => {
    const runs = routineRuns();
    if (runs.isAgentBusy() || agentStore.get().isRunning) return;
    setStarting(true);
    try {
      const run = await runs.claim();
      if (run) await runs.runQueuedRun(run);
    } catch (error) {
      console.warn("[onboarding] first job start failed", error);
    } finally {
      setStarting(false);
    }
  };

  return (
    <div className="empty-transcript">
      <img className="empty-transcript__hero pixel-idle" src="/ml-pixel-hero.png" alt="" draggable={false} />
      <h2 className="empty-transcript__title">What should I do?</h2>
      <p className="empty-transcript__text">Describe a task and I'll take it from here.</p>
      {showCard ? (
        <div className="glass-card first-job-card" aria-label="Your first job is ready">
          <div className="first-job-card__title">Your first job is ready</div>
          <p className="first-job-card__text">You sent it from the web. Approve it on the card when it asks.</p>
          <button type="button" className="btn-primary" disabled={starting} onClick={() => void start()}>
            {starting ? "Starting…" : "Start it now"}
          </button>
        </div>
      ) : (
        suggest && (
          <div className="empty-transcript__suggestions">
            {SUGGESTIONS.map((text) => (
              <button key={text} type="button" className="btn-soft empty-transcript__suggestion" onClick={() => onPickPrompt(text)}>
                {text}
              </button>
            ))}
            <button
              type="button"
              className="text-btn empty-transcript__link"
              onClick={() => openWelcomePage(welcomeUrl).catch((error) => console.warn("[onboarding] could not open the welcome page", error))}
            >
              How it works
            </button>
          </div>
        )
      )}
    </div>
  );
}

export function FirstJobNotice() {
  const routineRunId = useRoutineRunId();
  const firstRunId = useStore(onboardingStore, (s) => s.state?.firstTask?.runId ?? null);
  const awaitingApproval = useStore(agentStore, (s) => s.pendingApproval !== null);
  const applies = !!routineRunId && routineRunId === firstRunId;

  useEffect(() => {
    if (routineRunId) void onboardingStore.load();
  }, [routineRunId]);

  useEffect(() => {
    if (applies && routineRunId) writeMark(firstJobStartedKey(routineRunId), "1");
  }, [applies, routineRunId]);

  useEffect(() => {
    if (applies) void onboardingStore.send({ awaitingApproval });
  }, [applies, awaitingApproval]);

  if (!applies) return null;
  return (
    <div className="first-job-notice" role="status">
      <ShieldCheck size={14} />
      This is your first job. Approve it on the card when it asks.
    </div>
  );
}
