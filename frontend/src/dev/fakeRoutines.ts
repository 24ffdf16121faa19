// The backend's routines and runs endpoints for the fake bridge: routines with their runs, and a
// queue of runs that `GET /runs/next` hands out, holding the request open up to its `wait` seconds
// until one is queued. Every request stays in the fake's call log with its body.
import type { Routine, RoutineRun } from "../routines/model";

export interface BackendReplyLike {
  status: number;
  body: unknown;
}

export interface FakeRoutineRun extends RoutineRun {
  routineId: string | null;
}

export interface FakeRoutinesState {
  routines: Record<string, Routine>;
  runs: Record<string, FakeRoutineRun>;
  // Replies that take the place of the endpoint's own, by "METHOD path" (path as sent).
  backendOverrides: Record<string, BackendReplyLike>;
  // The time the fake backend stamps on what it makes.
  backendNow: number;
}

export function initialRoutinesState(): FakeRoutinesState {
  return { routines: {}, runs: {}, backendOverrides: {}, backendNow: Date.UTC(2026, 2, 2, 14, 30) };
}

const ROUTINES = "/api/computer/routines";
const RUNS = "/api/computer/runs";

type Waiter = () => void;
const waiters = new Set<Waiter>();
let counter = 0;

function notFound(): BackendReplyLike {
  return { status: 404, body: { error: "not_found" } };
}

function publicRun(run: FakeRoutineRun): RoutineRun {
  const { routineId: _routineId, ...rest } = run;
  return rest;
}

function takeQueued(state: FakeRoutinesState, hold: string[]): FakeRoutineRun | null {
  const queued = Object.values(state.runs)
    .filter((run) => run.status === "queued" && !(run.origin && hold.includes(run.origin)))
    .sort((a, b) => a.queuedAt - b.queuedAt)[0];
  if (!queued) return null;
  queued.status = "claimed";
  return queued;
}

// Queues a run for the pickup and wakes the polls waiting for one.
export function queueRun(state: FakeRoutinesState, run: Partial<FakeRoutineRun> & { id: string; prompt: string }) {
  state.runs[run.id] = {
    status: "queued",
    trigger: "schedule",
    queuedAt: state.backendNow,
    finishedAt: null,
    context: [],
    routineId: null,
    ...run,
  };
  for (const wake of [...waiters]) wake();
}

function nextRun(state: FakeRoutinesState, url: URL): Promise<BackendReplyLike> | BackendReplyLike {
  const wait = Number(url.searchParams.get("wait") ?? "0");
  const hold = (url.searchParams.get("hold") ?? "").split(",").filter((origin) => origin !== "");
  const now = takeQueued(state, hold);
  if (now || wait <= 0) return { status: 200, body: { run: now ? publicRun(now) : null } };
  return new Promise((resolve) => {
    const answer = (run: FakeRoutineRun | null) => {
      waiters.delete(wake);
      clearTimeout(timer);
      resolve({ status: 200, body: { run: run ? publicRun(run) : null } });
    };
    const wake = () => {
      const run = takeQueued(state, hold);
      if (run) answer(run);
    };
    const timer = setTimeout(() => answer(null), wait * 1000);
    waiters.add(wake);
  });
}

function startRun(state: FakeRoutinesState, routine: Routine, trigger: "test" | "manual"): FakeRoutineRun {
  counter += 1;
  const run: FakeRoutineRun = {
    id: `${routine.id}-run-${counter}`,
    routineId: routine.id,
    status: "claimed",
    trigger,
    queuedAt: state.backendNow,
    finishedAt: null,
    prompt: routine.instructions,
    context: [],
    routineRevision: routine.revision,
  };
  state.runs[run.id] = run;
  if (trigger === "test") routine.lastTestRunId = run.id;
  return run;
}

export function routinesBackend(
  state: FakeRoutinesState,
  method: string,
  path: string,
  body: unknown,
): Promise<BackendReplyLike> | BackendReplyLike | undefined {
  const override = state.backendOverrides[`${method} ${path}`];
  if (override) return override;
  const url = new URL(path, "http://backend.test");
  const at = url.pathname;
  const changes = (body ?? {}) as Record<string, unknown>;
  if (at === `${RUNS}/next` && method === "GET") return nextRun(state, url);
  if (at === `${RUNS}/claim` && method === "POST") {
    const run = takeQueued(state, []);
    return { status: 200, body: { run: run ? publicRun(run) : null } };
  }
  if (at.startsWith(`${RUNS}/`) && method === "PATCH") {
    const run = state.runs[decodeURIComponent(at.slice(RUNS.length + 1))];
    if (!run || at.slice(RUNS.length + 1).includes("/")) return notFound();
    Object.assign(run, changes);
    if (run.status !== "running") run.finishedAt = state.backendNow;
    return { status: 200, body: { run: publicRun(run) } };
  }
  if (at === ROUTINES) {
    if (method === "GET") return { status: 200, body: { routines: Object.values(state.routines) } };
    if (method === "POST") {
      counter += 1;
      const routine: Routine = {
        id: `routine-${counter}`,
        name: String(changes.name),
        instructions: String(changes.instructions),
        schedule: changes.schedule as Routine["schedule"],
        status: "draft",
        enabled: false,
        nextRunAt: null,
        lastTestRunId: null,
        lastTestPassedAt: null,
        revision: 1,
      };
      state.routines[routine.id] = routine;
      return { status: 200, body: { routine } };
    }
    return undefined;
  }
  if (!at.startsWith(`${ROUTINES}/`)) return undefined;
  const [rawId, tail, ...rest] = at.slice(ROUTINES.length + 1).split("/");
  const routine = state.routines[decodeURIComponent(rawId)];
  if (!routine || rest.length > 0) return notFound();
  if (tail === undefined) {
    if (method === "GET") {
      const runs = Object.values(state.runs)
        .filter((run) => run.routineId === routine.id)
        .sort((a, b) => b.queuedAt - a.queuedAt)
        .map(publicRun);
      return { status: 200, body: { routine, runs } };
    }
    if (method === "PATCH") {
      if (typeof changes.instructions === "string" && changes.instructions !== routine.instructions) {
        routine.revision += 1;
        routine.status = "draft";
      }
      Object.assign(routine, changes);
      if (routine.status !== "draft") routine.status = routine.enabled ? "active" : "paused";
      return { status: 200, body: { routine } };
    }
    if (method === "DELETE") {
      delete state.routines[routine.id];
      return { status: 204, body: null };
    }
    return undefined;
  }
  if (tail === "runs" && method === "POST") {
    return { status: 200, body: { run: publicRun(startRun(state, routine, changes.trigger === "test" ? "test" : "manual")) } };
  }
  if (tail === "confirm" && method === "POST") {
    routine.status = "active";
    routine.enabled = true;
    routine.lastTestPassedAt = state.backendNow;
    routine.nextRunAt = state.backendNow + 3_600_000;
    return { status: 200, body: { routine } };
  }
  return undefined;
}
