// events.ts carries messages from the native side to the page: backend events
// ("auto-scan-result") and the messages of channels that a shell service was
// handed (the updater's download progress).
//
// The desktop window delivers each one as a window event
//   "sealbook-event" with detail {event, payload}
// The loopback test host cannot run script in the page, so there the page
// opens one server-sent event stream at /__events whose messages carry the
// same JSON {event, payload}; both end up in `deliver` below, in the order sent.
//
// A channel is passed to a service as the text "__CHANNEL__:<id>"; its
// messages arrive as events named "__channel:<id>".

export type EventHandler = (payload: unknown) => void;

export const NATIVE_EVENT = "sealbook-event";

interface EventMessage {
  event?: unknown;
  payload?: unknown;
}

const handlers = new Map<string, Set<EventHandler>>();
let stream: EventSource | null = null;
let streamOpened: Promise<void> | null = null;

function deliver(name: string, payload: unknown): void {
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

function deliverMessage(message: EventMessage | null | undefined): void {
  if (message && typeof message.event === "string") deliver(message.event, message.payload);
}

let isNativeHookInstalled = false;

// Installed at start, so that nothing sent before the first listener is lost
// for a listener that the same dispatch would reach.
export function installEventHook(): void {
  if (isNativeHookInstalled) return;
  isNativeHookInstalled = true;
  window.addEventListener(NATIVE_EVENT, (event) => deliverMessage((event as CustomEvent<EventMessage>).detail));
}

// Only the loopback test host serves pages over http; the window's own scheme
// needs no stream.
function openTestHostStream(): void {
  const isTestHost = window.location.protocol === "http:" || window.location.protocol === "https:";
  if (stream || !isTestHost || typeof EventSource === "undefined") return;
  stream = new EventSource("/__events");
  const opening = stream;
  streamOpened = new Promise<void>((resolve) => {
    opening.addEventListener("open", () => resolve(), { once: true });
  });
  stream.onmessage = (message: MessageEvent<string>) => {
    try {
      deliverMessage(JSON.parse(message.data) as EventMessage);
    } catch (cause) {
      console.error("Unreadable event from the test host:", cause);
    }
  };
}

// Resolves once messages can reach the page: at once in the window; on the test
// host when its event stream is open.
export function whenEventsReady(): Promise<void> {
  openTestHostStream();
  return streamOpened ?? Promise.resolve();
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

// Runs `call` with a new channel whose messages go to `onMessage`, and closes the
// channel when the call has settled (messages that come later are dropped). On the
// test host the call waits until the event stream is open, so that none is lost.
export async function withChannel<T>(onMessage: EventHandler, call: (channel: Channel) => Promise<T>): Promise<T> {
  const channel = createChannel(onMessage);
  try {
    await whenEventsReady();
    return await call(channel);
  } finally {
    channel.close();
  }
}
