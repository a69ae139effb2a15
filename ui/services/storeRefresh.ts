// Pages that show the store's figures read them again as records arrive, at most once per gap:
// the first change after a quiet spell reads at once, later ones wait for the end of the gap
// since the last read, and changes during a wait add nothing.

import { useEffect, useState } from "react";
import { onStoreChange } from "../client/storeChanges";

export const STORE_REFRESH_GAP_MS = 2000;

// Milliseconds from `now` until the next read, the last one started at `lastReadAt` (null:
// none yet).
export function refreshDelay(lastReadAt: number | null, now: number, gap: number = STORE_REFRESH_GAP_MS): number {
  if (lastReadAt === null) return 0;
  return Math.max(0, Math.min(gap, lastReadAt + gap - now));
}

// A count that goes up once per paced refresh while the caller is shown; 0 until the first.
export function useStoreRefreshes(gap: number = STORE_REFRESH_GAP_MS): number {
  const [refreshes, setRefreshes] = useState(0);
  useEffect(() => {
    let timer: number | undefined;
    let lastReadAt: number | null = null;
    const read = () => {
      timer = undefined;
      lastReadAt = Date.now();
      setRefreshes((count) => count + 1);
    };
    const stop = onStoreChange(() => {
      if (timer === undefined) timer = window.setTimeout(read, refreshDelay(lastReadAt, Date.now(), gap));
    });
    return () => {
      stop();
      window.clearTimeout(timer);
    };
  }, [gap]);
  return refreshes;
}
