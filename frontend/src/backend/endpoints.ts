// The backend's endpoints, one function each. Ids are percent-encoded as URI components so that
// an id can never change which endpoint is called.
import { backendCall, backendRequest, type BackendResponse } from "./request";

const BASE = "/api/computer";

type Json = Record<string, unknown>;

export const INVALID_ID = "Invalid id";

// "." and ".." (encoded or not) are steps of the path to a URL parser: no id can be either.
function at(id: string): string {
  if (id === "." || id === "..") throw new Error(INVALID_ID);
  return encodeURIComponent(id);
}

// One member of a reply object; undefined when the reply is not an object.
function member<T>(body: unknown, key: string): T {
  if (body !== null && typeof body === "object") return (body as Json)[key] as T;
  return undefined as T;
}

export function getMe<T = Json>(): Promise<T> {
  return backendCall<T>("GET", `${BASE}/me`);
}

export const threadsApi = {
  async list<T = unknown>(): Promise<T[]> {
    return member<T[]>(await backendCall("GET", `${BASE}/threads?limit=200`), "threads");
  },
  async get<T = unknown>(id: string): Promise<T> {
    return member<T>(await backendCall("GET", `${BASE}/threads/${at(id)}`), "thread");
  },
  // Upload and delete read the status themselves (409, 204, 404 mean something to the caller).
  async upload(id: string, body: unknown): Promise<BackendResponse> {
    return backendRequest("PUT", `${BASE}/threads/${at(id)}`, body);
  },
  async remove(id: string): Promise<BackendResponse> {
    return backendRequest("DELETE", `${BASE}/threads/${at(id)}`);
  },
};

export const onboardingApi = {
  get<T = Json>(): Promise<T> {
    return backendCall<T>("GET", `${BASE}/onboarding`);
  },
  // Either {events} or {awaitingApproval}.
  patch<T = Json>(body: Json): Promise<T> {
    return backendCall<T>("PATCH", `${BASE}/onboarding`, body);
  },
};

export const routinesApi = {
  async list<T = unknown>(): Promise<T[]> {
    return member<T[]>(await backendCall("GET", `${BASE}/routines`), "routines");
  },
  async get<T = Json>(id: string): Promise<T> {
    return backendCall<T>("GET", `${BASE}/routines/${at(id)}`);
  },
  async create<T = unknown>(routine: {
    name: string;
    instructions: string;
    schedule: unknown;
  }): Promise<T> {
    const body = { name: routine.name, instructions: routine.instructions, schedule: routine.schedule };
    return member<T>(await backendCall("POST", `${BASE}/routines`, body), "routine");
  },
  async update<T = unknown>(id: string, changes: Json): Promise<T> {
    return member<T>(await backendCall("PATCH", `${BASE}/routines/${at(id)}`, changes), "routine");
  },
  async remove(id: string): Promise<void> {
    await backendCall("DELETE", `${BASE}/routines/${at(id)}`);
  },
  async startLocalTest<T = unknown>(id: string): Promise<T> {
    const body = { trigger: "test", runOnThisDevice: true };
    return member<T>(await backendCall("POST", `${BASE}/routines/${at(id)}/runs`, body), "run");
  },
  async startLocalRun<T = unknown>(id: string): Promise<T> {
    const body = { trigger: "manual", runOnThisDevice: true };
    return member<T>(await backendCall("POST", `${BASE}/routines/${at(id)}/runs`, body), "run");
  },
  async confirmTest<T = unknown>(id: string, runId: string): Promise<T> {
    const body = { runId, activate: true };
    return member<T>(await backendCall("POST", `${BASE}/routines/${at(id)}/confirm`, body), "routine");
  },
};

export const runsApi = {
  async claim<T = unknown>(): Promise<T | null> {
    return member<T | null>(await backendCall("POST", `${BASE}/runs/claim`, null), "run") ?? null;
  },
  // Waits up to `waitSeconds` on the backend for the next run; `hold` names origins whose runs
  // are held back.
  async waitForNext<T = unknown>(waitSeconds: number, hold: string[] = []): Promise<T | null> {
    const query = new URLSearchParams({ wait: String(waitSeconds) });
    if (hold.length > 0) query.set("hold", hold.join(","));
    const body = await backendCall("GET", `${BASE}/runs/next?${query.toString()}`);
    return member<T | null>(body, "run") ?? null;
  },
  async report<T = unknown>(id: string, body: Json): Promise<T> {
    return member<T>(await backendCall("PATCH", `${BASE}/runs/${at(id)}`, body), "run");
  },
};

// Telemetry and workspace-tool calls read the raw reply themselves.
export function postTelemetry(events: unknown[]): Promise<BackendResponse> {
  return backendRequest("POST", `${BASE}/telemetry`, { events });
}

export function postMcp(request: Json): Promise<BackendResponse> {
  return backendRequest("POST", `${BASE}/mcp`, request);
}
