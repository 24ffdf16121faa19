// The sign-in card's window. The card, still loading, is the main page's first view whether or
// not a user is signed in, so its window is also what the page asks for before its view has loaded.
export const CARD_WINDOW = { width: 360, height: 340, placement: "anchored" } as const;
