// CloudBackupCard: the signed-in account's cloud backups (made now, listed,
// deleted, restored through RestoreBackupDialog) and their automatic schedule.
// Signed out it shows its header alone and calls nothing. The list belongs to
// one account: it is forgotten when the account changes, so a failed load
// never shows another account's backups.

import { useCallback, useEffect, useRef, useState } from "react";
import { Clock, Cloud, Download, HardDrive, RefreshCw, Trash2 } from "lucide-react";
import { api } from "../../client/api";
import { ask } from "../../client/shell";
import type { BackupInfo, ScheduleResponse } from "../../client/types";
import { Badge } from "../../kit/badge";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Separator } from "../../kit/layout";
import { LoadingBlock } from "../../kit/spinner";
import { Switch } from "../../kit/toggles";
import { useAuth } from "../../services/auth";
import { MessageBanners, useClosingMessages } from "./banners";
import {
  FREQUENCIES,
  backupCreatedMessage,
  cardFailureText,
  entrySummary,
  formatCardDate,
  frequencyChangedMessage,
  heldEnabled,
  heldFrequency,
  isScheduledBackup,
  scheduleSwitchedMessage,
  withNewBackup,
} from "./backupRules";
import { BusyIcon } from "./parts";
import { RestoreBackupDialog } from "./RestoreBackupDialog";

