import { useEffect } from "react";

import { pageReady } from "./bridge";
import type { ViewName } from "./views/chooseView";
import type { ViewComponent } from "./views/loadView";

export function App({ view, View }: { view: ViewName; View: ViewComponent }) {
  // Runs after the view's own subscriptions (a parent's effects follow its children's).
  useEffect(pageReady, []);
  return (
    <div className="view" data-view={view}>
      <View />
    </div>
  );
}
