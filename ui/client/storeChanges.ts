// Tells the pages that show the store's figures that its records may have changed: after the
// page's own record-writing commands (api marks them), each file of a running scan, and each
// report the folder watcher stores ("auto-scan-result").

import { listen } from "./events";

export type StoreChangeListener = () => void;

const listeners = new Set<StoreChangeListener>();

export function noteStoreChange(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (cause) {
      console.error("Store change listener failed:", cause);
    }
  }
}

// A watcher result changes the store only when it stored a record.
export function isStoredResult(payload: unknown): boolean {
  return !!payload && typeof payload === "object" && (payload as { success?: unknown }).success === true;
}

// Runs the promise's settlement past noteStoreChange: a failed write may still have changed rows.
export function changingStore<T>(call: Promise<T>): Promise<T> {
  return call.finally(noteStoreChange);
}

// Calls `listener` on every change until the returned function is called.
export function onStoreChange(listener: StoreChangeListener): () => void {
  listeners.add(listener);
  const unlisten = listen("auto-scan-result", (payload) => {
    if (isStoredResult(payload)) listener();
  });
  return () => {
    listeners.delete(listener);
    unlisten();
  };
}
