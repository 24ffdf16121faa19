// Every window loads the same page; the window's address query says which view it shows.
export type ViewName = "border" | "voice" | "dictation" | "main";

// Tested in this order, so an address naming two views shows the first of them.
const SMALL_VIEWS: ViewName[] = ["border", "voice", "dictation"];

export function chooseView(search: string): ViewName {
  const query = new URLSearchParams(search);
  return SMALL_VIEWS.find((view) => query.has(view)) ?? "main";
}
