// The start-up folder scan and scheduled backup sit here in the chain; until
// they are wired in they only pass their children through.

import type { ReactNode } from "react";

export function AutoScanProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function AutoBackupProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
