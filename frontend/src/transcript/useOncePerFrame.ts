import { useEffect, useRef, useState } from "react";

// The newest of a fast-changing value, taken at most once per animation frame. A reply streams in
// many pieces and each render parses the whole open block again: rendered per piece, a large
// reply costs the square of its size and leaves the page (and the inbox tasks it answers) minutes
// behind. Taken per frame, the page is never more than one render behind the stream. `now` is
// shown at once (a reset, say), without waiting for a frame.
export function useOncePerFrame<T>(value: T, now: (value: T) => boolean = () => false): T {
  const [shown, setShown] = useState(value);
  // Set during the render, as React allows for state that follows a prop: this render shows it.
  if (now(value) && !Object.is(shown, value)) setShown(value);
  const latest = useRef(value);
  latest.current = value;
  const pending = useRef<number | null>(null);
  useEffect(() => {
    if (Object.is(shown, value) || now(value) || pending.current !== null) return;
    pending.current = requestAnimationFrame(() => {
      pending.current = null;
      setShown(latest.current);
    });
  }, [value, shown]);
  useEffect(
    () => () => {
      if (pending.current !== null) cancelAnimationFrame(pending.current);
    },
    [],
  );
  return now(value) ? value : shown;
}
