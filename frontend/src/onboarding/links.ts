// Pages of the maker's web site that the guide and the empty transcript open in the default
// browser. The program opens a page in the user's browser when the page opens it from a click.
import { invokeCommand } from "../bridge";

export const TUTORIAL_URL = "https://marrowlight.com/resources/tutorials/marrowlight-computer";
export const WELCOME_PATH = "/home/computer?welcome=1";

export function tutorialUrl(anchor?: string): string {
  return anchor ? `${TUTORIAL_URL}#${anchor}` : TUTORIAL_URL;
}

export function openInBrowser(url: string) {
  try {
    window.open(url, "_blank", "noopener");
  } catch {
    // ignored: nothing else to try
  }
}

export function openTutorial(anchor?: string) {
  openInBrowser(tutorialUrl(anchor));
}

export async function welcomePageUrl(): Promise<string> {
  const auth = await invokeCommand<{ apiUrl?: string }>("auth_status");
  return `${auth?.apiUrl ?? ""}${WELCOME_PATH}`;
}

// `known` is the address read beforehand: opening it at once keeps the click's user gesture,
// which the program needs to let the page leave for the browser.
export async function openWelcomePage(known?: string | null) {
  if (known) {
    openInBrowser(known);
    return;
  }
  openInBrowser(await welcomePageUrl());
}
