import { useEffect, useRef } from "react";

import { listenEvent } from "../bridge";

// Subscribes to a program event for as long as the component is mounted. The handler seen is
// always the latest one, so it reads the current state, not the state at subscription time.
export function useEvent<T = unknown>(name: string, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let ended = false;
    let unlisten: (() => void) | undefined;
    listenEvent<T>(name, (event) => latest.current(event.payload)).then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      (error) => console.error(`[frontend] could not listen to ${name}:`, error),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [name]);
}
