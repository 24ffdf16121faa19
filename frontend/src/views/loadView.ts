import type { ViewName } from "./chooseView";

export type ViewComponent = () => React.JSX.Element;

// Each window fetches and runs only its own view's code: the small panels do not carry the main
// window's, and the main window does not carry the voice orb's 3D library.
const LOADERS: Record<ViewName, () => Promise<ViewComponent>> = {
  border: () => import("../voice/BorderView").then((module) => module.BorderView),
  voice: () => import("../voice/PushToTalkView").then((module) => module.PushToTalkView),
  dictation: () => import("../voice/DictationView").then((module) => module.DictationView),
  main: () => import("./MainView").then((module) => module.MainView),
};

export function loadView(view: ViewName): Promise<ViewComponent> {
  return LOADERS[view]();
}
