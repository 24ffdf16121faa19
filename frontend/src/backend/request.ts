// Requests to the Marrowlight backend, always through the program's `backend_request` command:
// the program adds the account's token and keeps the page away from the network.
import { invokeCommand } from "../bridge";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

// The raw reply: every HTTP status is a reply. The body is the parsed JSON, the raw text when it
// is not JSON, or null when the reply was empty.
export interface BackendResponse<T = unknown> {
  status: number;
  body: T | string | null;
}

// A reply whose status lies outside 200-299.
export class BackendError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string) {
    super(`${code} (HTTP ${status})`);
    this.name = "BackendError";
    this.status = status;
    this.code = code;
  }
}

// The reply's "error" member when the body is an object holding it as text.
export function errorCodeOf(body: unknown): string {
  if (body !== null && typeof body === "object" && !Array.isArray(body)) {
    const code = (body as { error?: unknown }).error;
    if (typeof code === "string") return code;
  }
  return "request_failed";
}

export function backendRequest<T = unknown>(
  method: HttpMethod,
  path: string,
  body?: unknown,
): Promise<BackendResponse<T>> {
  return invokeCommand<BackendResponse<T>>("backend_request", {
    method,
    path,
    body: body === undefined ? null : body,
  });
}

// backendRequest, failing with BackendError on a status outside 200-299; yields the body. A
// failure of the command itself (an unreachable backend) passes through unchanged.
export async function backendCall<T = unknown>(
  method: HttpMethod,
  path: string,
  body?: unknown,
): Promise<T> {
  const reply = await backendRequest<T>(method, path, body);
  if (reply.status < 200 || reply.status > 299) {
    throw new BackendError(reply.status, errorCodeOf(reply.body));
  }
  return reply.body as T;
}
