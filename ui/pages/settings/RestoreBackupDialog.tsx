// RestoreBackupDialog fetches one cloud backup and restores it into the local
// store, merged with the records there or replacing them. While the restore
// runs nothing closes the dialog; a failure leaves it on the confirm step with
// the chosen mode, showing a fixed text (the command's own goes to the console).

import { useEffect, useRef, useState } from "react";
import { CircleCheck, Download, TriangleAlert } from "lucide-react";
import { restoreCloudBackup } from "../../client/api";
import type { BackupInfo, RestoreResult } from "../../client/types";
import { Button } from "../../kit/button";
import { CloseButton, Dialog, DialogContent } from "../../kit/dialog";
import { mergeClasses } from "../../kit/mergeClasses";
import { Spinner } from "../../kit/spinner";
import { MessageBanners } from "./banners";
import { formatDialogDate, restoreFailureText, type RestoreMode } from "./backupRules";

type Step = "confirm" | "restoring" | "complete";

// The dialog empties itself this long after closing, once it is out of sight.
export const RESET_AFTER_CLOSE_MILLISECONDS = 200;

export interface RestoreBackupDialogProps {
  isOpen: boolean;
  onClose: () => void;
  backup: BackupInfo;
  onComplete: () => void;
}

export function RestoreBackupDialog({ isOpen, onClose, backup, onComplete }: RestoreBackupDialogProps) {
  const [mode, setMode] = useState<RestoreMode>("merge");
  const [step, setStep] = useState<Step>("confirm");
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<RestoreResult | null>(null);
  const resetTimer = useRef<number | undefined>(undefined);

  const startAfresh = () => {
    resetTimer.current = undefined;
    setStep("confirm");
    setMode("merge");
    setError(null);
    setResult(null);
  };

  // Opened again before the delayed reset ran: reset now, so the late one cannot
  // undo a choice made in the new opening.
  useEffect(() => {
    if (!isOpen || resetTimer.current === undefined) return;
    window.clearTimeout(resetTimer.current);
    startAfresh();
  }, [isOpen]);

  useEffect(() => () => window.clearTimeout(resetTimer.current), []);

  const close = () => {
    if (step === "restoring") return;
    if (step === "complete") onComplete();
    onClose();
    window.clearTimeout(resetTimer.current);
    resetTimer.current = window.setTimeout(startAfresh, RESET_AFTER_CLOSE_MILLISECONDS);
  };

  const restore = async () => {
    setStep("restoring");
    setError(null);
    try {
      setResult(await restoreCloudBackup(backup.id, mode === "merge"));
      setStep("complete");
    } catch (failure) {
      console.error("Restore failed:", failure);
      setError(restoreFailureText(failure));
      setStep("confirm");
    }
  };

  const isReplace = mode === "replace";
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && close()}>
      <DialogContent className="max-w-md bg-card text-card-foreground" aria-labelledby="restore-backup-title">
        <div className="mb-4 flex items-center justify-between gap-2">
          <h2 id="restore-backup-title" className="flex items-center gap-2 text-lg font-semibold leading-none">
            <Download aria-hidden="true" className="h-5 w-5" />
            Restore Backup
          </h2>
          {step !== "restoring" && (
            <CloseButton onClick={close} />
          )}
        </div>

        {step === "confirm" && (
          <div className="space-y-4">
            <p className="text-sm text-muted-foreground">
              Restore from backup created on {formatDialogDate(backup.created_at)}
            </p>
            <MessageBanners error={error} successMessage={null} />
            <p className="text-sm text-foreground">
              This backup contains <strong>{backup.record_count} records</strong>. Choose how to restore:
            </p>
            <div role="radiogroup" aria-label="Restore mode" className="space-y-2">
              <ModeOption
                isChosen={!isReplace}
                tone="primary"
                title="Merge with existing data"
                detail="Add backup records to your current database. Duplicate records will be skipped."
                onChoose={() => setMode("merge")}
              />
              <ModeOption
                isChosen={isReplace}
                tone="destructive"
                title="Replace all data"
                detail="Delete all current records and restore only the backup data."
                onChoose={() => setMode("replace")}
              />
            </div>
            {isReplace && (
              <div className="flex items-start gap-2 rounded-md bg-destructive/10 p-3 text-sm text-destructive-text">
                <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
                <span>Warning: This will permanently delete all current records. This action cannot be undone.</span>
              </div>
            )}
            <div className="flex gap-2">
              <Button variant="outline" onClick={close}>
                Cancel
              </Button>
              <Button className="flex-1" variant={isReplace ? "destructive" : "default"} onClick={() => void restore()}>
                {isReplace ? "Replace All Data" : "Merge Data"}
              </Button>
            </div>
          </div>
        )}

        {step === "restoring" && (
          <div className="flex flex-col items-center gap-2 py-8 text-center">
            <Spinner className="h-10 w-10 text-primary" />
            <div className="font-medium text-foreground">Restoring backup...</div>
            <div className="text-sm text-muted-foreground">{isReplace ? "Replacing all records" : "Merging records"}</div>
          </div>
        )}

        {step === "complete" && result !== null && (
          <div className="flex flex-col items-center gap-3 py-4 text-center">
            <div className="flex h-14 w-14 items-center justify-center rounded-full bg-success/10">
              <CircleCheck aria-hidden="true" className="h-8 w-8 text-success-text" />
            </div>
            <div className="text-lg font-semibold text-foreground">Restore Complete!</div>
            <div className="text-sm text-foreground">
              <strong>{result.restored_count}</strong> records restored
            </div>
            {result.skipped_count > 0 && (
              <div className="text-sm text-muted-foreground">
                <strong>{result.skipped_count}</strong> duplicates skipped
              </div>
            )}
            <Button className="mt-2 w-full" onClick={close}>
              Done
            </Button>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}

// The colours of a chosen option: its border and filled marker, and its title's.
const TONES = {
  primary: { border: "border-primary", marker: "bg-primary", title: "text-foreground" },
  destructive: { border: "border-destructive", marker: "bg-destructive", title: "text-destructive-text" },
} as const;

function ModeOption({
  isChosen,
  tone,
  title,
  detail,
  onChoose,
}: {
  isChosen: boolean;
  tone: keyof typeof TONES;
  title: string;
  detail: string;
  onChoose: () => void;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={isChosen}
      onClick={onChoose}
      className={mergeClasses(
        "flex w-full items-start gap-3 rounded-lg border-2 p-4 text-left transition-colors hover:bg-accent",
        isChosen ? TONES[tone].border : "border-border",
      )}
    >
      <span
        aria-hidden="true"
        className={mergeClasses(
          "mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border-2",
          isChosen ? TONES[tone].border : "border-muted-foreground",
        )}
      >
        {isChosen && <span className={mergeClasses("h-2 w-2 rounded-full", TONES[tone].marker)} />}
      </span>
      <span className="space-y-1">
        <span className={mergeClasses("block font-medium", TONES[tone].title)}>{title}</span>
        <span className="block text-sm text-muted-foreground">{detail}</span>
      </span>
    </button>
  );
}
