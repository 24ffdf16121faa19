// The window's file drag-and-drop, as the program reports it: the page itself never learns a
// dropped file's path, so the program takes the drop and sends these to the window it landed on.
export const DRAG_ENTER = "window:drag-enter";
export const DRAG_OVER = "window:drag-over";
export const DRAG_DROP = "window:drag-drop";
export const DRAG_LEAVE = "window:drag-leave";

// The payload of DRAG_DROP: the dropped files' absolute paths.
export interface DropPayload {
  paths: string[];
}

export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as Partial<DropPayload> | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
}
