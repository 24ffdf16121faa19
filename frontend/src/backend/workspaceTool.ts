// One workspace tool of the Marrowlight backend, called over its JSON-RPC endpoint.
import { backendRequest } from "./request";

let nextId = 1;

const INVALID = "Invalid Marrowlight response";
const FAILED = "Marrowlight request failed";

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function envelopeOf(body: unknown): Record<string, unknown> | null {
  if (isObject(body)) return body;
  if (typeof body !== "string") return null;
  try {
    const parsed = JSON.parse(body);
    if (isObject(parsed)) return parsed;
  } catch {
    // an event stream
  }
  let found: Record<string, unknown> | null = null;
  for (const line of body.split(/\r?\n/)) {
    if (!line.startsWith("data:")) continue;
    try {
      const parsed = JSON.parse(line.slice(5).trim());
      if (isObject(parsed) && ("result" in parsed || "error" in parsed)) found = parsed;
    } catch {
      // not JSON: skipped
    }
  }
  return found;
}

export async function callWorkspaceTool(name: string, args: Record<string, unknown>): Promise<unknown> {
  const id = nextId++;
  const reply = await backendRequest("POST", "/api/computer/mcp", {
    jsonrpc: "2.0",
    id,
    method: "tools/call",
    params: { name, arguments: args },
  });
  if (reply.status < 200 || reply.status > 299) throw new Error("mcp_request_failed");
  const envelope = envelopeOf(reply.body);
  if (!envelope) throw new Error(INVALID);
  if (isObject(envelope.error)) {
    throw new Error(typeof envelope.error.message === "string" ? envelope.error.message : FAILED);
  }
  const result = envelope.result;
  if (!isObject(result)) throw new Error(INVALID);
  const content = Array.isArray(result.content) ? result.content : [];
  const entry = content.find((c) => isObject(c) && typeof c.text === "string") as { text: string } | undefined;
  const text = entry?.text;
  if (result.isError === true) throw new Error(text ?? FAILED);
  if (isObject(result.structuredContent)) return result.structuredContent;
  if (text === undefined) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
