// Lets the user move a frameless window by dragging a part of its page: the program starts the
// window system's own move once the pointer has travelled far enough to be a drag, not a click.
import { useCallback, useRef, type MouseEvent } from "react";

import { invokeCommand } from "../bridge";

const NOT_A_HANDLE = "button, input, textarea, select, a, [role='switch'], [data-no-drag]";
export const DRAG_THRESHOLD = 3;

export function useWindowDrag() {
  const dragged = useRef(false);

  const onMouseDown = useCallback((event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(NOT_A_HANDLE)) return;
    const startX = event.screenX;
    const startY = event.screenY;
    dragged.current = false;
    const stop = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", stop);
    };
    const move = (moved: globalThis.MouseEvent) => {
      if (Math.hypot(moved.screenX - startX, moved.screenY - startY) < DRAG_THRESHOLD) return;
      stop();
      dragged.current = true;
      invokeCommand("start_window_drag").catch((error) => console.error("[drag] could not start:", error));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", stop);
  }, []);

  // Click handlers ask this first: a click that ends a drag is not a click.
  const consumeDrag = useCallback(() => {
    const was = dragged.current;
    dragged.current = false;
    return was;
  }, []);

  return { onMouseDown, consumeDrag };
}