export function CloudBackupCard() {
  const { isAuthenticated, isLoading: isAuthLoading, user } = useAuth();
  const accountId = isAuthenticated && user ? user.id : null;
  const [backups, setBackups] = useState<BackupInfo[]>([]);
  const [schedule, setSchedule] = useState<ScheduleResponse | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [isCreating, setIsCreating] = useState(false);
  const [deletingId, setDeletingId] = useState<number | null>(null);
  const { error, setError, successMessage, setSuccessMessage } = useClosingMessages();
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [restoreTarget, setRestoreTarget] = useState<BackupInfo | null>(null);
  // The account whose data the card may take in; an answer for an earlier one is dropped.
  const currentAccount = useRef<number | null>(accountId);
  currentAccount.current = accountId;

  const load = useCallback(async () => {
    const account = currentAccount.current;
    setIsLoading(true);
    // Nothing is held for no account: the next account's card starts on the spinner, not on an
    // empty list that its load then replaces.
    if (account === null) return;
    setError(null);
    try {
      const [list, held] = await Promise.all([api.listBackups(), api.getBackupSchedule()]);
      if (currentAccount.current !== account) return;
      setBackups(Array.isArray(list) ? list : []);
      setSchedule(held);
    } catch (failure) {
      if (currentAccount.current !== account) return;
      console.error("Failed to load backup data:", failure);
      setError(cardFailureText(failure, "Failed to load backup data"));
    } finally {
      if (currentAccount.current === account) setIsLoading(false);
    }
  }, [setError]);

  useEffect(() => {
    setBackups([]);
    setSchedule(null);
    setRestoreOpen(false);
    setRestoreTarget(null);
    void load();
  }, [accountId, load]);

  // Each action clears the error first; a failure goes to the console and to the banner under
  // the same words, the command's own text shown when it has one.
  const attempt = async (failureLabel: string, action: () => Promise<void>) => {
    setError(null);
    try {
      await action();
    } catch (failure) {
      console.error(`${failureLabel}:`, failure);
      setError(cardFailureText(failure, failureLabel));
    }
  };

  const backupNow = async () => {
    setIsCreating(true);
    setSuccessMessage(null);
    await attempt("Failed to create backup", async () => {
      const created = await api.uploadBackup("manual");
      setBackups((held) => withNewBackup(held, created));
      setSuccessMessage(backupCreatedMessage(created));
      setSchedule(await api.getBackupSchedule());
    });
    setIsCreating(false);
  };

  const deleteEntry = async (backup: BackupInfo) => {
    if (!(await ask("Are you sure you want to delete this backup?", "Confirm Delete", "warning"))) return;
    setDeletingId(backup.id);
    await attempt("Failed to delete backup", async () => {
      await api.deleteBackup(backup.id);
      setBackups((held) => held.filter((entry) => entry.id !== backup.id));
      setSuccessMessage("Backup deleted successfully");
    });
    setDeletingId(null);
  };

  const switchSchedule = (enabled: boolean) =>
    attempt("Failed to update schedule", async () => {
      setSchedule(await api.updateBackupSchedule(enabled, heldFrequency(schedule)));
      setSuccessMessage(scheduleSwitchedMessage(enabled));
    });

  const changeFrequency = (frequency: string) =>
    attempt("Failed to update frequency", async () => {
      setSchedule(await api.updateBackupSchedule(heldEnabled(schedule), frequency));
      setSuccessMessage(frequencyChangedMessage(frequency));
    });

  const latest = backups[0];
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Cloud aria-hidden="true" className="h-5 w-5" />
          Cloud Backup
        </CardTitle>
        <CardDescription>Back up your test records to the cloud</CardDescription>
      </CardHeader>
      {accountId === null && isAuthLoading && (
        <CardContent>
          <LoadingBlock />
        </CardContent>
      )}
      {accountId !== null && (
        <CardContent className="space-y-4" data-testid="cloud-backup">
          <MessageBanners error={error} successMessage={successMessage} floating />
          {isLoading ? (
            <LoadingBlock />
          ) : (
            <>
              <div className="flex flex-wrap items-center justify-between gap-4">
                <Button disabled={isCreating} onClick={() => void backupNow()}>
                  <BusyIcon isBusy={isCreating} icon={Cloud} />
                  Backup Now
                </Button>
                <div className="text-right text-sm" data-testid="last-backup">
                  {latest ? (
                    <>
                      <div className="text-foreground">
                        <span className="text-muted-foreground">Last backup:</span> {formatCardDate(latest.created_at)}
                      </div>
                      <div className="text-xs text-muted-foreground">{entrySummary(latest)}</div>
                    </>
                  ) : (
                    <div className="text-muted-foreground">No backups yet</div>
                  )}
                </div>
              </div>

              <Separator />
              <div className="flex items-center justify-between gap-4">
                <div className="space-y-0.5">
                  <div className="flex items-center gap-2 text-sm font-medium text-foreground">
                    <Clock aria-hidden="true" className="h-4 w-4" />
                    Automatic Backups
                  </div>
                  <div className="text-sm text-muted-foreground">Back up your data automatically</div>
                </div>
                <Switch
                  aria-label="Automatic Backups"
                  checked={schedule?.enabled ?? false}
                  onCheckedChange={(enabled) => void switchSchedule(enabled)}
                />
              </div>
              {schedule?.enabled && (
                <div className="space-y-2 pl-6">
                  <div className="flex items-center gap-2">
                    <label htmlFor="backup-frequency" className="text-sm text-foreground">
                      Frequency:
                    </label>
                    <select
                      id="backup-frequency"
                      value={heldFrequency(schedule)}
                      onChange={(event) => void changeFrequency(event.target.value)}
                      className="h-9 rounded-md border border-input bg-card px-3 text-sm text-foreground shadow-sm focus:outline-none focus:ring-1 focus:ring-ring"
                    >
                      {FREQUENCIES.map((option) => (
                        <option key={option.value} value={option.value}>
                          {option.label}
                        </option>
                      ))}
                    </select>
                  </div>
                  {schedule.next_backup_at && (
                    <div className="text-sm text-muted-foreground" data-testid="next-backup">
                      Next backup: {formatCardDate(schedule.next_backup_at)}
                    </div>
                  )}
                </div>
              )}

              <Separator />
              <div className="flex items-center justify-between gap-2">
                <div className="flex items-center gap-2 text-sm font-medium text-foreground">
                  <HardDrive aria-hidden="true" className="h-4 w-4" />
                  Backup History
                </div>
                <Button variant="ghost" size="icon" aria-label="Refresh" className="h-8 w-8" onClick={() => void load()}>
                  <RefreshCw aria-hidden="true" />
                </Button>
              </div>
              {backups.length === 0 ? (
                <p className="py-4 text-center text-sm text-muted-foreground">
                  No backups yet. Click "Backup Now" to create your first backup.
                </p>
              ) : (
                <ul className="max-h-64 space-y-2 overflow-y-auto pr-1" aria-label="Backup History">
                  {backups.map((backup) => (
                    <BackupRow
                      key={backup.id}
                      backup={backup}
                      isDeleting={deletingId === backup.id}
                      onRestore={() => {
                        setRestoreTarget(backup);
                        setRestoreOpen(true);
                      }}
                      onDelete={() => void deleteEntry(backup)}
                    />
                  ))}
                </ul>
              )}
              <p className="text-xs text-muted-foreground">
                Last 10 backups are kept. Older backups are automatically deleted.
              </p>
            </>
          )}
          {restoreTarget && (
            <RestoreBackupDialog
              isOpen={restoreOpen}
              backup={restoreTarget}
              onClose={() => setRestoreOpen(false)}
              onComplete={() => {
                setRestoreOpen(false);
                setRestoreTarget(null);
              }}
            />
          )}
        </CardContent>
      )}
    </Card>
  );
}

function BackupRow({
  backup,
  isDeleting,
  onRestore,
  onDelete,
}: {
  backup: BackupInfo;
  isDeleting: boolean;
  onRestore: () => void;
  onDelete: () => void;
}) {
  return (
    <li className="flex items-center justify-between gap-2 rounded-md border border-border p-3" data-testid="backup-entry">
      <div className="min-w-0 wrap-anywhere">
        <div className="text-sm font-medium text-foreground">{formatCardDate(backup.created_at)}</div>
        <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
          {entrySummary(backup)}
          {isScheduledBackup(backup) && (
            <Badge variant="outline" className="px-1.5 py-0 text-[10px] font-medium">
              Auto
            </Badge>
          )}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <Button variant="ghost" size="sm" onClick={onRestore}>
          <Download aria-hidden="true" />
          Restore
        </Button>
        <Button
          variant="ghost"
          size="icon"
          aria-label="Delete backup"
          className="h-8 w-8 text-destructive-text hover:text-destructive-text"
          disabled={isDeleting}
          onClick={onDelete}
        >
          <BusyIcon isBusy={isDeleting} icon={Trash2} />
        </Button>
      </div>
    </li>
  );
}
