// Stand-ins until each view is built; they only show which view a window chose.
import type { ViewName } from "./chooseView";

export function ViewPlaceholder({ view }: { view: ViewName }) {
  return <div className="view" data-view={view} />;
}
