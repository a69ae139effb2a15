// events.ts carries messages from the native side to the page: backend events
// ("auto-scan-result") and the messages of channels that a shell service was
// handed (the updater's download progress).
//
// The desktop window delivers each one by running
//   window.__sealbook_event(name, payload)
// in the page. The loopback test host cannot run script in the page, so there
// the page opens one server-sent event stream at /__events?token=... whose
// messages are JSON {name, payload}; both end up in `dispatchEvent` below.
//
// A channel is passed to a service as the text "__CHANNEL__:<id>"; its
// messages arrive as events named "__channel:<id>", in the order sent.

import { testHostToken } from "./transport";

export type EventHandler = (payload: unknown) => void;

declare global {
  interface Window {
    __sealbook_event?: (name: string, payload: unknown) => void;
  }
}

const handlers = new Map<string, Set<EventHandler>>();
let stream: EventSource | null = null;

function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  // A handler may unlisten while we walk; walk a copy.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (cause) {
      console.error(`Event handler for ${name} failed:`, cause);
    }
  }
}

function openTestHostStream(): void {
  const token = testHostToken();
  if (stream || !token || typeof EventSource === "undefined") return;
  stream = new EventSource(`/__events?token=${encodeURIComponent(token)}`);
  stream.onmessage = (message: MessageEvent<string>) => {
    try {
      const parsed = JSON.parse(message.data) as { name?: unknown; payload?: unknown };
      if (typeof parsed.name === "string") dispatchEvent(parsed.name, parsed.payload);
    } catch (cause) {
      console.error("Unreadable event from the test host:", cause);
    }
  };
}

export function installEventHook(): void {
  window.__sealbook_event = dispatchEvent;
}

// Listens to one event until the returned function is called.
export function listen(name: string, handler: EventHandler): () => void {
  installEventHook();
  openTestHostStream();
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  return () => {
    const current = handlers.get(name);
    current?.delete(handler);
    if (current && current.size === 0) handlers.delete(name);
  };
}

let nextChannelId = 1;

export interface Channel {
  readonly id: number;
  // What goes into the argument object in place of the channel.
  toJSON(): string;
  close(): void;
}

export function createChannel(onMessage: EventHandler): Channel {
  const id = nextChannelId++;
  const unlisten = listen(`__channel:${id}`, onMessage);
  return {
    id,
    toJSON: () => `__CHANNEL__:${id}`,
    close: unlisten,
  };
}
