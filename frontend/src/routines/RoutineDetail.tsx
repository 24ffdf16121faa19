// One routine with its runs: test it, confirm the test, run it now, pause or resume, edit, delete.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { ArrowLeft, Play, Trash2 } from "lucide-react";

import { errorText } from "../account/accountStore";
import { routinesApi } from "../backend/endpoints";
import { useStore } from "../store";
import {
  AGENT_BUSY,
  ROUTINE_STATUS_LABELS,
  RUN_STATUS_LABELS,
  TRIGGER_LABELS,
  awaitingConfirmation,
  currentTest,
  inputLabels,
  isInFlight,
  scheduleText,
  type Routine,
  type RoutineRun,
} from "./model";
import { RoutineEditor } from "./RoutineEditor";
import { runQueuedRun } from "./runRoutine";
import { isAgentBusy, routineRunStore } from "./stores";

export interface RoutineReply {
  routine: Routine;
  runs: RoutineRun[];
}

const dateTime = (ms: number) => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms));

function RunRow({ run }: { run: RoutineRun }) {
  const bad = run.status === "failed" || run.status === "missed";
  return (
    <li className="routine-run" data-run-status={run.status}>
      <div className="routine-run__head">
        <span className="routine-run__trigger">{TRIGGER_LABELS[run.trigger] ?? run.trigger}</span>
        <span className="routine-run__time">{dateTime(run.finishedAt ?? run.queuedAt)}</span>
      </div>
      <div className={`routine-run__status${bad ? " routine-error" : ""}`}>
        {RUN_STATUS_LABELS[run.status] ?? run.status}
        {run.error ? ` · ${run.error}` : ""}
      </div>
      {run.summary && <div className="routine-run__summary">{run.summary}</div>}
    </li>
  );
}

function InputsForm({ labels, onCancel, onRun }: { labels: string[]; onCancel: () => void; onRun: (values: Record<string, string>) => void }) {
  const [values, setValues] = useState<Record<string, string>>({});
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onRun(values);
  };
  return (
    <form className="routine-inputs" onSubmit={submit}>
      {labels.map((label, index) => (
        <label key={label} className="routine-inputs__field">
          <span>{label}</span>
          <input
            className="field routine-field"
            autoFocus={index === 0}
            value={values[label] ?? ""}
            onChange={(e) => setValues({ ...values, [label]: e.target.value })}
          />
        </label>
      ))}
      <div className="settings-buttons">
        <button type="button" className="btn-soft btn-small" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="btn-primary btn-small">
          <Play size={12} /> Run
        </button>
      </div>
    </form>
  );
}

