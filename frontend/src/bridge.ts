// The page's way to the program: named commands with JSON replies, and named events broadcast
// to every window. The program's web view installs `__MARROWLIGHT__` before any page script runs;
// tests install a fake in its place.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

// What the program's init script provides. `invoke` resolves with the reply value, or rejects
// with the command's error text.
export interface NativeBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: EventHandler): UnlistenFn;
  // The page's first view is subscribed: events the program sent while the page was starting
  // are handed over now. Bridges that never hold events have none.
  ready?(): void;
}

export const BRIDGE_MISSING = "The program's bridge is not available.";

function nativeBridge(): NativeBridge | undefined {
  return (globalThis as { __MARROWLIGHT__?: NativeBridge }).__MARROWLIGHT__;
}

// The failure of a command always reaches callers as its plain error text.
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Calls a program command with a JSON argument object; yields its reply, or rejects with the
// command's error text (a string).
export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) throw BRIDGE_MISSING;
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

// Subscribes to a program event; yields the function that ends the subscription (calling it
// more than once is harmless).
export async function listenEvent<T = unknown>(
  name: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  const bridge = nativeBridge();
  if (!bridge) throw BRIDGE_MISSING;
  let unlisten: UnlistenFn | undefined = bridge.listen(name, handler as EventHandler);
  return () => {
    unlisten?.();
    unlisten = undefined;
  };
}

// Says the page is listening; see NativeBridge.ready.
export function pageReady() {
  nativeBridge()?.ready?.();
}

export const invoke = invokeCommand;
export const listen = listenEvent;
