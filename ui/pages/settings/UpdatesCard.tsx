// The Updates card: the running version and what the update service knows. Of
// the service's errors it shows only a failed check's (updatesCardState), in the
// red the other error texts use.

import { CircleAlert, CircleCheck, RefreshCw } from "lucide-react";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { useUpdate } from "../../services/update";
import { updatesCardState } from "../../services/updateRules";
import { BusyIcon } from "./parts";

export function UpdatesCard({ appVersion }: { appVersion: string | null }) {
  const update = useUpdate();
  const { updateInfo, isChecking, isDownloading, downloadProgress, downloadComplete, checkForUpdates, installUpdate } =
    update;
  const shown = updatesCardState(update);
  return (
    <Card>
      <CardHeader>
        <CardTitle>Updates</CardTitle>
        <CardDescription>Check for and install application updates</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div>
            <div className="text-sm font-medium text-foreground">Current Version</div>
            <div className="text-2xl font-bold text-foreground" data-testid="current-version">
              {appVersion === null ? "\u00a0" : `v${appVersion}`}
            </div>
          </div>
          <div className="min-w-0 text-right wrap-anywhere" data-testid="update-state">
            {updateInfo && (
              <>
                <div className="text-sm font-medium text-primary">Update available: v{updateInfo.version}</div>
                {isDownloading && !downloadComplete && (
                  <div className="text-sm text-muted-foreground">Downloading... {downloadProgress}%</div>
                )}
                {downloadComplete && <div className="text-sm text-success-text">Ready to install</div>}
              </>
            )}
            {shown.status === "upToDate" && (
              <div className="flex items-center gap-2 text-sm text-muted-foreground">
                <CircleCheck aria-hidden="true" className="h-4 w-4 text-success-text" />
                You're up to date
              </div>
            )}
            {shown.checkFailure && (
              <div role="alert" className="flex items-center justify-end gap-2 text-sm text-destructive-text">
                <CircleAlert aria-hidden="true" className="h-4 w-4 shrink-0" />
                {shown.checkFailure}
              </div>
            )}
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button variant="secondary" disabled={isChecking} onClick={() => void checkForUpdates(true)}>
            <BusyIcon isBusy={isChecking} icon={RefreshCw} />
            Check for Updates
          </Button>
          {updateInfo && downloadComplete && (
            <Button onClick={() => void installUpdate()}>
              <RefreshCw aria-hidden="true" />
              Install &amp; Restart
            </Button>
          )}
        </div>
      </CardContent>
    </Card>
  );
}