export function RoutineDetail({
  initial,
  onBack,
  onChanged,
}: {
  initial: RoutineReply;
  onBack: () => void;
  // The list behind the detail reloads.
  onChanged: () => void;
}) {
  const [reply, setReply] = useState(initial);
  const [working, setWorking] = useState(false);
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ trigger: "test" | "manual"; labels: string[] } | null>(null);
  const executing = useStore(routineRunStore, (s) => s.runId !== null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { routine, runs } = reply;
  const id = routine.id;
  const reload = useCallback(async () => {
    try {
      const next = await routinesApi.get<RoutineReply>(id);
      if (mounted.current) setReply(next);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
    onChanged();
  }, [id, onChanged]);

  // Runs an action: buttons off while it works, its failure shown, then the detail and the list
  // reload.
  const act = async (work: () => Promise<void>) => {
    setWorking(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
    await reload();
    if (mounted.current) setWorking(false);
  };

  const start = (trigger: "test" | "manual", values: Record<string, string>) =>
    act(async () => {
      if (isAgentBusy()) throw new Error(AGENT_BUSY);
      const run =
        trigger === "test" ? await routinesApi.startLocalTest<RoutineRun>(id) : await routinesApi.startLocalRun<RoutineRun>(id);
      await reload();
      void runQueuedRun(run, values).then(() => reload());
    });

  const ask = (trigger: "test" | "manual") => {
    if (isAgentBusy()) {
      setError(AGENT_BUSY);
      return;
    }
    const labels = inputLabels(routine.instructions);
    if (labels.length > 0) setAsking({ trigger, labels });
    else void start(trigger, {});
  };

  if (editing) {
    return (
      <RoutineEditor
        routine={routine}
        onCancel={() => setEditing(false)}
        onSaved={() => {
          setEditing(false);
          void reload();
        }}
      />
    );
  }

  const test = currentTest(routine, runs);
  const awaiting = awaitingConfirmation(routine, runs);
  const inFlight = runs.some(isInFlight) || executing;
  const mainTest = routine.status === "draft" && !awaiting;

  return (
    <div className="routine-detail" data-routine={routine.id}>
      <button type="button" className="text-btn routine-back" onClick={onBack}>
        <ArrowLeft size={13} /> All routines
      </button>
      <div className="routine-box">
        <div className="routine-box__head">
          <div>
            <div className="routine-box__name">{routine.name}</div>
            <div className="settings-row__note routine-box__state">
              {ROUTINE_STATUS_LABELS[routine.status]} · {scheduleText(routine.schedule)}
            </div>
          </div>
          <span className="chat-frame__spacer" />
          <button type="button" className="btn-soft btn-small" onClick={() => setEditing(true)}>
            Edit
          </button>
          <button
            type="button"
            className="icon-btn"
            title="Delete routine"
            aria-label="Delete routine"
            disabled={working}
            onClick={() =>
              void (async () => {
                setWorking(true);
                setError(null);
                try {
                  await routinesApi.remove(id);
                  onBack();
                } catch (failure) {
                  if (mounted.current) {
                    setError(errorText(failure));
                    setWorking(false);
                  }
                }
              })()
            }
          >
            <Trash2 size={14} />
          </button>
        </div>
        <p className="routine-box__instructions selectable">{routine.instructions}</p>
        {routine.enabled && routine.nextRunAt !== null && (
          <p className="settings-row__note routine-box__next">Next run {dateTime(routine.nextRunAt)}</p>
        )}
        {awaiting && <p className="routine-box__ask">Did the test do what you expected?</p>}
        {error && <p className="routine-error">{error}</p>}
        {asking ? (
          <InputsForm
            labels={asking.labels}
            onCancel={() => setAsking(null)}
            onRun={(values) => {
              const { trigger } = asking;
              setAsking(null);
              void start(trigger, values);
            }}
          />
        ) : (
          <div className="settings-buttons routine-actions">
            {awaiting && test && (
              <button type="button" className="btn-primary btn-small" disabled={working} onClick={() => void act(() => routinesApi.confirmTest(id, test.id).then(() => {}))}>
                Looks good, schedule it
              </button>
            )}
            <button
              type="button"
              className={`${mainTest ? "btn-primary" : "btn-soft"} btn-small`}
              disabled={working || inFlight}
              onClick={() => ask("test")}
            >
              {test ? "Test again" : "Test run now"}
            </button>
            {routine.lastTestPassedAt !== null && routine.status !== "draft" && (
              <>
                <button type="button" className="btn-soft btn-small" disabled={working || inFlight} onClick={() => ask("manual")}>
                  Run now
                </button>
                <button
                  type="button"
                  className="btn-soft btn-small"
                  disabled={working}
                  onClick={() => void act(() => routinesApi.update(id, { enabled: !routine.enabled }).then(() => {}))}
                >
                  {routine.enabled ? "Pause schedule" : "Resume schedule"}
                </button>
              </>
            )}
          </div>
        )}
      </div>
      {runs.length === 0 ? (
        <p className="settings-row__note">No runs yet.</p>
      ) : (
        <ul className="routine-runs">
          {runs.map((run) => (
            <RunRow key={run.id} run={run} />
          ))}
        </ul>
      )}
    </div>
  );
}
