// The sync card: how far the local records are synchronised, Sync Now, and the
// switch for syncing at start. It calls the sync commands itself and leaves the
// sync service's state alone; that service reads the switch back on its own.

import { useEffect, useRef, useState } from "react";
import { CircleCheck, CloudOff, Laptop, RefreshCw } from "lucide-react";
import { api } from "../../client/api";
import type { SyncStatus } from "../../client/types";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Separator } from "../../kit/layout";
import { LoadingBlock } from "../../kit/spinner";
import { Switch } from "../../kit/toggles";
import { useAuth } from "../../services/auth";
import { failureText } from "../../services/failureText";
import { useStoreRefreshes } from "../../services/storeRefresh";
import { MessageBanners, useClosingMessages } from "./banners";
import { BusyIcon } from "./parts";
import { pendingLabel, relativeSyncTime } from "./syncRules";

function Tile({ figure, caption }: { figure: number; caption: string }) {
  return (
    <div className="rounded-lg bg-muted/50 p-4 text-center">
      <div className="text-2xl font-bold text-foreground">{figure}</div>
      <div className="text-sm text-muted-foreground">{caption}</div>
    </div>
  );
}

export function SyncCard() {
  const { user, isAuthenticated, isLoading: isAuthLoading } = useAuth();
  const isSignedIn = isAuthenticated && user !== null;
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [isSyncing, setIsSyncing] = useState(false);
  const { error, setError, successMessage, setSuccessMessage } = useClosingMessages();

  // Records stored, cleared, restored or synced, by this page or another, read the status again
  // at once; only the first read of a signed-in state shows the spinner.
  const refreshes = useStoreRefreshes();
  const hasRead = useRef(false);

  useEffect(() => {
    if (!isSignedIn) {
      hasRead.current = false;
      setIsLoading(false);
      return;
    }
    let isCurrent = true;
    if (!hasRead.current) {
      hasRead.current = true;
      setIsLoading(true);
      setError(null);
    }
    api
      .getSyncStatus()
      .then((read) => {
        if (isCurrent) setStatus(read);
      })
      .catch((failure: unknown) => {
        console.error("Failed to load sync status:", failure);
        // A command's own text is not shown here, only an error object's message.
        if (isCurrent) setError(failure instanceof Error ? failure.message : "Failed to load sync status");
      })
      .finally(() => {
        if (isCurrent) setIsLoading(false);
      });
    return () => {
      isCurrent = false;
    };
  }, [isSignedIn, refreshes]);

  const syncNow = async () => {
    setIsSyncing(true);
    setError(null);
    setSuccessMessage(null);
    try {
      setStatus(await api.syncNow());
      setSuccessMessage("Sync completed successfully!");
    } catch (failure) {
      console.error("Failed to sync:", failure);
      setError(failureText(failure, () => "Failed to sync"));
    }
    setIsSyncing(false);
  };

  const setAutoSync = async (enabled: boolean) => {
    setError(null);
    try {
      await api.setSyncEnabled(enabled);
      setStatus((held) => (held ? { ...held, enabled } : held));
      setSuccessMessage(enabled ? "Auto-sync enabled" : "Auto-sync disabled");
    } catch (failure) {
      console.error("Failed to toggle auto-sync:", failure);
      setError(failureText(failure, () => "Failed to update settings"));
    }
  };

  const header = (
    <CardHeader>
      <CardTitle className="flex items-center gap-2">
        <Laptop aria-hidden="true" className="h-5 w-5" />
        Multi-Device Sync
      </CardTitle>
      <CardDescription>Keep your data synchronized across devices</CardDescription>
    </CardHeader>
  );
  // Until the session check answers, the card is loading, not signed out.
  if (!isSignedIn) {
    return (
      <Card>
        {header}
        {isAuthLoading && (
          <CardContent>
            <LoadingBlock />
          </CardContent>
        )}
      </Card>
    );
  }

  const pending = status ? pendingLabel(status.pending_changes) : null;
  return (
    <Card>
      {header}
      <CardContent className="space-y-4">
        <MessageBanners error={error} successMessage={successMessage} floating />
        {isLoading ? (
          <LoadingBlock />
        ) : (
          <>
            <div className="flex items-center justify-between gap-4">
              <div className="space-y-1">
                {pending && (
                  <div className="flex items-center gap-2 text-sm font-medium text-foreground" data-testid="sync-state">
                    {pending.isSynced ? (
                      <CircleCheck aria-hidden="true" className="h-4 w-4 text-success-text" />
                    ) : (
                      <CloudOff aria-hidden="true" className="h-4 w-4 text-warning-text" />
                    )}
                    {pending.text}
                  </div>
                )}
                <div className="text-sm text-muted-foreground" data-testid="last-sync">
                  Last sync: {relativeSyncTime(Date.now(), status?.last_sync_time ?? null)}
                </div>
              </div>
              <Button variant="outline" disabled={isSyncing} onClick={() => void syncNow()}>
                <BusyIcon isBusy={isSyncing} icon={RefreshCw} />
                Sync Now
              </Button>
            </div>
            <Separator />
            <div className="grid grid-cols-2 gap-4" data-testid="sync-tiles">
              <Tile figure={status?.synced_count ?? 0} caption="Records synced" />
              <Tile figure={status?.total_count ?? 0} caption="Total records" />
            </div>
            <Separator />
            <div className="flex items-center justify-between gap-4">
              <div className="space-y-0.5">
                <div className="flex items-center gap-2 text-sm font-medium text-foreground">
                  <RefreshCw aria-hidden="true" className="h-4 w-4" />
                  Auto-sync on startup
                </div>
                <div className="text-sm text-muted-foreground">Automatically sync when the app opens</div>
              </div>
              <Switch
                aria-label="Auto-sync on startup"
                checked={status?.enabled ?? true}
                onCheckedChange={(enabled) => void setAutoSync(enabled)}
              />
            </div>
            <Separator />
            <p className="text-sm text-muted-foreground">
              Sync keeps your data up-to-date across all devices. If the same record is modified on multiple devices,
              the server version is kept.
            </p>
          </>
        )}
      </CardContent>
    </Card>
  );
}
