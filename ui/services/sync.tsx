// SyncProvider runs the automatic sync: each time the session check or a
// sign-in ends with a user, it reads the sync status and, when sync is on,
// runs one sync_now. It never repeats on a timer.
//
//   session loading -> (nothing)
//   signed out      -> syncCompleted
//   signed in       -> get_sync_status -> [enabled] sync_now -> syncSucceeded, syncCompleted

import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { api, type SyncStatus } from "../client/api";
import { changingStore } from "../client/storeChanges";
import { useAuth } from "./auth";
import { failureText } from "./failureText";

export interface SyncValue {
  isSyncing: boolean;
  syncCompleted: boolean;
  syncSucceeded: boolean;
  lastSyncTime: string | null;
  syncError: string | null;
  syncStatus: SyncStatus | null;
  syncNow: () => Promise<void>;
  clearError: () => void;
}

const SyncContext = createContext<SyncValue | null>(null);

// A sync may pull, remove or mark records: the pages that show them read again when it ends.
const syncedStore = () => changingStore(api.syncNow());

export function SyncProvider({ children }: { children: ReactNode }) {
  const { isLoading: isSessionLoading, isAuthenticated } = useAuth();
  const [isSyncing, setIsSyncing] = useState(false);
  const [syncCompleted, setSyncCompleted] = useState(false);
  const [syncSucceeded, setSyncSucceeded] = useState(false);
  const [lastSyncTime, setLastSyncTime] = useState<string | null>(null);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [syncStatus, setSyncStatus] = useState<SyncStatus | null>(null);

  const takeStatus = useCallback((status: SyncStatus) => {
    setSyncStatus(status);
    setLastSyncTime(status.last_sync_time);
  }, []);

  useEffect(() => {
    if (isSessionLoading) return;
    if (!isAuthenticated) {
      setSyncCompleted(true);
      return;
    }
    // Overlapping runs are allowed (a sign-in during the start-up sync); each
    // stores its own outcome when it arrives.
    void (async () => {
      try {
        const status = await api.getSyncStatus();
        takeStatus(status);
        if (status.enabled) {
          console.log("Auto-sync: Starting sync...");
          setIsSyncing(true);
          setSyncError(null);
          takeStatus(await syncedStore());
          setSyncSucceeded(true);
          console.log("Auto-sync: Completed successfully");
        } else {
          setSyncSucceeded(true);
        }
      } catch (failure) {
        console.error("Auto-sync failed:", failure);
        setSyncError(failureText(failure, () => "Auto-sync failed"));
        setSyncSucceeded(false);
      } finally {
        setIsSyncing(false);
        setSyncCompleted(true);
      }
    })();
  }, [isSessionLoading, isAuthenticated, takeStatus]);

  const syncNow = useCallback(async () => {
    if (!isAuthenticated) return;
    setIsSyncing(true);
    setSyncError(null);
    try {
      takeStatus(await syncedStore());
    } catch (failure) {
      console.error("Sync failed:", failure);
      setSyncError(failureText(failure, () => "Sync failed"));
      throw failure;
    } finally {
      setIsSyncing(false);
    }
  }, [isAuthenticated, takeStatus]);

  const clearError = useCallback(() => setSyncError(null), []);

  const value: SyncValue = {
    isSyncing,
    syncCompleted,
    syncSucceeded,
    lastSyncTime,
    syncError,
    syncStatus,
    syncNow,
    clearError,
  };
  return <SyncContext.Provider value={value}>{children}</SyncContext.Provider>;
}

export function useSync(): SyncValue {
  const value = useContext(SyncContext);
  if (!value) throw new Error("useSync must be used within a SyncProvider");
  return value;
}
