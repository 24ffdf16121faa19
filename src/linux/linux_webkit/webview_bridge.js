// The page side of the program's bridge, installed before any page script runs. Commands go to
// the program as script messages answered with a reply (the reply value as JSON text, or the
// command's error text); the program delivers events by calling dispatch with the event's name
// and its payload as JSON text.
// A panel's page is loaded when the panel is first shown, by the very press or run whose events
// it then shows; those events come while the page is still starting. So events are held until the
// page says it is ready (its first view and that view's subscriptions are in place), then handed
// over in order.
(() => {
  "use strict";
  if (window.__MARROWLIGHT__) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.marrowlight;
  const listeners = new Map();
  // Events held until the page is ready; null from then on. A page that never says so keeps only
  // the latest ones.
  let held = [];
  const kHeldLimit = 256;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(name, args) {
    if (!channel) return Promise.reject("The program's bridge is not available.");
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return channel.postMessage(message).then(
      (reply) => (typeof reply === "string" && reply !== "" ? JSON.parse(reply) : null),
      (error) => {
        throw errorText(error);
      },
    );
  }

  // Each call is its own subscription, even for a handler that is already subscribed.
  function listen(name, handler) {
    let subscribed = listeners.get(name);
    if (!subscribed) {
      subscribed = new Set();
      listeners.set(name, subscribed);
    }
    const entry = (event) => handler(event);
    subscribed.add(entry);
    return () => {
      subscribed.delete(entry);
    };
  }

  function dispatch(name, payloadJson) {
    if (held !== null) {
      if (held.length === kHeldLimit) held.shift();
      held.push([name, payloadJson]);
      return;
    }
    deliver(name, payloadJson);
  }

  function ready() {
    if (held === null) return;
    const waiting = held;
    held = null;
    for (const [name, payloadJson] of waiting) deliver(name, payloadJson);
  }

  function deliver(name, payloadJson) {
    const subscribed = listeners.get(name);
    if (!subscribed || subscribed.size === 0) return;
    const payload = JSON.parse(payloadJson);
    for (const entry of [...subscribed]) {
      try {
        entry({ event: name, payload });
      } catch (error) {
        console.error("[frontend] event handler failed:", error);
      }
    }
  }

  Object.defineProperty(window, "__MARROWLIGHT__", {
    value: Object.freeze({ invoke, listen, dispatch, ready }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
