// SettingsPage: one column of cards. The account, sync and cloud-backup cards
// keep their places here and bring their own state.

import { Button } from "../../kit/button";
import { Spinner } from "../../kit/spinner";
import { AccountCard } from "./AccountCard";
import { AppSettingsCard } from "./AppSettingsCard";
import { AutoScanCard } from "./AutoScanCard";
import { CloudBackupCard } from "./CloudBackupCard";
import { DatabaseCard } from "./DatabaseCard";
import { SyncCard } from "./SyncCard";
import { UpdatesCard } from "./UpdatesCard";
import { useSettingsState } from "./useSettingsState";

export function SettingsPage() {
  const state = useSettingsState();
  if (state.isLoadingSettings) {
    return (
      <div className="flex h-full items-center justify-center text-muted-foreground">
        <Spinner className="h-8 w-8" label="Loading" />
      </div>
    );
  }
  return (
    <div className="max-w-4xl space-y-6 p-6">
      <div>
        <h1 className="text-2xl font-bold text-foreground">Settings</h1>
        <p className="text-muted-foreground">Manage data handling preferences and application appearance</p>
      </div>
      <AccountCard />
      <UpdatesCard appVersion={state.appVersion} />
      <AppSettingsCard state={state} />
      <AutoScanCard state={state} />
      <SyncCard />
      <CloudBackupCard />
      <DatabaseCard state={state} />
      <div className="flex flex-wrap items-center gap-4">
        <Button variant="outline" disabled={state.busy.reset} onClick={() => void state.resetToDefaults()}>
          {state.busy.reset && <Spinner />}
          Reset to Defaults
        </Button>
        <span className="text-sm text-muted-foreground">Settings are saved automatically</span>
      </div>
    </div>
  );
}
