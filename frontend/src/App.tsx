import { ViewPlaceholder } from "./views/Placeholders";
import type { ViewName } from "./views/chooseView";

export function App({ view }: { view: ViewName }) {
  return <ViewPlaceholder view={view} />;
}
