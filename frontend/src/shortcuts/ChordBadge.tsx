// A shortcut's chord as a key badge. A chord the program could not grab is shown struck through
// and dimmed, and its tooltip says why.
import { isUnavailable, unavailableText, type Shortcut } from "./shortcuts";

export function ChordBadge({ shortcut, as = "span", title }: { shortcut: Shortcut; as?: "span" | "kbd"; title?: string }) {
  const Element = as;
  const unavailable = isUnavailable(shortcut);
  return (
    <Element
      className={unavailable ? "kbd kbd--unavailable" : "kbd"}
      title={unavailable ? unavailableText(shortcut) : title}
      data-shortcut={shortcut.action}
      data-status={shortcut.status}
    >
      {shortcut.chord}
    </Element>
  );
}
